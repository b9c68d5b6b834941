#!/usr/bin/env bash
# Runs bench_overview_rest in rounds on a virtual display, one side a process: the Overview
# shown, and the same house with it hidden (the reference), in an order that alternates from
# round to round. Prints the medians of each side, their ratio and the load average.
#
#   OVERVIEW_REST_ROUNDS (3), OVERVIEW_REST_GATEWAYS (10), OVERVIEW_REST_SECONDS (20)
set -euo pipefail
program=$1
rounds=${OVERVIEW_REST_ROUNDS:-3}
gateways=${OVERVIEW_REST_GATEWAYS:-10}
seconds=${OVERVIEW_REST_SECONDS:-20}
results=$(mktemp -d /tmp/overview_restXXXXXX)
trap 'rm -rf "$results"' EXIT

run() {  # side round
  local out="$results/$1.$2"
  local extra=""
  if [ "$1" = hidden ]; then extra=hidden; fi
  # shellcheck disable=SC2086
  GTK_A11Y=atspi xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 1280x1024x24" \
    dbus-run-session -- "$program" "$gateways" "$seconds" $extra >"$out"
  echo "-- $1, round $2"
  cat "$out"
}

for ((round = 1; round <= rounds; ++round)); do
  if ((round % 2 == 1)); then run shown "$round"; run hidden "$round"
  else run hidden "$round"; run shown "$round"; fi
done

figures() {
  for f in "$results/$1".*; do
    awk '
      /^cpu share:/ { cpu = $3 }
      /^frames:/ { frames = $2; rows = $7 }
      /^main loop wait:/ { worst = $5; late = $10 }
      END { print cpu, frames, rows, worst, late }' "$f"
  done
}
median() {  # column
  sort -g -k"$1" | awk -v c="$1" '{ v[NR] = $c } END { n = NR; if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'
}
echo
echo "medians of $rounds rounds, $gateways gateways of 50 devices, ${seconds} s at rest each:"
labels=("share of a core (%)" "frames a second" "changed rows a second" "worst main loop wait (ms)"
  "probes waiting over 50 ms")
for column in 1 2 3 4 5; do
  a=$(figures shown | median "$column")
  b=$(figures hidden | median "$column")
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }')
  printf "  %-30s shown %10s / hidden %10s  ratio %s\n" "${labels[column - 1]}" "$a" "$b" "$ratio"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
