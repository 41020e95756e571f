#!/usr/bin/env python3
"""Fails when an #include runs against the layering of the sources.

Layers, top to bottom: app and extension -> interface -> engine -> platform. A file may include project
headers of its own layer and the ones below. Third-party headers stay where their library is wrapped:
FFmpeg in platform .cpp files and platform/media/detail/, libsndfile in platform .cpp files, libxml2 in
the XML wrapper's files (engine/xml.cpp, engine/xml_*.cpp and engine/xml_detail.h), uriparser in engine
.cpp files, ICU in interface .cpp files. Tests follow the layer they test; tests/support makes fixtures
with FFmpeg, libsndfile and libxml2; platform tests may read FFmpeg's error codes.

Every include is judged by the file it names, found as the compiler finds it: a quoted one beside the
including file first, then in the source root (the one include directory of the build, for both kinds),
so that "../interface/x.h", <interface/x.h> and "engine/../interface/x.h" are all interface/x.h. An
include that names no file of the tree is a library's, judged by its spelling; one that leaves the tree,
and one of a macro, which names no file that can be judged here, are refused. Comments and continued
lines are read as the preprocessor reads them, so neither hides nor fakes an include.

A Qt header counts as the module whose folder of the Qt include directory holds it, whatever its
spelling (<QPen>, <QtGui/QPen>, <qpen.h>, <qt6/QtGui/QPen>), so that no list of class names can fall
behind Qt. The engine
and every platform header use QtCore only; platform .cpp files may also use QtGui, QtWidgets and
QtMultimedia, which the platform links privately.

Usage: scripts/check_layers.py [--qt-include DIR] [SOURCE_ROOT]
Without --qt-include the directory is asked of qmake6, then of pkg-config.
"""
import argparse
import pathlib
import posixpath
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
RANK = {"platform": 0, "engine": 1, "interface": 2, "app": 3, "extension": 3}
DIRECTIVE = re.compile(r"^\s*(?:#|%:)\s*(include_next|include|import)\b\s*(.*)$", re.S)
HEADER = re.compile(r'<([^>]+)>|"([^"]+)"')
SOURCES = frozenset({".cpp", ".h"})

FFMPEG = re.compile(r"^(libavcodec|libavformat|libavutil|libswresample|libswscale|libavfilter|libavdevice)/")
SNDFILE = re.compile(r"^sndfile\.(h|hh)$")
LIBXML = re.compile(r"^libxml/")
XML_WRAPPER = re.compile(r"^engine/(xml(_[a-z_]+)?\.cpp|xml_detail\.h)$")
URIPARSER = re.compile(r"^uriparser/")
ICU = re.compile(r"^unicode/")
QT_CORE_ONLY = frozenset({"QtCore"})
QT_PLATFORM_SOURCES = frozenset({"QtCore", "QtGui", "QtWidgets", "QtMultimedia"})


def ask(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError:
        return None
    folder = result.stdout.strip()
    return pathlib.Path(folder) if result.returncode == 0 and folder else None


def find_qt_include():
    for command in (["qmake6", "-query", "QT_INSTALL_HEADERS"],
                    ["pkg-config", "--variable=includedir", "Qt6Core"]):
        folder = ask(command)
        if folder and (folder / "QtCore").is_dir():
            return folder
    return None


def qt_modules_by_header(include_dir):
    """Every header name of the installed Qt, with the modules whose folders hold it."""
    modules = {}
    for module in include_dir.glob("Qt*"):
        if not module.is_dir():
            continue
        for header in module.iterdir():
            if header.is_file():
                modules.setdefault(header.name, set()).add(module.name)
    return modules


QT_HEADERS = {}


def qt_modules(header):
    """The Qt modules a header can come from; empty for a header that is not Qt's."""
    parts = header.split("/")
    if len(parts) == 1:
        return QT_HEADERS.get(header, set())
    # <QtGui/QPen> and the spellings through the folders above Qt's, such as <qt6/QtGui/QPen>.
    folder, name = parts[-2], parts[-1]
    return {folder} if folder in QT_HEADERS.get(name, ()) else set()


def allowed_qt(rel, layer, is_test):
    """The Qt modules a file may include, or None where the layering leaves Qt alone."""
    if layer == "engine":
        return QT_CORE_ONLY, "the engine uses QtCore only"
    if layer == "platform" and not is_test:
        if rel.suffix == ".h":
            return QT_CORE_ONLY, "a platform header speaks QtCore only"
        return QT_PLATFORM_SOURCES, "platform sources use QtCore, QtGui, QtWidgets and QtMultimedia only"
    return None, None


def layer_of(rel):
    """The layer whose rules a file follows, and whether it is a test of that layer."""
    parts = rel.parts
    if parts[0] == "tests":
        if len(parts) > 1 and parts[1] in ("support", "fuzz"):
            return parts[1], True
        if len(parts) > 1 and parts[1] in RANK:
            return parts[1], True
        return "app", True
    if parts[0] in RANK:
        return parts[0], False
    return None, False


def third_party_allowed(header, rel, layer, is_test):
    parts = rel.parts
    in_detail = parts[:3] == ("platform", "media", "detail")
    if FFMPEG.match(header):
        if layer == "support":
            return True
        if is_test:
            return layer == "platform" and header == "libavutil/error.h"
        return layer == "platform" and (rel.suffix == ".cpp" or in_detail)
    if SNDFILE.match(header):
        if layer == "support":
            return True
        return layer == "platform" and not is_test and rel.suffix == ".cpp"
    if LIBXML.match(header):
        return layer == "support" or XML_WRAPPER.match(rel.as_posix()) is not None
    if URIPARSER.match(header):
        return layer == "engine" and not is_test and rel.suffix == ".cpp"
    if ICU.match(header):
        return layer == "interface" and not is_test and rel.suffix == ".cpp"
    return True


def logical_lines(text):
    """The lines of a source as the preprocessor reads them, each with the number of its first line:
    continued lines joined, comments gone (a block comment is one space and ends no line). String and
    character literals are kept as they stand; a raw string stays on the line it begins, so no line
    inside it counts as a directive."""
    lines, current, start, line = [], [], 1, 1
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "\\" and text.startswith("\n", i + 1):
            i, line = i + 2, line + 1
        elif c == "\n":
            lines.append((start, "".join(current)))
            current, i, line = [], i + 1, line + 1
            start = line
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                if text[i] == "\\" and text.startswith("\n", i + 1):
                    line += 1
                    i += 1
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            current.append(" ")
            i = end
        elif c == '"' and raw_string_prefix(text, i):
            close = text.find("(", i)
            delimiter = ")" + text[i + 1:close] + '"' if close >= 0 else '"'
            end = text.find(delimiter, max(close, i) + 1)
            end = n if end < 0 else end + len(delimiter)
            line += text.count("\n", i, end)
            current.append(text[i:end])
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] not in (c, "\n"):
                j += 2 if text[j] == "\\" and text[j + 1:j + 2] != "\n" else 1
            j = j + 1 if j < n and text[j] == c else j
            current.append(text[i:j])
            i = j
        else:
            current.append(c)
            i += 1
    lines.append((start, "".join(current)))
    return lines


def raw_string_prefix(text, quote):
    """Whether the quote at this place opens a raw string: R, LR, uR, UR or u8R as a token of its own."""
    begin = quote
    while begin > 0 and (text[begin - 1].isalnum() or text[begin - 1] == "_"):
        begin -= 1
    return text[begin:quote] in ("R", "LR", "uR", "UR", "u8R")


def resolve(kind, header, path):
    """The file an include names in the tree, as the compiler finds it; None for a library's header."""
    bases = [path.parent, ROOT] if kind == '"' else [ROOT]
    for base in bases:
        candidate = base / header
        if candidate.is_file():
            return candidate.resolve()
    return None


def judge_project(target, where, layer):
    """The faults of an include of a file of the tree, by the place of that file."""
    parts = target.relative_to(ROOT).parts
    top = parts[0]
    faults = []
    if top == "platform" and "detail" in parts[1:-1] and layer not in ("platform", "support"):
        faults.append(f"{where}: platform-internal header outside platform/")
    if top in RANK and layer in RANK and RANK[top] > RANK[layer]:
        faults.append(f"{where}: {layer} may not include {top}")
    if top in ("app", "extension") and layer in ("app", "extension") and top != layer:
        faults.append(f"{where}: the deliverables share no code")
    return faults


def judge_library(header, where, rel, layer, is_test):
    """The faults of an include of a library's header, by its spelling."""
    faults = []
    if not third_party_allowed(header, rel, layer, is_test):
        faults.append(f"{where}: this library is hidden inside its own layer")
    allowed, rule = allowed_qt(rel, layer, is_test)
    modules = qt_modules(header) if allowed else set()
    if modules and not modules <= allowed:
        faults.append(f"{where}: {'/'.join(sorted(modules - allowed))}: {rule}")
    return faults


def check(path, reached):
    """The faults of one file; files of the tree that it includes go into `reached`."""
    rel = path.relative_to(ROOT)
    layer, is_test = layer_of(rel)
    if layer is None:
        return []
    faults = []
    text = path.read_text(encoding="utf-8", errors="replace")
    for line, logical in logical_lines(text):
        directive = DIRECTIVE.match(logical)
        if not directive:
            continue
        rest = directive.group(2).strip()
        spelled = HEADER.match(rest)
        if not spelled:
            faults.append(f"{rel}:{line}: {rest}: an include of a macro names no file that can be judged")
            continue
        kind = "<" if spelled.group(1) is not None else '"'
        header = spelled.group(1) if kind == "<" else spelled.group(2)
        where = f"{rel}:{line}: {spelled.group(0)}"
        target = resolve(kind, header, path)
        if target is None:
            faults.extend(judge_library(posixpath.normpath(header), where, rel, layer, is_test))
        elif not target.is_relative_to(ROOT):
            faults.append(f"{where}: names a file outside the source tree")
        else:
            faults.extend(judge_project(target, where, layer))
            reached.add(target)
    return faults


def main():
    global ROOT
    parser = argparse.ArgumentParser(description="Checks that every #include runs with the layering.")
    parser.add_argument("--qt-include", type=pathlib.Path, help="the installed Qt include directory")
    parser.add_argument("root", nargs="?", type=pathlib.Path, default=ROOT, help="the source tree")
    arguments = parser.parse_args()
    ROOT = arguments.root.resolve()
    include_dir = arguments.qt_include or find_qt_include()
    # Without Qt's folders no Qt header would be recognised, and every one would pass.
    if not include_dir or not (include_dir / "QtCore").is_dir():
        print(f"no Qt include directory with a QtCore folder: {include_dir or 'none found'}", file=sys.stderr)
        return 2
    QT_HEADERS.update(qt_modules_by_header(include_dir))
    faults, reached, checked = [], set(), set()
    for top in ["app", "extension", "interface", "engine", "platform", "tests"]:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix in SOURCES and path.is_file():
                faults.extend(check(path, reached))
                checked.add(path.resolve())
    # A file of another kind that a source includes is compiled as part of it: its includes count too.
    while reached - checked:
        path = min(reached - checked)
        checked.add(path)
        faults.extend(check(path, reached))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layering", file=sys.stderr)
        return 1
    print("layering: every include runs downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
