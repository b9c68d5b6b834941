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
# shellcheck source=rest_rounds.bash
source "$(dirname "$0")/rest_rounds.bash"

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

alternate_rounds shown hidden

echo
echo "medians of $rounds rounds, $gateways gateways of 50 devices, ${seconds} s at rest each:"
print_medians shown hidden "changed rows a second"
