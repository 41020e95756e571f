#!/usr/bin/env python3
"""Runs GoogleTest programs as an ordinary user and fails unless every selected test ran and passed.

Root reads and writes every file, so a test of a permission passes as root whatever the code does. Run
as root, this script runs the given tests again as an unprivileged user (nobody): the programs and the
shared libraries of theirs that this user cannot read (a build tree in a private home) are copied into a
fresh folder that it can read, and it gets a home and a TMPDIR of its own there. Run as an ordinary user,
it runs them as that user, with a fresh home and TMPDIR too.

  run_as_ordinary_user.py --program PATH FILTER [--program PATH FILTER ...]

FILTER is a GoogleTest filter of patterns joined by ":"; every pattern must match a test that ran. Any
test that is skipped, fails or does not finish fails the whole run. Each test that ran is listed.
"""

import argparse
import fnmatch
import json
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile

# The sanitizers' option variables that may name a file (suppressions) the user must be able to read.
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


def others_can_read(path):
    """True when a user who is neither the owner nor in the group can read `path` (every folder above
    it searchable, the file itself readable)."""
    path = os.path.realpath(path)
    try:
        if not os.stat(path).st_mode & stat.S_IROTH:
            return False
        folder = os.path.dirname(path)
        while True:
            if not os.stat(folder).st_mode & stat.S_IXOTH:
                return False
            parent = os.path.dirname(folder)
            if parent == folder:
                return True
            folder = parent
    except OSError:
        return False


def linked_libraries(program):
    """The shared libraries the loader finds for `program` now, as real paths."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        if "=>" not in line:
            continue
        target = line.split("=>", 1)[1].strip().split(" (", 1)[0].strip()
        if target.startswith("/"):
            found.append(target)
    return found


def searchable_base():
    """A folder for the staged copy that every user can reach."""
    for candidate in (tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"):
        if os.path.isdir(candidate) and others_can_read(candidate) and os.stat(candidate).st_mode & stat.S_IXOTH:
            return candidate
    sys.exit("no temporary folder that an ordinary user can reach")


def stage(programs, root):
    """Copies the programs, and the libraries of theirs an ordinary user cannot read, below `root`."""
    bin_dir = os.path.join(root, "bin")
    lib_dir = os.path.join(root, "lib")
    os.makedirs(bin_dir)
    os.makedirs(lib_dir)
    staged = []
    for program in programs:
        copy = os.path.join(bin_dir, os.path.basename(program))
        shutil.copy2(program, copy)
        os.chmod(copy, 0o755)
        staged.append(copy)
        for library in linked_libraries(program):
            if not others_can_read(library):
                target = os.path.join(lib_dir, os.path.basename(library))
                if not os.path.exists(target):
                    shutil.copy2(library, target)
                    os.chmod(target, 0o644)
    return staged, lib_dir


def readable_options(env, root):
    """Copies files that the sanitizers' options name into `root` and points the options there."""
    for name in SANITIZER_OPTIONS:
        value = env.get(name)
        if not value:
            continue
        parts = []
        for part in value.split(":"):
            key, _, path = part.partition("=")
            if key == "suppressions" and path and os.path.isfile(path) and not others_can_read(path):
                copy = os.path.join(root, name.lower() + "-" + os.path.basename(path))
                shutil.copy2(path, copy)
                os.chmod(copy, 0o644)
                part = key + "=" + copy
            parts.append(part)
        env[name] = ":".join(parts)


def results(report):
    """(name, outcome) of every test in a GoogleTest JSON report."""
    with open(report, encoding="utf-8") as f:
        data = json.load(f)
    found = []
    for suite in data.get("testsuites", []):
        for case in suite.get("testsuite", []):
            name = suite["name"] + "." + case["name"]
            if case.get("status") == "NOTRUN":
                outcome = "not run"
            elif case.get("result") == "SKIPPED":
                outcome = "skipped"
            elif case.get("failures"):
                outcome = "failed"
            else:
                outcome = "passed"
            found.append((name, outcome))
    return found


def remove(folder):
    def writable_and_retry(function, path, _):
        os.chmod(os.path.dirname(path), 0o700)
        if os.path.isdir(path) and not os.path.islink(path):
            os.chmod(path, 0o700)
        function(path)

    shutil.rmtree(folder, onerror=writable_and_retry)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", nargs=2, action="append", metavar=("PATH", "FILTER"), required=True)
    parser.add_argument("--user", default="nobody", help="the user to run as when run as root")
    args = parser.parse_args()

    as_root = os.geteuid() == 0
    if as_root:
        try:
            entry = pwd.getpwnam(args.user)
            uid, gid, user = entry.pw_uid, entry.pw_gid, args.user
        except KeyError:
            uid, gid, user = 65534, 65534, "uid 65534"
        root = tempfile.mkdtemp(prefix="morvex-ordinary-user-", dir=searchable_base())
        os.chmod(root, 0o755)
    else:
        uid, gid, user = os.geteuid(), os.getegid(), pwd.getpwuid(os.geteuid()).pw_name
        root = tempfile.mkdtemp(prefix="morvex-ordinary-user-")
    failed = False
    try:
        if as_root:
            programs, lib_dir = stage([p for p, _ in args.program], root)
        else:
            programs, lib_dir = [p for p, _ in args.program], None
        # The user's own folders, which nobody else may read.
        home = os.path.join(root, "home")
        temporary = os.path.join(root, "tmp")
        reports = os.path.join(root, "reports")
        for folder in (home, temporary, reports):
            os.mkdir(folder, 0o700)
            os.chown(folder, uid, gid)

        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=home, TMPDIR=temporary, USER=user, LOGNAME=user, QT_QPA_PLATFORM="offscreen")
        if lib_dir:
            env["LD_LIBRARY_PATH"] = lib_dir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
        if as_root:
            readable_options(env, root)

        print(f"Running as {user} (uid {uid}, gid {gid}), home {home}, TMPDIR {temporary}")
        for index, (program, (original, test_filter)) in enumerate(zip(programs, args.program)):
            report = os.path.join(reports, f"{index}.json")
            command = [program, "--gtest_filter=" + test_filter, "--gtest_output=json:" + report]
            print(f"\n== {os.path.basename(original)} --gtest_filter={test_filter}", flush=True)
            kwargs = dict(user=uid, group=gid, extra_groups=[]) if as_root else {}
            status = subprocess.run(command, env=env, cwd=home, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, errors="replace", **kwargs)
            found = results(report) if os.path.isfile(report) else []
            for name, outcome in found:
                print(f"   {outcome:8} {name}")
            ran = [name for name, outcome in found if outcome in ("passed", "failed")]
            problems = []
            if status.returncode != 0:
                problems.append(f"exit status {status.returncode}")
            if not found:
                problems.append("no report")
            problems += [f"{name} {outcome}" for name, outcome in found if outcome != "passed"]
            for pattern in test_filter.split(":"):
                if not any(fnmatch.fnmatchcase(name, pattern) for name in ran):
                    problems.append(f"no test of {pattern} ran")
            if problems:
                failed = True
                print(status.stdout)
                for problem in problems:
                    print("FAILED: " + problem)
            else:
                print(f"   {len(ran)} tests ran and passed as {user}")
    finally:
        remove(root)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
