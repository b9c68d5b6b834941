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
# shellcheck source=rest_rounds.bash
source "$(dirname "$0")/rest_rounds.bash"

run() {  # side round
  local out="$results/$1.$2"
  local house=$gateways
  if [ "$1" = demo ]; then house=demo; fi
  GTK_A11Y=atspi xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 1280x1024x24" \
    dbus-run-session -- "$program" "$house" "$seconds" >"$out" 2>"$results/log-$1.$2"
  echo "-- $1, round $2"
  cat "$out"
}

alternate_rounds large demo

echo
echo "medians of $rounds rounds, the Monitor shown ${seconds} s at rest each:"
echo "  large: $gateways gateways of 50 devices; demo: the demo gateway of 3 rooms"
print_medians large demo "graphs drawn a second"
