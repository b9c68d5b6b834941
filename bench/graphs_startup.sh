#!/usr/bin/env bash
# Runs bench_graphs_startup in rounds on a virtual display, one process a round. With a second
# program (GRAPHS_STARTUP_REFERENCE, the same benchmark built from another tree) the rounds
# alternate between the two, each going first in every other round; the medians of each side
# and their ratios (this program / the reference) are printed with the load average. The
# reference "plain" is this program with the same pages that feed no graphs.
#
#   GRAPHS_STARTUP_ROUNDS (3), GRAPHS_STARTUP_GATEWAYS (10), GRAPHS_STARTUP_LIMIT (180 s)
set -euo pipefail
ours=$1
theirs=${GRAPHS_STARTUP_REFERENCE:-}
rounds=${GRAPHS_STARTUP_ROUNDS:-3}
gateways=${GRAPHS_STARTUP_GATEWAYS:-10}
limit=${GRAPHS_STARTUP_LIMIT:-180}
results=$(mktemp -d /tmp/graphs_startupXXXXXX)
trap 'rm -rf "$results"' EXIT

run() {  # side program round
  local out="$results/$1.$3"
  local program=$2 extra=""
  if [ "$program" = plain ]; then program=$ours extra=plain; fi
  if [ -n "${DISPLAY:-}" ]; then
    # shellcheck disable=SC2086
    "$program" "$gateways" "$limit" $extra >"$out"
  else
    # shellcheck disable=SC2086
    xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$gateways" "$limit" $extra >"$out"
  fi
  echo "-- $1, round $3"
  cat "$out"
}

for ((round = 1; round <= rounds; ++round)); do
  if [ -z "$theirs" ]; then
    run ours "$ours" "$round"
  elif ((round % 2 == 1)); then
    run ours "$ours" "$round"
    run reference "$theirs" "$round"
  else
    run reference "$theirs" "$round"
    run ours "$ours" "$round"
  fi
done

# One figure of every round of a side: all configurations in (s), worst and median wait (ms),
# probes over 50 ms, resident memory with the configurations in and its peak (MiB).
figures() {
  for f in "$results/$1".*; do
    awk '
      /^all configurations in:/ { all = $4 }
      /^main loop wait:/ { worst = $5; median = $8; late = $13 }
      /^resident memory:/ { settled = $7; peak = $(NF - 1) }
      END { print all, worst, median, late, settled, peak }' "$f"
  done
}
median() {  # column
  sort -g -k"$1" | awk -v c="$1" '{ v[NR] = $c } END { n = NR; if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'
}
echo
echo "medians of $rounds rounds, $gateways gateways of 50 devices:"
labels=("all configurations in (s)" "worst main loop wait (ms)" "median main loop wait (ms)"
  "probes waiting over 50 ms" "resident memory, configurations in (MiB)" "peak resident memory (MiB)")
for column in 1 2 3 4 5 6; do
  a=$(figures ours | median "$column")
  if [ -n "$theirs" ]; then
    b=$(figures reference | median "$column")
    ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b == 0) print "-"; else printf "%.3f", a / b }')
    printf "  %-44s %12s / %12s  ratio %s\n" "${labels[column - 1]}" "$a" "$b" "$ratio"
  else
    printf "  %-44s %12s\n" "${labels[column - 1]}" "$a"
  fi
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
