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
# Then the channel table: the audio-file path on one-hour WAVs of 2, 4, 6 and 8 channels, every channel
# and two subsets, each against the decode floor of the same file (`ffmpeg -i WAV -map 0:a -f null -`).
# The runs are interleaved (floor and analysis of one case back to back, the order swapped every other
# run), $MORVEX_BENCH_RUNS of them (7); it prints the median times and the median per-run ratio with the
# smallest and largest. MORVEX_BENCH_BEFORE=OTHER/morvex-bench times a second build in the same runs
# (before and after a change); MORVEX_BENCH_CHANNEL_SECONDS shortens the files (3600).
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

# --- the channel table ----------------------------------------------------------------------------------
runs=${MORVEX_BENCH_RUNS:-7}
channel_seconds=${MORVEX_BENCH_CHANNEL_SECONDS:-3600}
before=${MORVEX_BENCH_BEFORE:-}
# name, channels, selection ("" for every channel)
cases=("2ch 2 -" "4ch 4 -" "6ch 6 -" "8ch 8 -" "4ch:0,2 4 0,2" "8ch:1,2,5 8 1,2,5")
wav_for() { echo "$work/speech-${channel_seconds}s-$1ch.wav"; }
for c in 2 4 6 8; do
  wav=$(wav_for $c)
  if [ ! -f "$wav" ]; then
    echo "writing $wav" >&2
    "$maker" --speech "$wav" "$channel_seconds" $c 48000
  fi
done
table="$work/channels.tsv"
: >"$table"
for ((run = 1; run <= runs; ++run)); do
  for entry in "${cases[@]}"; do
    read -r name channels selection <<<"$entry"
    wav=$(wav_for "$channels")
    select=()
    [ "$selection" = - ] || select=(--channels "$selection")
    sides=(floor after)
    [ -z "$before" ] || sides=(floor before after)
    # Every other run the other way round, so that no side always runs on the warmer caches.
    if (( run % 2 == 0 )); then
      reversed=()
      for ((i = ${#sides[@]} - 1; i >= 0; --i)); do reversed+=("${sides[i]}"); done
      sides=("${reversed[@]}")
    fi
    for side in "${sides[@]}"; do
      case $side in
        floor) cmd=(ffmpeg -hide_banner -nostats -i "$wav" -map 0:a -f null -) ;;
        before) cmd=("$before" analyze "$wav" --threshold $threshold "${select[@]}") ;;
        after) cmd=("$bench" analyze "$wav" --threshold $threshold "${select[@]}") ;;
      esac
      read -r s kb cpu < <(measure "$work/channel-$side.log" "${cmd[@]}")
      printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$side" "$s" "$cpu" "$kb" >>"$table"
    done
  done
  echo "channel table: run $run of $runs" >&2
done

python3 - "$table" "$runs" <<'SUMMARY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
cases = list(dict.fromkeys(r[0] for r in rows))
sides = list(dict.fromkeys(r[1] for r in rows))
def values(case, side, column):
    return [float(r[column]) for r in rows if r[0] == case and r[1] == side]
print(f"channel table: audio-file path on {sys.argv[2]} interleaved runs; median [smallest-largest] of the per-run ratios to the floor")
for case in cases:
    floor_wall, floor_cpu = values(case, "floor", 2), values(case, "floor", 3)
    line = f"  {case:<10} floor {statistics.median(floor_wall):6.2f} s (CPU {statistics.median(floor_cpu):5.2f} s)"
    for side in sides:
        if side == "floor":
            continue
        wall, cpu = values(case, side, 2), values(case, side, 3)
        rw = [a / b for a, b in zip(wall, floor_wall)]
        rc = [a / b for a, b in zip(cpu, floor_cpu)]
        line += (f" | {side} {statistics.median(wall):6.2f} s (CPU {statistics.median(cpu):5.2f} s)"
                 f" ratio {statistics.median(rw):.3f} [{min(rw):.3f}-{max(rw):.3f}]"
                 f" CPU {statistics.median(rc):.3f} [{min(rc):.3f}-{max(rc):.3f}]")
    print(line)
print("  targets: 4ch <= 0.8, stereo unchanged or better")
SUMMARY
