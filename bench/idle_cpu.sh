#!/usr/bin/env bash
# The processor time a deliverable uses while its window is at rest: each one is started offscreen
# (Morvex on the demo project, MorvexWorkflow on its empty workspace, since it takes no arguments), left
# to settle, and its user and system time over the following idle seconds is printed as a share of one
# core. Goal: under 1 % of a core for both.
#   bench/idle_cpu.sh [BUILD_DIR] [SETTLE_SECONDS] [IDLE_SECONDS]     (default: build, 5, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
settle="${2:-5}"
idle="${3:-5}"
demo="$build/demo/Demo.fcpxml"
for program in "$build/app/Morvex" "$build/extension/MorvexWorkflow"; do
  [ -x "$program" ] || { echo "build the deliverables first ($program)" >&2; exit 1; }
done
[ -f "$demo" ] || { echo "build the demo project first ($demo)" >&2; exit 1; }

home=$(mktemp -d /tmp/morvex-idle-XXXXXX)
cleanup() {
  # The desktop registration refreshes its caches in the background; let it end before its folder goes.
  for _ in $(seq 50); do pgrep -f "$home" >/dev/null || break; sleep 0.1; done
  rm -rf "$home"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)

# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

measure() {
  local name="$1"; shift
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" TMPDIR="$home" \
    QT_QPA_PLATFORM=offscreen "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || { echo "$name ended before it was measured" >&2; exit 1; }
  local before after
  before=$(cpu_ticks "$pid")
  sleep "$idle"
  after=$(cpu_ticks "$pid")
  kill -TERM "$pid"
  wait "$pid" || true
  awk -v n="$name" -v t="$((after - before))" -v hz="$ticks" -v s="$idle" \
    'BEGIN { printf "%-15s %5d ticks over %d s idle: %6.2f %% of a core\n", n, t, s, 100 * t / hz / s }'
}

measure Morvex "$build/app/Morvex" --open "$demo"
measure MorvexWorkflow "$build/extension/MorvexWorkflow"
