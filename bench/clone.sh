#!/usr/bin/env bash
# The save on a file system that shares blocks: an xfs with reflink on a loop file (4 GiB,
# sparse), a file of SIZE_MIB (1024) MiB of random bytes, freshly copied and synced before every
# run so that its blocks are its own. Each change is made by --keys, then the editor leaves
# with the save (Esc Enter), which makes the ".bak" and syncs:
#   overwrite   one byte typed at address 0
#   insert 4K   4096 bytes inserted at address 0 (the tail moves by whole blocks: shared again)
#   insert 1    one byte inserted at address 0 (the tail moves off its blocks: copied)
# against, in the same run on the same file, `cp --reflink=always` (a clone, no sync) and
# `cp --reflink=never && sync` (the copy of every byte to the disk). Times are wall clock by
# hyperfine: the median of RUNS (5) runs with the range (lowest-highest) beside.
# Needs root (the loop mount), mkfs.xfs (xfsprogs) and hyperfine; says so and stops without.
# Usage: bench/clone.sh [SIZE_MIB]          KIV=path overrides the binary (default build/kiv).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
runs=${RUNS:-5}
size_mib=${1:-1024}
for tool in mkfs.xfs hyperfine; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "needs root (a loop mount)"; exit 1; }
bench_begin clone
trap 'cd /; umount "$work/m" 2>/dev/null || true; rm -rf "$work"' EXIT

truncate -s 4G xfs.img
mkfs.xfs -q -m reflink=1 xfs.img
mkdir m
mount -o loop xfs.img m
cd m
head -c $((size_mib * 1048576)) /dev/urandom > orig.bin
sync

printf '"5a" Esc Enter\n' > overwrite.keys
printf 'Alt-I "4096" Enter Esc Enter\n' > insert-block.keys
printf 'Alt-I "1" Enter Esc Enter\n' > insert-byte.keys
fresh="rm -f big.bak copy.bin ./*.kiv-* '\$\$KV'*; cp --reflink=never orig.bin big.bin && sync"

# measure NAME PREPARE COMMAND: one hyperfine row, "median lowest highest" in seconds.
measure() {
    hyperfine --runs "$runs" --prepare "$2" --export-json "$1.json" "$3" >/dev/null 2>&1
    python3 - "$1.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%.4f %.4f %.4f" % (r["median"], r["min"], r["max"]))
PY
}

read -r ov_m ov_lo ov_hi < <(measure overwrite "$fresh" "$kiv --keys overwrite.keys big.bin")
cmp -s big.bak orig.bin || { echo "the backup is not the old file"; exit 1; }
[ "$(head -c 1 big.bin | od -An -tx1 | tr -d ' ')" = 5a ] || { echo "the byte was not saved"; exit 1; }
read -r ib_m ib_lo ib_hi < <(measure insert-block "$fresh" "$kiv --keys insert-block.keys big.bin")
read -r i1_m i1_lo i1_hi < <(measure insert-byte "$fresh" "$kiv --keys insert-byte.keys big.bin")
[ "$(stat -c %s big.bin)" = $((size_mib * 1048576 + 1)) ] || { echo "the insertion was not saved"; exit 1; }
read -r rl_m rl_lo rl_hi < <(measure reflink "$fresh" "cp --reflink=always big.bin copy.bin")
read -r cp_m cp_lo cp_hi < <(measure copy "$fresh" "cp --reflink=never big.bin copy.bin && sync copy.bin")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 0.000001; printf "%.2f", a / b }'; }
row() {  # NAME MEDIAN LOW HIGH
    printf '| %-32s | %8s s (%s-%s) | %9s | %9s |\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$rl_m")" \
        "$(ratio "$2" "$cp_m")"
}
printf '| %-32s | %-26s | / reflink | / cp+sync |\n' "$size_mib MiB file, xfs with reflink" "median (range)"
echo "|----------------------------------|----------------------------|-----------|-----------|"
row "kiv: 1 byte overwritten, saved" "$ov_m" "$ov_lo" "$ov_hi"
row "kiv: 4096 bytes inserted, saved" "$ib_m" "$ib_lo" "$ib_hi"
row "kiv: 1 byte inserted, saved" "$i1_m" "$i1_lo" "$i1_hi"
row "cp --reflink=always" "$rl_m" "$rl_lo" "$rl_hi"
row "cp --reflink=never && sync" "$cp_m" "$cp_lo" "$cp_hi"
