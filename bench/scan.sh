#!/usr/bin/env bash
# Scan benchmark: the backward search and the comparison with the other file against the
# forward search, all in the same run on the same file of random bytes, driven through the
# real editor with key scripts. References in the same run: `grep -c -F` for the searches and
# `cmp` of the two files for the comparison.
#
#   forward   F5, the pattern, Enter (found at address 0), Shift-F5: the scan from 1 to the
#             only other match, at the very end
#   backward  Ctrl-End, F4, the pattern, Enter (found at the end), Alt-B: the scan from there
#             down to the match at address 0
#   compare   a second file equal to the first but in its first and last bytes, loaded with
#             Alt-L: F8 from address 0 to the last byte (both files read whole), and F9 from
#             the last byte down to address 0
#
# Every run of the editor includes loading its files: each scan is therefore timed in a run
# that does it once and in one that does it REPEAT (default 5) more times, and one scan is the
# difference divided by REPEAT.
# Peak memory is the maximum resident set size (/usr/bin/time -f %M).
#
# Usage: bench/scan.sh [SIZE_MIB]    (default 1024: a 1 GiB file)
#        KIV=path overrides the binary (default: build/kiv, a release build); RUNS=n (default 5).
set -euo pipefail
size_mib=${1:-1024}
runs=${RUNS:-5}
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_begin scan

pattern="KIV-SCAN-NEEDLE-0123456789"
echo "making a $size_mib MiB file of random bytes, the pattern only at its start and end ..."
printf '%s' "$pattern" > big.bin
head -c $((size_mib * 1048576 - 2 * ${#pattern})) /dev/urandom >> big.bin
printf '%s' "$pattern" >> big.bin
if [ "$(LC_ALL=C grep -o -a -F "$pattern" big.bin | wc -l)" != 2 ]; then
    echo "the random bytes hold the pattern elsewhere: run again"; exit 1
fi
# The other file: the same bytes but the first and the last.
cp big.bin other.bin
printf 'x' | dd of=other.bin bs=1 seek=0 conv=notrunc 2>/dev/null
printf 'x' | dd of=other.bin bs=1 seek=$((size_mib * 1048576 - 1)) conv=notrunc 2>/dev/null
cat big.bin other.bin > /dev/null         # into the page cache for every contender alike

# Each script does its scan once, then again REPEAT more times: the difference of the two runs
# divided by REPEAT is one scan, with the loading and everything else taken out.
repeat=${REPEAT:-5}
times() { local i out=""; for ((i = 0; i < repeat; i++)); do out+=" $1"; done; printf '%s' "$out"; }
printf 'F5 "%s" Enter Ctrl-Home Shift-F5' "$pattern" > forward.keys
printf 'Ctrl-End F4 "%s" Enter Alt-B' "$pattern" > backward.keys
printf 'Alt-L "%s/big.bin" Enter F8' "$work" > compare.keys
printf 'Alt-L "%s/big.bin" Enter Ctrl-End Left Left F9' "$work" > compare-back.keys
{ cat forward.keys; times "Ctrl-Home Shift-F5"; } > forward-more.keys
{ cat backward.keys; times "Ctrl-End Alt-B Alt-B"; } > backward-more.keys
{ cat compare.keys; times "Ctrl-Home F8"; } > compare-more.keys
{ cat compare-back.keys; times "Ctrl-End Left Left F9"; } > compare-back-more.keys

# Each scan must have ended where it should: on the file's last line, or its first.
check() {  # KEYS FILE EXPECTED_ROW_TEXT
    "$kiv" --keys "$1" --dump check.screen "$2"
    if ! grep -q -- "$3" check.screen || grep -q -e "Образ не найден" -e "Различий" check.screen; then
        echo "the editor did not end where expected after $1"; cat check.screen; exit 1
    fi
    rm -f '$$KV'* 2>/dev/null || true
}
last_line=$(printf '%07X' $(((size_mib * 1048576 - 1) / 16 * 16)))
for k in forward forward-more compare compare-more; do
    check $k.keys "$( [[ $k == compare* ]] && echo other.bin || echo big.bin)" "$last_line"
done
check backward.keys big.bin "  0000000 "
check backward-more.keys big.bin "  0000000 "
check compare-back.keys other.bin "  0000000 "
check compare-back-more.keys other.bin "  0000000 "

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# time_runs COMMAND...: prints the medians of the elapsed seconds and the peak KiB over $runs.
# The output goes to a file: GNU grep stops at the first match when it writes to /dev/null.
time_runs() {
    local secs=() mems=() i s m
    for ((i = 0; i < runs; i++)); do
        rm -f '$$KV'* 2>/dev/null || true
        /usr/bin/time -f '%e %M' -o .time "$@" >.out 2>&1 </dev/null || true
        read -r s m < <(tail -n 1 .time)
        secs+=("$s"); mems+=("$m")
    done
    printf '%s %s\n' "$(printf '%s\n' "${secs[@]}" | median)" \
        "$(printf '%s\n' "${mems[@]}" | median)"
}
per_scan() { awk -v a="$1" -v b="$2" -v r="$repeat" 'BEGIN { d = (a - b) / r; if (d < 0) d = 0; printf "%.3f", d }'; }
rate() { awk -v s="$1" -v m="$2" 'BEGIN { if (s <= 0) s = 0.001; printf "%.1f", m / 1024 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 0.001; printf "%.2f", a / b }'; }

# scan NAME FILE: one scan's seconds and the peak KiB of the longer run.
scan() {
    local one more kib
    read -r one _ < <(time_runs "$kiv" --keys "$1.keys" "$2")
    read -r more kib < <(time_runs "$kiv" --keys "$1-more.keys" "$2")
    printf '%s %s\n' "$(per_scan "$more" "$one")" "$kib"
}
read -r fwd fwd_kib < <(scan forward big.bin)
read -r back back_kib < <(scan backward big.bin)
read -r cmpf cmpf_kib < <(scan compare other.bin)
read -r cmpb cmpb_kib < <(scan compare-back other.bin)
read -r grep_s grep_kib < <(time_runs env LC_ALL=C grep -c -a -F "$pattern" big.bin)
# From the second byte on, the files differ only in their last: cmp reads both whole.
read -r cmp_s cmp_kib < <(time_runs cmp -i 1 big.bin other.bin)

echo
echo "file: $size_mib MiB of random bytes; medians of $runs runs; one scan = (run with"
echo "$((repeat + 1)) scans - run with 1) / $repeat"
echo "| scan                       | one scan | rate        | vs forward | peak memory |"
echo "|----------------------------|----------|-------------|------------|-------------|"
row() {  # NAME SECONDS KIB
    printf '| %-26s | %6.3f s | %5.1f GiB/s | %10s | %7s KiB |\n' "$1" "$2" "$(rate "$2" "$size_mib")" "$(ratio "$2" "$fwd")" "$3"
}
row "kiv: forward search" "$fwd" "$fwd_kib"
row "kiv: backward search" "$back" "$back_kib"
row "kiv: compare forward (F8)" "$cmpf" "$cmpf_kib"
row "kiv: compare backward (F9)" "$cmpb" "$cmpb_kib"
row "grep -c -F (whole run)" "$grep_s" "$grep_kib"
row "cmp -i 1 (whole run)" "$cmp_s" "$cmp_kib"
echo "(the compare rates count the bytes of one file; both files are read)"
