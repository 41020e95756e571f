#!/usr/bin/env bash
# Silence analysis beside FFmpeg on the same media, in one run.
#   bench/compare_silencedetect.sh [BUILD_DIR] [SOURCE.wav]
# Without a source it writes a one-hour 48 kHz stereo speech-like WAV (and reuses it on later runs),
# then an AAC copy in QuickTime. It times:
#   - morvex-bench analyze on the MOV (asset-reader path) against `ffmpeg -i MOV -map 0:a:0 -f null -`
#     (the decode floor);
#   - morvex-bench analyze on the WAV (audio-file path) against `ffmpeg -af silencedetect` on the WAV,
#     with the same threshold and the shortest silence of one 10 ms window;
# and prints the time ratios and the peak resident sizes, plus the peak size of a 6-minute range, to
# show that memory grows only by the levels kept.
set -euo pipefail

build=${1:-build}
source=${2:-}
threshold=-32
work=${MORVEX_BENCH_DIR:-${TMPDIR:-/tmp}/morvex-bench}
mkdir -p "$work"
bench="$build/bench/morvex-bench"
maker="$build/examples/make_demo_media"
[ -x "$bench" ] || { echo "missing $bench: build first" >&2; exit 1; }

if [ -z "$source" ]; then
  source="$work/speech-1h.wav"
  if [ ! -f "$source" ]; then
    echo "writing $source" >&2
    "$maker" --speech "$source" 3600 2 48000
  fi
fi
mov="$work/$(basename "${source%.*}")-aac.mov"
if [ ! -f "$mov" ] || [ "$mov" -ot "$source" ]; then
  echo "writing $mov" >&2
  ffmpeg -hide_banner -loglevel error -y -i "$source" -c:a aac -b:a 192k "$mov"
fi

# Runs a command, prints "<wall seconds> <peak RSS in kB> <CPU seconds>" on stdout; the command's
# output goes to $log. CPU time (user + system) is printed too: on a busy machine it is the steadier figure.
measure() {
  local log=$1; shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.txt"
}

ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$1" "$2"; }

read -r floor_s floor_kb floor_cpu < <(measure "$work/floor.log" ffmpeg -hide_banner -nostats -i "$mov" -map 0:a:0 -f null -)
read -r reader_s reader_kb reader_cpu < <(measure "$work/reader.json" "$bench" analyze "$mov" --threshold $threshold)
read -r detect_s detect_kb detect_cpu < <(measure "$work/detect.log" ffmpeg -hide_banner -nostats -i "$source" \
  -af "silencedetect=noise=${threshold}dB:d=0.01" -f null -)
read -r file_s file_kb file_cpu < <(measure "$work/file.json" "$bench" analyze "$source" --threshold $threshold)
read -r short_s short_kb short_cpu < <(measure "$work/short.json" "$bench" analyze "$source" --threshold $threshold --duration 360)

json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(d[sys.argv[2]])" "$1" "$2"; }
reader_levels=$(json "$work/reader.json" levels)
file_levels=$(json "$work/file.json" levels)
short_levels=$(json "$work/short.json" levels)
detect_count=$(grep -c "silence_end" "$work/detect.log" || true)

cat <<REPORT
source: $source ($(json "$work/file.json" analysedSeconds) s), AAC copy: $mov
asset-reader path (AAC/MOV):  ${reader_s} s (CPU ${reader_cpu} s), peak ${reader_kb} kB, $(json "$work/reader.json" silenceCount) silences, $reader_levels levels
ffmpeg decode floor (MOV):    ${floor_s} s (CPU ${floor_cpu} s), peak ${floor_kb} kB
  ratio reader / floor:       $(ratio "$reader_s" "$floor_s") wall, $(ratio "$reader_cpu" "$floor_cpu") CPU   (target <= 1.1)
audio-file path (WAV):        ${file_s} s (CPU ${file_cpu} s), peak ${file_kb} kB, $(json "$work/file.json" silenceCount) silences, $file_levels levels
ffmpeg silencedetect (WAV):   ${detect_s} s (CPU ${detect_cpu} s), peak ${detect_kb} kB, $detect_count silences
  ratio file / silencedetect: $(ratio "$file_s" "$detect_s") wall, $(ratio "$file_cpu" "$detect_cpu") CPU   (target <= 0.5)
memory: 6-minute range peak ${short_kb} kB with $short_levels levels; one hour ${file_kb} kB with $file_levels levels
  growth $(( file_kb - short_kb )) kB for $(( file_levels - short_levels )) more levels of 24 bytes ($(( (file_levels - short_levels) * 24 / 1024 )) kB, vector growth up to twice that)
REPORT
