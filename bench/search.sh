#!/usr/bin/env bash
# Search benchmark: a forward search from the start of a large file whose only match is at its
# very end, driven through the real editor with a key script (F5, the pattern, Enter; then the
# script ends and the editor leaves without saving), against `grep -c -F` of the same pattern
# on the same file. The editor's run includes loading the file (one page is read), so a run
# that only loads and leaves is measured too: the search itself is the difference. Times are
# wall clock (bash's EPOCHREALTIME), the median of RUNS runs with the range (lowest-highest);
# peak memory is the median maximum resident set size (/usr/bin/time -f %M). Every run's time
# is printed under the table, which is made of them.
# Public tools only: /usr/bin/time.
#
# Usage: bench/search.sh [SIZE_MIB]    (default 1024: a 1 GiB file)
#        KIV=path overrides the binary (default: build/kiv, a release build); RUNS=n (default 5).
set -euo pipefail
size_mib=${1:-1024}
runs=${RUNS:-5}
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_begin search

pattern="KIV-SEARCH-NEEDLE-0123456789"   # 28 bytes: within the 34 the dialog takes
echo "making a $size_mib MiB file of random bytes, the pattern only at its end ..."
head -c $((size_mib * 1048576 - ${#pattern})) /dev/urandom > big.bin
printf '%s' "$pattern" >> big.bin
if [ "$(LC_ALL=C grep -c -a -F "$pattern" big.bin)" != 1 ]; then
    echo "the random bytes hold the pattern elsewhere: run again"; exit 1
fi
cat big.bin > /dev/null                   # into the page cache for every contender alike

printf '' > load.keys
printf 'F5 "%s" Enter\n' "$pattern" > search.keys

# The search must have found the match: the cursor's line is the file's last one.
"$kiv" --keys search.keys --dump check.screen big.bin
if grep -q "Образ не найден" check.screen; then
    echo "the editor did not find the pattern"; exit 1
fi
rm -f '$$KV'* 2>/dev/null || true

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# time_runs NAME COMMAND...: $runs runs; prints "median_seconds median_kib lowest highest" and
# keeps every run's seconds in times-NAME.txt (the timing block printed under the table).
time_runs() {
    local name=$1 secs=() mems=() i t0 t1 m
    shift
    for ((i = 0; i < runs; i++)); do
        t0=$EPOCHREALTIME
        /usr/bin/time -f '%M' -o .time "$@" >/dev/null 2>&1 </dev/null || true
        t1=$EPOCHREALTIME
        read -r m < .time
        secs+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')"); mems+=("$m")
    done
    printf '%s ' "${secs[@]}" > "times-$name.txt"
    printf '%s %s %s %s\n' "$(printf '%s\n' "${secs[@]}" | median)" \
        "$(printf '%s\n' "${mems[@]}" | median)" \
        "$(printf '%s\n' "${secs[@]}" | sort -n | head -1)" \
        "$(printf '%s\n' "${secs[@]}" | sort -n | tail -1)"
}

read -r load_s load_kib load_lo load_hi < <(time_runs load "$kiv" --keys load.keys big.bin)
read -r search_s search_kib search_lo search_hi < <(time_runs search "$kiv" --keys search.keys big.bin)
read -r grep_s grep_kib grep_lo grep_hi < <(time_runs grep env LC_ALL=C grep -c -a -F "$pattern" big.bin)
scan_s=$(awk -v a="$search_s" -v b="$load_s" \
    'BEGIN { d = a - b; if (d < 0) d = 0; printf "%.4f", d }')
rate=$(awk -v s="$scan_s" -v m="$size_mib" \
    'BEGIN { if (s <= 0) s = 0.01; printf "%.1f", m / 1024 / s }')

echo
echo "file: $size_mib MiB, pattern of ${#pattern} bytes at the end; medians of $runs runs"
echo "| run                         | elapsed (range)            | peak memory |"
echo "|-----------------------------|----------------------------|-------------|"
printf '| kiv: load and leave         | %.4f s (%.4f-%.4f) | %7d KiB |\n' "$load_s" "$load_lo" "$load_hi" "$load_kib"
printf '| kiv: load, search, leave    | %.4f s (%.4f-%.4f) | %7d KiB |\n' "$search_s" "$search_lo" "$search_hi" "$search_kib"
printf '| kiv: the search alone       | %.4f s                   | (%.1f GiB/s) |\n' "$scan_s" "$rate"
printf '| grep -c -F                  | %.4f s (%.4f-%.4f) | %7d KiB |\n' "$grep_s" "$grep_lo" "$grep_hi" "$grep_kib"

echo
echo "every run, in seconds (the table's medians and ranges are of these):"
printf '  kiv: load and leave        %s\n' "$(cat times-load.txt)"
printf '  kiv: load, search, leave   %s\n' "$(cat times-search.txt)"
printf '  grep -c -F                 %s\n' "$(cat times-grep.txt)"
