#!/usr/bin/env bash
# Runs bench_monitor_rest in rounds on a virtual display, one side a process: the Monitor
# shown with the large house, and the Monitor of the README's demo gateway (the reference),
# in an order that alternates from round to round. Prints the medians of each side, their
# ratio and difference, and the load average.
#
#   MONITOR_REST_ROUNDS (3), MONITOR_REST_GATEWAYS (10), MONITOR_REST_SECONDS (20)
set -euo pipefail
program=$1
rounds=${MONITOR_REST_ROUNDS:-3}
gateways=${MONITOR_REST_GATEWAYS:-10}
seconds=${MONITOR_REST_SECONDS:-20}
results=$(mktemp -d /tmp/monitor_restXXXXXX)
trap 'rm -rf "$results"' EXIT

run() {  # side round
  local out="$results/$1.$2"
  local house=$gateways
  if [ "$1" = demo ]; then house=demo; fi
  GTK_A11Y=atspi xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 1280x1024x24" \
    dbus-run-session -- "$program" "$house" "$seconds" >"$out" 2>"$results/log-$1.$2"
  echo "-- $1, round $2"
  cat "$out"
}

for ((round = 1; round <= rounds; ++round)); do
  if ((round % 2 == 1)); then run large "$round"; run demo "$round"
  else run demo "$round"; run large "$round"; fi
done

figures() {
  for f in "$results/$1".*; do
    awk '
      /^cpu share:/ { cpu = $3 }
      /^frames:/ { frames = $2; graphs = $7 }
      /^main loop wait:/ { worst = $5; late = $10 }
      END { print cpu, frames, graphs, worst, late }' "$f"
  done
}
median() {  # column
  sort -g -k"$1" | awk -v c="$1" '{ v[NR] = $c } END { n = NR; if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'
}
echo
echo "medians of $rounds rounds, the Monitor shown ${seconds} s at rest each:"
echo "  large: $gateways gateways of 50 devices; demo: the demo gateway of 3 rooms"
labels=("share of a core (%)" "frames a second" "graphs drawn a second" "worst main loop wait (ms)"
  "probes waiting over 50 ms")
for column in 1 2 3 4 5; do
  a=$(figures large | median "$column")
  b=$(figures demo | median "$column")
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }')
  difference=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%+.2f", a - b }')
  printf "  %-28s large %9s / demo %9s  ratio %5s  difference %s\n" "${labels[column - 1]}" \
    "$a" "$b" "$ratio" "$difference"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
