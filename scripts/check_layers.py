#!/usr/bin/env python3
"""Fails when an #include runs against the layering of the sources.

Layers, top to bottom: app and extension -> interface -> engine -> platform. A file may include project
headers of its own layer and the ones below. Third-party headers stay where their library is wrapped:
FFmpeg in platform .cpp files and platform/media/detail/, libsndfile in platform .cpp files, libxml2 in
engine/xml.cpp, uriparser in engine .cpp files, ICU in interface .cpp files. Tests follow the layer they
test; tests/support makes fixtures with FFmpeg, libsndfile and libxml2; platform tests may read FFmpeg's
error codes.

A Qt header counts as the module whose folder of the Qt include directory holds it, whatever its
spelling (<QPen>, <QtGui/QPen>, <qpen.h>), so that no list of class names can fall behind Qt. The engine
and every platform header use QtCore only; platform .cpp files may also use QtGui, QtWidgets and
QtMultimedia, which the platform links privately.

Usage: scripts/check_layers.py [--qt-include DIR] [SOURCE_ROOT]
Without --qt-include the directory is asked of qmake6, then of pkg-config.
"""
import argparse
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
RANK = {"platform": 0, "engine": 1, "interface": 2, "app": 3, "extension": 3}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)

FFMPEG = re.compile(r"^(libavcodec|libavformat|libavutil|libswresample|libswscale|libavfilter|libavdevice)/")
SNDFILE = re.compile(r"^sndfile\.(h|hh)$")
LIBXML = re.compile(r"^libxml/")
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
    top, _, name = header.partition("/")
    if name and top in QT_HEADERS.get(name, ()):
        return {top}
    return QT_HEADERS.get(header, set())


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
        return layer == "support" or rel.as_posix() == "engine/xml.cpp"
    if URIPARSER.match(header):
        return layer == "engine" and not is_test and rel.suffix == ".cpp"
    if ICU.match(header):
        return layer == "interface" and not is_test and rel.suffix == ".cpp"
    return True


def check(path):
    rel = path.relative_to(ROOT)
    layer, is_test = layer_of(rel)
    if layer is None:
        return []
    faults = []
    text = path.read_text(encoding="utf-8", errors="replace")
    for match in INCLUDE.finditer(text):
        kind, header = match.groups()
        line = text.count("\n", 0, match.start()) + 1
        where = f"{rel}:{line}: {kind}{header}{'>' if kind == '<' else kind}"
        if kind == '"':
            top = header.split("/", 1)[0]
            if top == "platform" and "/detail/" in header and layer not in ("platform", "support"):
                faults.append(f"{where}: platform-internal header outside platform/")
            if top in RANK and layer in RANK and RANK[top] > RANK[layer]:
                faults.append(f"{where}: {layer} may not include {top}")
            if top in ("app", "extension") and layer in ("app", "extension") and top != layer:
                faults.append(f"{where}: the deliverables share no code")
            continue
        if not third_party_allowed(header, rel, layer, is_test):
            faults.append(f"{where}: this library is hidden inside its own layer")
        allowed, rule = allowed_qt(rel, layer, is_test)
        modules = qt_modules(header) if allowed else set()
        if modules and not modules <= allowed:
            faults.append(f"{where}: {'/'.join(sorted(modules - allowed))}: {rule}")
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
    faults = []
    for top in ["app", "extension", "interface", "engine", "platform", "tests"]:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix in (".cpp", ".h") and path.is_file():
                faults.extend(check(path))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layering", file=sys.stderr)
        return 1
    print("layering: every include runs downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
