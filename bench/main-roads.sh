#!/usr/bin/env bash
# The main roads a user waits through, timed end to end with the bench
# (Release) build: the package download demo (two workflows of small files),
# the install engine's silent run from media, and the launcher's main road.
# Each runs in a fresh folder under a temporary root, several times; printed
# per program: the median and min-max wall time and the load average.
#   bench/main-roads.sh [build-bench] [runs]
set -euo pipefail
build=${1:-build-bench}
runs=${2:-3}
work=$(mktemp -d)
chmod 755 "$work"  # the launcher demo runs a step as another user
trap 'rm -rf "$work"' EXIT
status=0
for program in package-demo engine-demo launcher-demo; do
  exe="$build/demo/$program"
  [ -x "$exe" ] || { echo "$program: not built" >&2; status=1; continue; }
  load_start=$(cut -d' ' -f1 /proc/loadavg)
  : > "$work/times"
  for i in $(seq 1 "$runs"); do
    start=$(date +%s.%N)
    if ! "$exe" "$work/$program-$i" > "$work/$program-$i.log" 2>&1; then
      echo "$program: run $i failed (log follows)" >&2
      tail -n 20 "$work/$program-$i.log" >&2
      status=1
      continue
    fi
    awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f\n", b - a }' >> "$work/times"
  done
  sort -n "$work/times" | awk -v p="$program" -v l0="$load_start" \
    -v l1="$(cut -d' ' -f1 /proc/loadavg)" '
    { t[NR] = $1 }
    END {
      if (NR == 0) exit
      m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "ROAD %-14s median %.2f s (%.2f-%.2f) over %d runs  load %s -> %s\n", p, m, t[1], t[NR], NR, l0, l1 }'
done
exit $status
