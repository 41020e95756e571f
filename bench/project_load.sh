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

# A document of the shape a large real export has (bench/large_project.py).
python3 bench/large_project.py "$file" "$limit"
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
