#!/usr/bin/env bash
# Loads of 99,999,999-byte documents that hold one element near the parser's bounds (a start tag of
# 109,000 attributes, one of three 3.4 MB values, three 4 MB values in tags of their own, an 11 MB text;
# bench/large_project.py), each at the start, in the middle and at the end, beside the load of the
# ordinary document of the same size, with morvex-bench and `xmllint --noout`. The commands run in
# interleaved rounds; printed are the median wall times, whether each load ended loaded or refused, and
# the ratio of each load to the ordinary one.
#   bench/bound_load.sh [BUILD_DIR] [ROUNDS]     (default: build, 3)
# Goal: every load, loaded or refused, within 2x the ordinary load.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
rounds="${2:-3}"
tool="$build/bench/morvex-bench"
[ -x "$tool" ] || { echo "build morvex-bench first ($tool)" >&2; exit 1; }
command -v xmllint >/dev/null || { echo "xmllint missing (Debian package libxml2-utils)" >&2; exit 1; }
limit=99999999
folder=$(mktemp -d /tmp/morvex-bound-load-XXXXXX)
trap 'rm -rf "$folder"' EXIT

shapes=(none)
for kind in attributes wide-tag separate-values long-text; do
  for where in start middle end; do shapes+=("$kind:$where"); done
done
for shape in "${shapes[@]}"; do
  python3 bench/large_project.py "$folder/$shape.fcpxml" "$limit" "${shape%%:*}" "${shape##*:}"
done

# Wall seconds of one command, and whether it succeeded.
timed() {
  local start end status=0
  start=$(date +%s.%N)
  "$@" >"$folder/out" 2>&1 || status=1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v s="$status" 'BEGIN { print b - a, s }'
}

for ((r = 0; r < rounds; r++)); do
  for shape in "${shapes[@]}"; do
    read -r mw ms < <(timed "$tool" load "$folder/$shape.fcpxml")
    read -r lw ls < <(timed xmllint --noout "$folder/$shape.fcpxml")
    echo "$shape $mw $ms $lw $ls"
  done
done | awk -v rounds="$rounds" "$(cat bench/rounds.awk)"'
{ n[$1]++; m[$1, n[$1]] = $2; ms[$1] = $3; l[$1, n[$1]] = $4; ls[$1] = $5; if (!($1 in seen)) { seen[$1] = 1; order[++shapes] = $1 } }
function med(arr, s,   a, i) { for (i = 1; i <= rounds; i++) a[i] = arr[s, i]; return median(a, rounds) }
END {
  base = med(m, "none")
  printf "%-24s %10s %9s %8s %12s %9s\n", "document", "morvex s", "outcome", "ratio", "xmllint s", "outcome"
  worst = 0
  for (i = 1; i <= shapes; i++) {
    s = order[i]; t = med(m, s); ratio = t / base; if (ratio > worst) worst = ratio
    printf "%-24s %10.2f %9s %7.2fx %12.2f %9s\n", s, t, ms[s] ? "refused" : "loaded", ratio, med(l, s), ls[s] ? "refused" : "loaded"
  }
  printf "%d interleaved rounds; worst ratio to the ordinary load %.2fx (goal <= 2x): %s\n", rounds, worst, worst <= 2 ? "met" : "NOT met"
}'
