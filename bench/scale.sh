#!/usr/bin/env bash
# Scaling: what one command costs with 1,000, 10,000 and 100,000 pieces, and a search over
# holes, as ratios in one run.
#   pieces   a 16 MiB file of random bytes cut into N pieces by N/2 one-byte insertions at random
#            addresses of its middle half (Alt-G, Alt-I), so that the pages the cursor commands
#            read (Alt-G into the first quarter, the ends) hold as few pieces whatever N is, and
#            only the length of the list could make them cost more; the search, the save and the
#            replace-all go over every piece. Each command's cost is the run that builds the pieces
#            and then repeats the command, minus the run that only builds them, divided by the
#            repeats. The ratio 100k/1k says whether the cost grows with the pieces (1.00: not
#            at all). After the pieces are made, Alt-D runs a shell (true), which writes the
#            journal. Commands: a cursor key (Right: the key wait with the journal written and
#            nothing changed since), Alt-G to a random address, Ctrl-End and Ctrl-Home in turn, a
#            search to the end (F5, a pattern found nowhere), a save (Alt-S), and a replace-all
#            of the 1,600 matches 10 KiB apart (F7, " Все ") with its undo (Ctrl-Z).
#   holes    F5 to a marker at the very end of a sparse file of 64 GiB, against the same search
#            in a 1 MiB file (skipped where the file system cannot hold the file); F8 over two
#            sparse files of 64 GiB that differ in their last byte, against F8 over two 1 MiB
#            files of zeros that differ likewise; Del of a 1 GiB block of holes (F3, Ctrl-End, F3,
#            Del, Enter: the whole of a sparse file of 1 GiB), against `cp` of a 1 MiB file.
# Times are wall clock, medians of RUNS runs (3), with the range (lowest-highest) beside.
# Usage: bench/scale.sh            KIV=path overrides the binary (default build/kiv); ONLY="key end"
#                                   runs only the rows named.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
runs=${RUNS:-3}
bench_begin scale

pattern="KIV-SCALE-NEEDLE"
size=$((16 * 1048576))
head -c "$size" /dev/urandom > base.bin
# Matches of a short marker 10 KiB apart for the replace-all (found nowhere else).
python3 - "$size" <<'PY'
import os, sys
size = int(sys.argv[1])
f = os.open("base.bin", os.O_WRONLY)
for at in range(5000, size - 16, 10240):
    os.pwrite(f, b"QZQZ", at)
os.close(f)
PY

# time_runs COMMAND...: RUNS runs; prints "median lowest highest" in seconds.
time_runs() {
    local secs=() i t0 t1
    for ((i = 0; i < runs; i++)); do
        cp base.bin work.bin
        rm -f ./*.bak '$$KV'* ./*.kiv-* 2>/dev/null || true
        t0=$EPOCHREALTIME
        SHELL=true "$@" >/dev/null 2>&1 </dev/null || true
        t1=$EPOCHREALTIME
        secs+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
    done
    printf '%s\n' "${secs[@]}" | sort -n | awk '{a[NR]=$1} END {m = (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2; print m, a[1], a[NR]}'
}

# The scripts: the pieces, then each command repeated.
python3 - "$size" "$pattern" <<'PY'
import random, sys
size, pattern = int(sys.argv[1]), sys.argv[2]
random.seed(28)
commands = {
    "key":     (20000, "Right"),
    "alt-g":   (20000, None),
    "end":     (10000, "Ctrl-End Ctrl-Home"),
    "search":  (5, 'F5 "%s" Enter Ctrl-Home' % pattern),
    "save":    (3, '"5a" Left Alt-S'),
    "replace": (1, 'Ctrl-Home F7 "QZQZ" Enter "QZQZQ" Enter Right Enter Down Ctrl-Z'),
}
for n in (1000, 10000, 100000):
    build = ["Ctrl-N"]
    for _ in range(n // 2):
        build.append('Alt-G "%d" Enter Alt-I "1" Enter' % random.randrange(size // 4, 3 * size // 4))
    # Alt-D hands the screen to a shell (true), which writes the journal first: the keys
    # after it find the journal up to date at every key wait.
    build.append("Ctrl-Home Alt-D")
    open("build-%d.keys" % n, "w").write(" ".join(build) + "\n")
    for name, (count, keys) in commands.items():
        body = []
        for _ in range(count):
            body.append(keys if keys else 'Alt-G "%d" Enter' % random.randrange(0, size // 4))
        open("%s-%d.keys" % (name, n), "w").write(" ".join(build + body) + " Esc Enter\n")
open("counts.txt", "w").write(" ".join("%s=%d" % (k, v[0]) for k, v in commands.items()) + "\n")
PY

declare -A count
for kv in $(cat counts.txt); do count[${kv%%=*}]=${kv#*=}; done

per_op() {  # TOTAL BASE COUNT: (TOTAL - BASE) / COUNT in milliseconds
    awk -v t="$1" -v b="$2" -v n="$3" 'BEGIN { d = (t - b) / n * 1000; if (d < 0) d = 0; printf "%.4f", d }'
}

echo "| command | count | 1k pieces ms | 10k pieces ms | 100k pieces ms | 100k / 1k |"
echo "|---------|-------|--------------|---------------|----------------|-----------|"
declare -A base
for n in 1000 10000 100000; do
    read -r base[$n] _ _ < <(time_runs "$kiv" --keys "build-$n.keys" work.bin)
done
for name in ${ONLY:-key alt-g end search save replace}; do
    row=()
    first=""
    for n in 1000 10000 100000; do
        read -r med low high < <(time_runs "$kiv" --keys "$name-$n.keys" work.bin)
        op=$(per_op "$med" "${base[$n]}" "${count[$name]}")
        lo=$(per_op "$low" "${base[$n]}" "${count[$name]}")
        hi=$(per_op "$high" "${base[$n]}" "${count[$name]}")
        row+=("$op ($lo-$hi)")
        [ -n "$first" ] || first=$op
        last=$op
    done
    printf '| %-7s | %5d | %s | %s | %s | %s |\n' "$name" "${count[$name]}" "${row[0]}" "${row[1]}" "${row[2]}" \
        "$(awk -v a="$last" -v b="$first" 'BEGIN { if (b <= 0) b = 0.0001; printf "%.2f", a / b }')"
done
echo "(building the pieces, subtracted: 1k ${base[1000]} s, 10k ${base[10000]} s, 100k ${base[100000]} s)"

# Holes: a search to a marker at the end of 64 GiB of holes.
echo
if truncate -s 64G holes.bin 2>/dev/null; then
    printf '%s' "$pattern" | dd of=holes.bin bs=1 seek=$((64 * 1073741824 - ${#pattern})) conv=notrunc 2>/dev/null
    head -c 1048576 /dev/zero > one.bin
    printf '%s' "$pattern" | dd of=one.bin bs=1 seek=$((1048576 - ${#pattern})) conv=notrunc 2>/dev/null
    printf 'F5 "%s" Enter Esc Enter\n' "$pattern" > find.keys
    secs=()
    for f in holes.bin one.bin; do
        t=()
        for ((i = 0; i < runs; i++)); do
            t0=$EPOCHREALTIME
            "$kiv" --keys find.keys "$f" >/dev/null 2>&1 </dev/null || true
            t1=$EPOCHREALTIME
            t+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
        done
        secs+=("$(printf '%s\n' "${t[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%s (%s-%s)", a[int((NR+1)/2)], a[1], a[NR]}')")
    done
    echo "| scan | 64 GiB of holes, marker or difference at the end | 1 MiB of zeros, likewise | ratio |"
    echo "|------|----------------------------------------------------|--------------------------|-------|"
    printf '| F5 (%d bytes) | %s s | %s s | %s |\n' "${#pattern}" "${secs[0]}" "${secs[1]}" \
        "$(awk -v a="${secs[0]%% *}" -v b="${secs[1]%% *}" 'BEGIN { printf "%.2f", a / b }')"
    # Compare: the other slot's file loaded first (Alt-L), F8 from address 0.
    cp holes.bin holes2.bin
    printf 'x' | dd of=holes2.bin bs=1 seek=$((64 * 1073741824 - 1)) conv=notrunc 2>/dev/null
    cp one.bin one2.bin
    printf 'x' | dd of=one2.bin bs=1 seek=$((1048576 - 1)) conv=notrunc 2>/dev/null
    # Del of the whole of a sparse 1 GiB file (the script ends there: no save).
    truncate -s 1G del.bin
    printf 'F3 Ctrl-End F3 Del Enter\n' > del.keys
    med() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%s (%s-%s)", a[int((NR+1)/2)], a[1], a[NR]}'; }
    one_run() { local t0 t1; t0=$EPOCHREALTIME; "$@" >/dev/null 2>&1 </dev/null || true; t1=$EPOCHREALTIME
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'; }
    cmp_big=(); cmp_one=(); del_big=(); del_ref=()
    for ((i = 0; i < runs; i++)); do
        printf 'Alt-L "%s" Enter F8\n' "$work/holes2.bin" > cmp-big.keys
        printf 'Alt-L "%s" Enter F8\n' "$work/one2.bin" > cmp-one.keys
        cmp_big+=("$(one_run "$kiv" --keys cmp-big.keys holes.bin)")
        cmp_one+=("$(one_run "$kiv" --keys cmp-one.keys one.bin)")
        rm -f '$$KV'* 2>/dev/null || true
        del_big+=("$(one_run "$kiv" --keys del.keys del.bin)")
        rm -f '$$KV'* copy.bin 2>/dev/null || true
        del_ref+=("$(one_run cp one.bin copy.bin)")
    done
    ratio_of() { awk -v a="${1%% *}" -v b="${2%% *}" 'BEGIN { if (b <= 0) b = 0.000001; printf "%.2f", a / b }'; }
    c1=$(med "${cmp_big[@]}"); c2=$(med "${cmp_one[@]}"); d1=$(med "${del_big[@]}"); d2=$(med "${del_ref[@]}")
    printf '| F8 | %s s | %s s | %s |\n' "$c1" "$c2" "$(ratio_of "$c1" "$c2")"
    echo
    echo "| block | Del of a 1 GiB block of holes (open included) | cp of a 1 MiB file | ratio |"
    echo "|-------|-----------------------------------------------|--------------------|-------|"
    printf '| Del | %s s | %s s | %s |\n' "$d1" "$d2" "$(ratio_of "$d1" "$d2")"
    rm -f holes.bin holes2.bin del.bin
else
    echo "holes: skipped (the file system here cannot hold a 64 GiB sparse file)"
fi
