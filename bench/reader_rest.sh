#!/usr/bin/env bash
# Runs bench_reader_rest on a virtual display in an accessibility bus session of its own, as
# the program runs on a desktop with a screen reader, and prints its figures side by side:
# the program before a reader came, with the reader listening to every event before and after
# its review of every cell of the Overview's table, and after the reader left.
#
#   READER_REST_GATEWAYS (10), READER_REST_SECONDS (20), READER_REST_MOVES (3)
set -euo pipefail
program=$1
gateways=${READER_REST_GATEWAYS:-10}
seconds=${READER_REST_SECONDS:-20}
moves=${READER_REST_MOVES:-3}
env -u NO_AT_BRIDGE GTK_A11Y=atspi xvfb-run -a -n $((200 + RANDOM % 700)) \
  -s "-screen 0 1280x1024x24" dbus-run-session -- "$program" "$gateways" "$seconds" "$moves"
