#!/usr/bin/env bash
# Runs bench_focus_wait in rounds on a virtual display, one house a process: 10 gateways of 10
# rooms, one gateway of 100 rooms and, as the reference, one gateway of 10 rooms (two radiator
# thermostats a room but in the ten-gateway house, which has the benchmarks' five devices a
# room). The houses' order alternates from round to round; the medians of each house, their
# ratios against the reference and the load average are printed.
#
#   FOCUS_WAIT_ROUNDS (3), FOCUS_WAIT_MOVES (5 each process)
set -euo pipefail
program=$1
rounds=${FOCUS_WAIT_ROUNDS:-3}
moves=${FOCUS_WAIT_MOVES:-5}
results=$(mktemp -d /tmp/focus_waitXXXXXX)
trap 'rm -rf "$results"' EXIT
houses=("10 10 5" "1 100 2" "1 10 2")
names=("10x10" "1x100" "1x10")

run() {  # index round
  local out="$results/${names[$1]}.$2"
  # shellcheck disable=SC2086
  GTK_A11Y=atspi xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 1280x1024x24" \
    dbus-run-session -- "$program" ${houses[$1]} "$moves" >"$out"
  echo "-- ${names[$1]}, round $2"
  cat "$out"
}

for ((round = 1; round <= rounds; ++round)); do
  if ((round % 2 == 1)); then order=(0 1 2); else order=(2 1 0); fi
  for i in "${order[@]}"; do run "$i" "$round"; done
done

median() {
  sort -g | awk '{ v[NR] = $1 } END { n = NR; if (n == 0) print 0; else if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'
}
figure() {  # house move field(wait|cpu)
  for f in "$results/$1".*; do
    awk -v move="$2" -v field="$3" -F': ' '$1 == move {
      split($2, parts, ", "); split(parts[field == "wait" ? 1 : 2], words, " ");
      print words[field == "wait" ? 3 : 2] }' "$f"
  done | median
}
echo
echo "medians of $rounds rounds (each the median of $moves moves), ms; ratio against 1x10:"
for move in "window gets the focus" "focus to the main tabs" "Down from the tabs into the page" \
  "window loses the focus"; do
  for field in wait cpu; do
    ref=$(figure 1x10 "$move" "$field")
    line=$(printf "  %-33s %-4s" "$move" "$field")
    for house in 10x10 1x100 1x10; do
      v=$(figure "$house" "$move" "$field")
      r=$(awk -v a="$v" -v b="$ref" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }')
      line+=$(printf "  %s %8s (%s)" "$house" "$v" "$r")
    done
    echo "$line"
  done
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
