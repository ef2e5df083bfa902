#!/usr/bin/env bash
# Big blocks: what Del, Ins and Alt-I cost in time and disk, as ratios in one run.
#   del holes   Del of a block of SIZE_MIB of holes (F3, Ctrl-End, F3, Del, Enter: the whole of a
#               sparse file)
#   del data    the same over a file of SIZE_MIB of random bytes
#   del + ins   the same, then Ins of the pocket at the start (Ins copies the bytes into the
#               insert file, holes left out)
#   alt-i       ALT_I_REPEATS (1000) times Alt-I of 99999 bytes (the most its prompt takes),
#               about 95 MiB, against `cp` of as many bytes
# Each run opens the file and ends without saving; the reference is `cp` of a file of random
# bytes of the same size (for alt-i: of the bytes inserted), what a copy of the block would cost
# at the least. Beside each run, the KiB that the editor's own files ($$KV*) hold on the disk
# at its end (du, from a shell run by Alt-D in one more run of the same keys, not timed: the
# shell has the journal written and synced first). Times are wall clock, medians of RUNS runs
# (3), with the range (lowest-highest).
# Usage: bench/blocks.sh [SIZE_MIB]   (default 1024)   KIV=path overrides the binary.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
size_mib=${1:-1024}
runs=${RUNS:-3}
repeats=${ALT_I_REPEATS:-1000}
bench_begin blocks

echo "making the files ($size_mib MiB) ..."
truncate -s "${size_mib}M" holes.bin
head -c $((size_mib * 1048576)) /dev/urandom > data.bin
head -c $((repeats * 99999)) data.bin > inserted.bin
sync

cat > measure.sh <<'SH'
#!/bin/sh
du -k -c '$$KV'* 2>/dev/null | tail -1 | cut -f1 > "$DISK_OUT"
SH
chmod +x measure.sh
printf 'F3 Ctrl-End F3 Del Enter\n' > del.keys
printf 'F3 Ctrl-End F3 Del Enter Ctrl-Home Ins\n' > del-ins.keys
{ for ((i = 0; i < repeats; i++)); do printf 'Alt-I "99999" Enter '; done; printf '\n'; } > alt-i.keys
for k in del del-ins alt-i; do sed 's/$/ Alt-D/' "$k.keys" > "$k-du.keys"; done

# one COMMAND...: seconds of one run
one() {
    local t0 t1
    rm -f '$$KV'* copy.bin 2>/dev/null || true
    t0=$EPOCHREALTIME
    DISK_OUT=$work/disk.txt SHELL=$work/measure.sh "$@" >/dev/null 2>&1 </dev/null || true
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}
# runs COMMAND...: "median (lowest-highest)" of RUNS runs
runs_of() {
    local t=() i
    for ((i = 0; i < runs; i++)); do t+=("$(one "$@")"); done
    printf '%s\n' "${t[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%s (%s-%s)", a[int((NR+1)/2)], a[1], a[NR]}'
}
ratio() { awk -v a="${1%% *}" -v b="${2%% *}" 'BEGIN { if (b <= 0) b = 0.000001; printf "%.2f", a / b }'; }

echo "| run | kiv s | editor's files KiB | reference | reference s | ratio |"
echo "|-----|-------|--------------------|-----------|-------------|-------|"
ref=$(runs_of cp data.bin copy.bin)
row() {  # NAME REF_NAME REF_TIME KEYS FILE
    local name=$1 ref_name=$2 ref_time=$3 t disk
    printf '0\n' > disk.txt
    t=$(runs_of "$kiv" --keys "$4.keys" "$5")
    one "$kiv" --keys "$4-du.keys" "$5" >/dev/null
    disk=$(cat disk.txt)
    printf '| %s | %s | %s | %s | %s | %s |\n' "$name" "$t" "$disk" "$ref_name" "$ref_time" "$(ratio "$t" "$ref_time")"
}
row "del ${size_mib} MiB of holes" "cp ${size_mib} MiB" "$ref" del holes.bin
row "del ${size_mib} MiB of data" "cp ${size_mib} MiB" "$ref" del data.bin
row "del + ins ${size_mib} MiB of data" "cp ${size_mib} MiB" "$ref" del-ins data.bin
ref_i=$(runs_of cp inserted.bin copy.bin)
printf 'x' > tiny.bin
row "alt-i ${repeats} x 99999" "cp $((repeats * 99999 / 1048576)) MiB" "$ref_i" alt-i tiny.bin
