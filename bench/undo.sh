#!/usr/bin/env bash
# Undo: COUNT typed bytes (1,000,000 by default), then every one of them undone, driven by
# --keys scripts and timed with /usr/bin/time, each figure against a reference run in the same
# go so that the machine's speed cancels out:
#   memory   peak resident set of typing COUNT bytes, minus that of the same keys typed over a
#            file that holds those bytes already (no byte changes, so no step is kept): the
#            history's memory, per typed byte
#   undo     the run that types and then undoes everything, minus the run that only types:
#            the time of COUNT undos, against the time of COUNT cursor moves (Right) and of
#            COUNT page moves (PgDn and PgUp in turn), which redraw the screen as undo does
#   size     the same undo time on a file 16 times as long: undo does not grow with the file
# Usage: bench/undo.sh [COUNT]      KIV=path overrides the binary (default build/kiv).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kiv=${KIV:-$here/../build/kiv}
count=${1:-1000000}
runs=${RUNS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-bench-undo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
[ -x "$kiv" ] || { echo "no editor at $kiv (make build first)"; exit 1; }

# Zero bytes, so that every typed "x" changes its byte and makes one step.
small_mib=$(( (count + 1048575) / 1048576 + 1 ))
head -c $((small_mib * 1048576)) /dev/zero > small.bin
head -c $((16 * small_mib * 1048576)) /dev/zero > large.bin
head -c $((small_mib * 1048576)) /dev/zero | tr '\0' x > same.bin
python3 - "$count" <<'PY'
import sys
n = int(sys.argv[1])
typed = 'F2 "' + "x" * n + '"\n'
open("move.keys", "w").write("F2\n" + "Right\n" * n)
open("page.keys", "w").write("F2\n" + "PgDn\nPgUp\n" * (n // 2))
open("type.keys", "w").write(typed)
open("undo.keys", "w").write(typed + "Ctrl-Z\n" * n)
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# time_run FILE KEYS: the medians "seconds peak_kib" of $runs runs.
time_run() {
    local secs=() mems=() i s m
    for ((i = 0; i < runs; i++)); do
        rm -f '$$KV'* 2>/dev/null || true
        /usr/bin/time -f '%e %M' -o .time "$kiv" --keys "$2" "$1" >/dev/null 2>&1 </dev/null || true
        read -r s m < .time
        secs+=("$s"); mems+=("$m")
    done
    printf '%s %s\n' "$(printf '%s\n' "${secs[@]}" | median)" "$(printf '%s\n' "${mems[@]}" | median)"
}

read -r move_s move_m < <(time_run small.bin move.keys)
read -r page_s _ < <(time_run small.bin page.keys)
read -r type_s type_m < <(time_run small.bin type.keys)
read -r _ same_m < <(time_run same.bin type.keys)
read -r undo_s undo_m < <(time_run small.bin undo.keys)
read -r ltype_s _ < <(time_run large.bin type.keys)
read -r lundo_s _ < <(time_run large.bin undo.keys)

awk -v n="$count" -v ps="$page_s" -v ms="$move_s" -v mm="$move_m" -v ts="$type_s" -v tm="$type_m" -v sm="$same_m" \
    -v us="$undo_s" -v um="$undo_m" -v lts="$ltype_s" -v lus="$lundo_s" \
    -v small="$small_mib" 'BEGIN {
    printf "| run                               | seconds | peak KiB |\n"
    printf "|-----------------------------------|---------|----------|\n"
    printf "| %d Right (reference)         | %7.2f | %8d |\n", n, ms, mm
    printf "| %d PgDn/PgUp (reference)     | %7.2f |          |\n", n, ps
    printf "| %d typed bytes               | %7.2f | %8d |\n", n, ts, tm
    printf "| the same over bytes already so    |         | %8d |\n", sm
    printf "| typed, then all undone            | %7.2f | %8d |\n", us, um
    printf "| the same on a %3d MiB file        | %7.2f |          |\n", 16 * small, lus
    d = us - ts; ld = lus - lts; if (ms <= 0) ms = 0.001; if (d <= 0) d = 0.001
    printf "\nhistory memory per typed byte: %.1f bytes\n", (tm - sm) * 1024 / n
    if (ps <= 0) ps = 0.001
    printf "undo of all %d: %.2f s, %.2f x the time of as many Right keys, %.2f x as many PgDn/PgUp\n", n, d, d / ms, d / ps
    printf "undo time, %d MiB file against %d MiB: %.2f\n", 16 * small, small, ld / d
}'
