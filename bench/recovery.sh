#!/usr/bin/env bash
# Recovery after a kill -9: one byte typed near the end of a sparse file, the editor killed
# once its journal holds the byte (a $SHELL run by Alt-D hands the terminal over, which
# writes the journal, and kills the editor), then the next start answers " Да " and leaves
# without saving (the restore alone), or saves on leaving (restore and save). Each is timed
# against the open of the same file without a journal, and against cp of a 1 MiB file; the
# saved file's allocated KiB show whether its holes were kept. Files of 2 GiB and of
# 2^63-1 bytes, on a tmpfs of 64 MiB mounted for the run (root), else in the scratch folder
# (where the file system cannot hold the larger one it is skipped).
#
# Usage: bench/recovery.sh          KIV=path overrides the binary; RUNS (5) runs, medians.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_begin recovery
runs=${RUNS:-5}
mounted=0
mkdir disk
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64m tmpfs disk 2>/dev/null; then
    mounted=1
    trap 'cd /; umount "$work/disk"; rm -rf "$work"' EXIT
fi
cd disk

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
seconds() {  # VAR COMMAND...: wall seconds of one run of the command into VAR (no subshell:
             # the scratch folder's exit trap must not run in one)
    local var=$1 t0 t1
    shift
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 </dev/null || true
    t1=$EPOCHREALTIME
    printf -v "$var" '%s' "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 0.000001; printf "%.2f", a / b }'; }

printf '#!/bin/sh\nkill -9 $PPID\n' > ../killer.sh
chmod +x ../killer.sh
printf 'Ctrl-End Left "41" Alt-D\n' > ../type.keys
printf 'Enter\n' > ../restore.keys
printf 'Enter Esc Enter\n' > ../save.keys
printf '' > ../empty.keys
head -c 1048576 /dev/urandom > ../one.bin

# One size: the file (sparse, its last 4 KiB written), killed after the typed byte, then
# the timed next starts.
measure() {  # NAME SIZE
    local name=$1 size=$2 rs=() ss=() os=() cs=() kib=0 i t
    for ((i = 0; i < runs; i++)); do
        rm -rf run
        mkdir run
        cd run
        truncate -s "$size" f.bin || { cd ..; return 1; }
        head -c 4096 /dev/urandom | dd of=f.bin bs=4096 seek=$(((size - 4096) / 4096)) \
            conv=notrunc status=none
        seconds t "$kiv" --keys ../../empty.keys f.bin
        os+=("$t")
        SHELL=$work/killer.sh "$kiv" --keys ../../type.keys f.bin >/dev/null 2>&1 </dev/null || true
        ls '$$KVJ$$'.?? >/dev/null 2>&1 || { echo "no journal left by the kill"; cd ..; return 1; }
        # (the restore leaves without saving: the journal goes, and a second kill makes one
        # for the run that saves)
        seconds t "$kiv" --keys ../../restore.keys f.bin
        rs+=("$t")
        SHELL=$work/killer.sh "$kiv" --keys ../../type.keys f.bin >/dev/null 2>&1 </dev/null || true
        seconds t "$kiv" --keys ../../save.keys f.bin
        ss+=("$t")
        kib=$(du -k f.bin | cut -f1)
        seconds t cp ../../one.bin one.copy
        cs+=("$t")
        cd ..
    done
    rm -rf run
    local r s o c
    r=$(printf '%s\n' "${rs[@]}" | median)
    s=$(printf '%s\n' "${ss[@]}" | median)
    o=$(printf '%s\n' "${os[@]}" | median)
    c=$(printf '%s\n' "${cs[@]}" | median)
    printf '| %-9s | %9.4f s | %9.4f s | %9.4f s | %9.4f s | %6s | %6s | %8s |\n' "$name" "$r" "$s" \
        "$o" "$c" "$(ratio "$r" "$o")" "$(ratio "$r" "$c")" "$kib"
}

echo "| file      | restore     | + save      | open        | cp 1 MiB    | r/open | r/cp   | KiB kept |"
echo "|-----------|-------------|-------------|-------------|-------------|--------|--------|----------|"
measure "2 GiB" $((2 * 1024 * 1024 * 1024))
measure "2^63-1" 9223372036854775807 || echo "| 2^63-1    | (no sparse file of 2^63-1 bytes here)                                            |"
[ "$mounted" = 1 ] || echo "(not on a tmpfs: the scratch folder's own file system)"
