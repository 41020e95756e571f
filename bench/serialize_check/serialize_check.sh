#!/usr/bin/env bash
# What this tree saves and cuts, byte for byte against another commit (default: main), for every
# document the engine and interface test suites of either build parse, the fuzz corpus and the shared
# FCPXML corpus. Prints the number of inputs compared and every output that differs; exit status 1
# when any does.
#   bench/serialize_check/serialize_check.sh [REF]
set -euo pipefail
cd "$(dirname "$0")/../.."
ref="${1:-main}"
work="${TMPDIR:-/tmp}/morvex-serialize-check"
shared="$(pwd)/../shared/fcpxml"
mkdir -p "$work"

# REF's sources, with the checker added when they lack it; each build in a folder of its own.
rm -rf "$work/ref"
mkdir -p "$work/ref"
git archive "$ref" | tar -x -C "$work/ref"
if ! grep -q morvex-serialize-check "$work/ref/bench/CMakeLists.txt"; then
  cp -r bench/serialize_check "$work/ref/bench/"
  sed -n '/^# Byte-for-byte/,/^$/p' bench/CMakeLists.txt >>"$work/ref/bench/CMakeLists.txt"
fi
build() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$2" -j 6 --target morvex-serialize-check morvex_engine_tests morvex_interface_tests >/dev/null
}
build "$work/ref" "$work/ref-build"
build . "$work/this-build"

# Every document the test processes hand libxml2, caught on its way in.
cc -shared -fPIC -O2 -o "$work/capture.so" bench/serialize_check/capture.c $(pkg-config --cflags libxml-2.0) -ldl
rm -rf "$work/caught" "$work/corpus"
mkdir -p "$work/caught" "$work/corpus"
for b in ref-build this-build; do
  for t in morvex_engine_tests morvex_interface_tests; do
    MORVEX_CAPTURE_DIR="$work/caught" LD_PRELOAD="$work/capture.so" QT_QPA_PLATFORM=offscreen \
      "$work/$b/tests/$t" >/dev/null 2>&1 || true
  done
done
# One copy of each document, named by its digest.
for f in "$work/caught"/* tests/fuzz/corpus/*/*; do
  [ -f "$f" ] || continue
  cp "$f" "$work/corpus/$(sha1sum <"$f" | cut -c1-16).xml"
done
rm -rf "$work/caught"
inputs=("$work/corpus"/*.xml)
if [ -d "$shared" ]; then
  inputs+=("$shared"/samples/*.fcpxml "$shared"/bundles/*.fcpxmld)
fi

rm -rf "$work/out-ref" "$work/out-this"
mkdir -p "$work/out-ref" "$work/out-this"
"$work/ref-build/bench/morvex-serialize-check" "$work/out-ref" "${inputs[@]}"
"$work/this-build/bench/morvex-serialize-check" "$work/out-this" "${inputs[@]}"
outputs=$(ls "$work/out-ref" | wc -l)
saved=$(grep -L '^error: ' "$work/out-ref"/*.save | wc -l)
cut=$(grep -L '^error: ' "$work/out-ref"/*.cut 2>/dev/null | wc -l)
echo "inputs: ${#inputs[@]}; outputs: $outputs ($saved saved documents, $cut cut documents)"
if diff -rq "$work/out-ref" "$work/out-this"; then
  echo "identical to $ref"
else
  echo "DIFFERENT from $ref"
  exit 1
fi
