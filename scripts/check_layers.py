#!/usr/bin/env python3
"""Fails when an #include runs against the layering of the sources.

Layers, top to bottom: app and extension -> interface -> engine -> platform. A file may include project
headers of its own layer and the ones below. Third-party headers stay where their library is wrapped:
FFmpeg in platform .cpp files and platform/media/detail/, libsndfile in platform .cpp files, libxml2 in
engine/xml.cpp, uriparser in engine .cpp files, ICU in interface .cpp files, Qt Gui/Widgets/Multimedia
nowhere in the engine. Tests follow the layer they test; tests/support makes fixtures with FFmpeg,
libsndfile and libxml2; platform tests may read FFmpeg's error codes.
Usage: scripts/check_layers.py [SOURCE_ROOT]
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
RANK = {"platform": 0, "engine": 1, "interface": 2, "app": 3, "extension": 3}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)

FFMPEG = re.compile(r"^(libavcodec|libavformat|libavutil|libswresample|libswscale|libavfilter|libavdevice)/")
SNDFILE = re.compile(r"^sndfile\.(h|hh)$")
LIBXML = re.compile(r"^libxml/")
URIPARSER = re.compile(r"^uriparser/")
ICU = re.compile(r"^unicode/")
QT_MODULE = re.compile(r"^Qt(Gui|Widgets|Multimedia|OpenGL|Network|Test)/|^Q(Widget|Application|Painter|Image|Color|Font|Audio|Media|Pixmap|Palette)")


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
        if layer == "engine" and QT_MODULE.match(header):
            faults.append(f"{where}: the engine uses QtCore only")
    return faults


def main():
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
