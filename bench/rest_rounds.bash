# Sourced by the at-rest benchmarks' scripts. Each round runs both sides, one a process, in an
# order that alternates from round to round (so a machine that grows busier weighs on both);
# then the medians of each side's figures are printed side by side with their ratio.
# The script sets `results` (a folder) and `rounds`, and defines `run SIDE ROUND`, which
# writes the benchmark's output to "$results/SIDE.ROUND".

alternate_rounds() {  # first second
  local round
  for ((round = 1; round <= rounds; ++round)); do
    if ((round % 2 == 1)); then run "$1" "$round"; run "$2" "$round"
    else run "$2" "$round"; run "$1" "$round"; fi
  done
}

# One line a round of `side`: share of a core, frames, the benchmark's own count, worst
# wait, late probes.
rest_figures() {  # side
  local f
  for f in "$results/$1".*; do
    awk '
      /^cpu share:/ { cpu = $3 }
      /^frames:/ { frames = $2; count = $7 }
      /^main loop wait:/ { worst = $5; late = $10 }
      END { print cpu, frames, count, worst, late }' "$f"
  done
}

median() {  # column
  sort -g -k"$1" | awk -v c="$1" '{ v[NR] = $c } END { n = NR; if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'
}

print_medians() {  # side reference label-of-the-count
  local labels=("share of a core (%)" "frames a second" "$3" "worst main loop wait (ms)"
    "probes waiting over 50 ms")
  local column a b ratio difference
  for column in 1 2 3 4 5; do
    a=$(rest_figures "$1" | median "$column")
    b=$(rest_figures "$2" | median "$column")
    ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }')
    difference=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%+.2f", a - b }')
    printf "  %-28s %s %9s / %s %9s  ratio %5s  difference %s\n" "${labels[column - 1]}" \
      "$1" "$a" "$2" "$b" "$ratio" "$difference"
  done
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
