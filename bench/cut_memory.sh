#!/usr/bin/env bash
# Peak memory of a cut of a project of many clips against what it must hold: the loaded document (the
# peak of `morvex-bench load` of the same file) plus its levels (one per 10 ms of audio). The clips
# are one second each of one generated WAV, back to back. The WAV pauses for 0.4 s at the end of every
# PERIOD seconds, so that with the default of 1 every clip is cut in two: the densest speech there is.
# With ASSETS "own" every clip has an asset of its own, each naming a file of its own (a link to the WAV);
# with "shared" all clips play one asset.
# The two commands run in interleaved rounds; the median and the spread (lowest-highest) are printed.
#   bench/cut_memory.sh [BUILD_DIR] [CLIPS] [ROUNDS] [PERIOD] [ASSETS]  (default: build, 100000, 3, 1, shared)
# Goal: the cut's peak <= 1.1x (load peak + levels).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
clips="${2:-100000}"
rounds="${3:-3}"
period="${4:-1}"
assets="${5:-shared}"
[ "$assets" = shared ] || [ "$assets" = own ] || { echo "ASSETS is shared or own" >&2; exit 1; }
tool="$build/bench/morvex-bench"
[ -x "$tool" ] || { echo "build morvex-bench first ($tool)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (Debian package time)" >&2; exit 1; }

dir="${TMPDIR:-/tmp}/morvex-cut-memory"
mkdir -p "$dir"
python3 - "$dir" "$clips" "$period" "$assets" <<'PY'
import math, os, struct, sys, wave
folder, clips, period, own = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == "own"
rate, seconds = 48000, 60
with wave.open(f"{folder}/source.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    frames = bytearray()
    for i in range(rate * seconds):
        t = i / rate
        # Speech-like bursts: tone, then 0.4 s of silence at the end of every period.
        v = int(8000 * math.sin(2 * math.pi * 220 * t)) if (t % period) < period - 0.4 else 0
        frames += struct.pack("<h", v)
    w.writeframes(bytes(frames))
def asset(id, src):
    return (f'    <asset id="{id}" name="source" start="0s" duration="{seconds}s" hasAudio="1" audioChannels="1" audioRate="48000">\n'
            f'      <media-rep kind="original-media" src="{src}"/>\n    </asset>\n')
assets = []
if own:
    os.makedirs(f"{folder}/links", exist_ok=True)
    for i in range(clips):
        link = f"{folder}/links/{i}.wav"
        if not os.path.lexists(link):
            os.symlink("../source.wav", link)
        assets.append(asset(f"a{i}", f"links/{i}.wav"))
else:
    assets.append(asset("r2", "source.wav"))
spine = []
for i in range(clips):
    ref = f"a{i}" if own else "r2"
    spine.append(f'        <asset-clip ref="{ref}" offset="{i * 25}/25s" name="Clip {i}" start="{(i % 59) * 25}/25s" '
                 f'duration="25/25s" format="r1" tcFormat="NDF" audioRole="dialogue"/>\n')
doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE fcpxml>\n<fcpxml version="1.11">\n  <resources>\n'
       '    <format id="r1" frameDuration="1/25s" name="FFVideoFormat1080p25"/>\n' + ''.join(assets) + '  </resources>\n'
       '  <library>\n    <event name="Bench">\n'
       f'      <project name="Many clips">\n        <sequence format="r1" duration="{clips * 25}/25s" tcStart="0s">\n'
       '          <spine>\n' + ''.join(spine) + '          </spine>\n        </sequence>\n      </project>\n'
       '    </event>\n  </library>\n</fcpxml>\n')
open(f"{folder}/project.fcpxml", "w").write(doc)
PY
project="$dir/project.fcpxml"

# Peak resident kilobytes of one command, from GNU time; its standard output goes to $2.
peak() {
  local log
  log=$(mktemp)
  /usr/bin/time -v "${@:2}" >"$1" 2>"$log" || { cat "$log" >&2; rm -f "$log"; return 1; }
  awk -F': ' '/Maximum resident set size/ {print $2}' "$log"
  rm -f "$log"
}

rows=()
for ((i = 0; i < rounds; i++)); do
  load=$(peak /dev/null "$tool" load "$project")
  cut=$(peak "$dir/cut.json" "$tool" cut "$project" --totals --out "$dir/edited.fcpxml")
  counts=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["levels"], d["pieceCount"], d["wallSeconds"])' "$dir/cut.json")
  rows+=("$load $cut $counts")
done
rm -f "$dir/edited.fcpxml"

printf '%s\n' "${rows[@]}" | awk -v clips="$clips" -v assets="$assets" -v rounds="$rounds" -v period="$period" "$(cat bench/rounds.awk)"'
{ n++; load[n] = $1 / 1024; cut[n] = $2 / 1024; lv[n] = $3 * 24 / 1048576; pieces = $4; wall[n] = $5; ratio[n] = cut[n] / (load[n] + lv[n]) }
END {
  printf "%d clips (%s assets), a pause every %s s, %d interleaved rounds\n", clips, assets, period, rounds
  printf "load peak:            median %8.1f MiB  (%.1f-%.1f)\n", median(load, n), lowest(load, n), highest(load, n)
  printf "levels (24 B each):   median %8.1f MiB\n", median(lv, n)
  printf "kept pieces:          %d\n", pieces
  printf "cut peak:             median %8.1f MiB  (%.1f-%.1f)\n", median(cut, n), lowest(cut, n), highest(cut, n)
  printf "cut wall time:        median %8.2f s    (%.2f-%.2f)\n", median(wall, n), lowest(wall, n), highest(wall, n)
  printf "cut / (load + levels): median %6.2fx     (%.2f-%.2f)\n", median(ratio, n), lowest(ratio, n), highest(ratio, n)
  printf "goal (<= 1.1x): %s\n", median(ratio, n) <= 1.1 ? "met" : "NOT met"
}'
