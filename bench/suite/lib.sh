# Helpers for bench/run.sh: reading hyperfine's JSON results.

# The median (seconds) of the command named $2 in the hyperfine JSON file $1,
# or nothing.
median_of() {
  [ -f "$1" ] || return 0
  awk -v want="$2" '
    /"command":/ { v = $0; sub(/^[^:]*: *"/, "", v); sub(/",?[ \t]*$/, "", v); name = v }
    /"median":/ && name == want { v = $0; sub(/^[^:]*: */, "", v); sub(/,.*/, "", v); print v; exit }
  ' "$1"
}

# $2's median divided by $3's in the file $1, to three places, or "n/a".
ratio_of() {
  a=$(median_of "$1" "$2")
  b=$(median_of "$1" "$3")
  if [ -z "$a" ] || [ -z "$b" ]; then
    echo n/a
  else
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }'
  fi
}

# A table of every command in the hyperfine JSON file $1: mean, median and
# the ratio of its median to the median of the command named $2.
print_ratios() {
  awk -v ref="$2" '
    /"command":/ { v = $0; sub(/^[^:]*: *"/, "", v); sub(/",?[ \t]*$/, "", v); name = v; order[++n] = v }
    /"mean":/ { v = $0; sub(/^[^:]*: */, "", v); sub(/,.*/, "", v); mean[name] = v }
    /"stddev":/ { v = $0; sub(/^[^:]*: */, "", v); sub(/,.*/, "", v); sd[name] = v }
    /"median":/ { v = $0; sub(/^[^:]*: */, "", v); sub(/,.*/, "", v); median[name] = v }
    END {
      scale = median[ref] < 0.1 ? 1000 : 1
      unit = scale == 1000 ? "ms" : "s"
      printf "  %-22s %11s %11s %11s %9s\n", "command", "mean " unit, "sd " unit, "median " unit, "/ " ref
      for (i = 1; i <= n; i++) {
        c = order[i]
        printf "  %-22s %11.3f %11.3f %11.3f %9.3f\n", c, mean[c] * scale, sd[c] * scale,
               median[c] * scale, (median[ref] > 0 ? median[c] / median[ref] : 0)
      }
    }' "$1"
}

# The median over the files $1-1.json, $1-2.json, ... of the ratio of $2's
# median to $3's (for scripts that run one comparison in several rounds), or
# "n/a".
median_ratio_over() {
  i=1
  while [ -f "$1-$i.json" ]; do
    ratio_of "$1-$i.json" "$2" "$3"
    i=$((i + 1))
  done | grep -v n/a | sort -n | awk '{ r[NR] = $1 } END { if (NR) print r[int((NR + 1) / 2)]; else print "n/a" }'
}
