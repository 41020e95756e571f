#!/usr/bin/env bash
# Loads and saves a generated FCPXML document just under the 99,999,999-byte limit with morvex-bench,
# beside xmllint on the same file: the load against `xmllint --noout`, the load and save against
# `xmllint --output`, in wall time and peak resident memory (GNU time). The four commands run in
# rounds, interleaved, so that each round's ratios compare runs under the same load of the machine;
# the median ratio and the spread (lowest-highest) over the rounds are printed.
#   bench/project_load.sh [BUILD_DIR] [ROUNDS]     (default: build, 7)
# Goals: load <= 1.2x xmllint --noout; load + save <= 1.3x xmllint --output in time and <= 1.25x its
# peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
rounds="${2:-7}"
tool="$build/bench/morvex-bench"
[ -x "$tool" ] || { echo "build morvex-bench first ($tool)" >&2; exit 1; }
command -v xmllint >/dev/null || { echo "xmllint missing (Debian package libxml2-utils)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (Debian package time)" >&2; exit 1; }

file=/tmp/morvex-bench-large.fcpxml
out=/tmp/morvex-bench-large_Trovane.fcpxml
lintout=/tmp/morvex-bench-large_xmllint.fcpxml
limit=99999999

# Many events of browser clips, many assets, and one project whose spine holds thousands of clips,
# with the attributes a real export carries. Padded at the end to just under the limit.
python3 - "$file" "$limit" <<'PY'
import sys
path, limit = sys.argv[1], int(sys.argv[2])
target = limit - 2000
parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE fcpxml>\n\n<fcpxml version="1.11">\n    <resources>\n',
         '        <format id="r1" name="FFVideoFormat1080p2997" frameDuration="1001/30000s" width="1920" height="1080" colorSpace="1-1-1 (Rec. 709)"/>\n']
size = sum(len(p) for p in parts)
assets = 60000
for i in range(assets):
    a = (f'        <asset id="a{i}" name="A{i:06d}_Interview take {i % 17}" uid="{i:032X}" start="0s" duration="{3600 + i % 1000}/1s" '
         f'hasVideo="1" format="r1" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" audioRate="48000">\n'
         f'            <media-rep kind="original-media" sig="{i:032X}" src="file:///Volumes/Media/Card%20{i % 40}/A{i:06d}.mov">\n'
         f'                <bookmark>Ym9va21hcmsgZGF0YSBmb3IgYXNzZXQg{i:08d}</bookmark>\n'
         f'            </media-rep>\n'
         f'            <metadata>\n                <md key="com.apple.proapps.studio.reel" value="{i % 99}"/>\n'
         f'                <md key="com.apple.proapps.mio.cameraName" value="Camera {i % 4}"/>\n            </metadata>\n'
         f'        </asset>\n')
    parts.append(a); size += len(a)
parts.append('    </resources>\n    <library location="file:///Users/editor/Movies/Big.fcpbundle/">\n'); size += 80
spine = []
for i in range(20000):
    spine.append(f'                        <asset-clip ref="a{i % assets}" offset="{i * 10010}/30000s" name="A{i:06d}" start="{(i % 50) * 1001}/30000s" '
                 f'duration="10010/30000s" format="r1" tcFormat="NDF" audioRole="dialogue">\n'
                 f'                            <adjust-volume amount="-{i % 12}dB"/>\n'
                 f'                            <marker start="{(i % 50) * 1001 + 1001}/30000s" duration="1001/30000s" value="Marker {i}"/>\n'
                 f'                        </asset-clip>\n')
project = ('        <event name="Edit" uid="EDIT-EVENT">\n'
           '            <project name="Large project" uid="PROJECT-UID" modDate="2024-05-01 10:00:00 +0200">\n'
           f'                <sequence format="r1" duration="{20000 * 10010}/30000s" tcStart="0s" tcFormat="NDF" audioLayout="stereo" audioRate="48k">\n'
           '                    <spine>\n' + ''.join(spine) +
           '                    </spine>\n                </sequence>\n            </project>\n        </event>\n')
parts.append(project); size += len(project)
tail = '    </library>\n</fcpxml>\n'
e = 0
while True:
    clips = ''.join(f'            <asset-clip ref="a{(e * 50 + k) % assets}" name="Browser clip {e}-{k}" duration="{3600 + k}/1s" start="0s" '
                    f'format="r1" tcFormat="NDF" audioRole="dialogue" modDate="2024-05-01 10:00:00 +0200">\n'
                    f'                <keyword start="0s" duration="10s" value="Interview, Day {e % 9}"/>\n'
                    f'            </asset-clip>\n' for k in range(50))
    ev = f'        <event name="Day {e}" uid="EVENT-{e:08d}">\n{clips}        </event>\n'
    if size + len(ev) + len(tail) > target:
        break
    parts.append(ev); size += len(ev); e += 1
data = (''.join(parts) + tail).encode()
pad = limit - len(data) - len('<!---->\n')
assert pad >= 0
data = data.replace(b'<fcpxml version="1.11">\n', b'<fcpxml version="1.11">\n' + b'<!--' + b' ' * pad + b'-->\n', 1)
assert len(data) == limit, len(data)
open(path, 'wb').write(data)
PY
bytes=$(stat -c %s "$file")

# Wall seconds and peak resident kilobytes of one command, from GNU time.
measure() {
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; rm -f "$log"; return 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  rm -f "$log"
  echo "$wall $rss"
}

walls=()
for ((i = 0; i < rounds; i++)); do
  read -r lw lr < <(measure xmllint --noout "$file")
  read -r mw mr < <(measure "$tool" load "$file")
  read -r ow or < <(measure xmllint --output "$lintout" "$file")
  read -r sw sr < <(measure "$tool" load "$file" --out "$out")
  walls+=("$lw $lr $mw $mr $ow $or $sw $sr")
done
rm -f "$out" "$lintout"

printf '%s\n' "${walls[@]}" | awk -v bytes="$bytes" -v rounds="$rounds" "$(cat bench/rounds.awk)"'
function show(label, a, unit, scale,   m) {
  printf "%-34s median %8.2f %s  (%.2f-%.2f)\n", label, median(a, rounds) * scale, unit, lowest(a, rounds) * scale, highest(a, rounds) * scale
}
{ n++; lw[n] = $1; lr[n] = $2; mw[n] = $3; mr[n] = $4; ow[n] = $5; or[n] = $6; sw[n] = $7; sr[n] = $8
  load[n] = $3 / $1; save[n] = $7 / $5; peak[n] = $8 / $6; loadpeak[n] = $4 / $2 }
END {
  printf "file: %d bytes (%.1f MB), %d interleaved rounds\n", bytes, bytes / 1e6, rounds
  show("xmllint --noout", lw, "s", 1); show("morvex-bench load", mw, "s", 1)
  show("xmllint --output", ow, "s", 1); show("morvex-bench load --out", sw, "s", 1)
  show("xmllint --noout peak", lr, "MiB", 1 / 1024); show("morvex-bench load peak", mr, "MiB", 1 / 1024)
  show("xmllint --output peak", or, "MiB", 1 / 1024); show("morvex-bench load --out peak", sr, "MiB", 1 / 1024)
  show("load / xmllint --noout", load, "x", 1)
  show("load+save / xmllint --output", save, "x", 1)
  show("load+save peak / xmllint --output", peak, "x", 1)
  show("load peak / xmllint --noout", loadpeak, "x", 1)
  ml = median(load, rounds); ms = median(save, rounds); mp = median(peak, rounds)
  printf "goals (load <= 1.2x, load+save <= 1.3x, peak <= 1.25x): %s\n", (ml <= 1.2 && ms <= 1.3 && mp <= 1.25) ? "met" : "NOT met"
}'
