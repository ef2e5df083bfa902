#!/usr/bin/env bash
# Scaling: what one command costs with 1,000, 10,000 and 100,000 pieces, and a search over
# holes, as ratios in one run.
#   pieces   a 16 MiB file of random bytes cut into N pieces by N/2 one-byte insertions at random
#            addresses of its middle half (Alt-G, Alt-I), so that the pages the cursor commands
#            read (Alt-G into the first quarter, the ends) hold as few pieces whatever N is, and
#            only the length of the list could make them cost more; the search, the save and the
#            replace-all go over every piece. After the pieces are made, Alt-D runs a shell,
#            which writes the journal; then every command is repeated in turn, each row ended by
#            another Alt-D. The shell notes the time (bash's EPOCHREALTIME), so a row's time is
#            that between two hand-overs, without the building of the pieces (which costs
#            seconds at 100,000 pieces and varies more than the rows). A row's cost is that time
#            less one hand-over, divided by the repeats. The ratio 100k/1k says whether the cost
#            grows with the pieces (1.00: not at all). Commands: a cursor key (Right: the key wait
#            with the journal written and nothing changed since), Alt-G to a random address,
#            Ctrl-End and Ctrl-Home in turn, a search to the end (F5, a pattern found nowhere),
#            a hand-over with nothing changed (Alt-D), a byte typed and the hand-over that
#            writes the journal after it (less a hand-over), a replace-all of the 1,600 matches
#            10 KiB apart (F7, " Все ") with its undo (Ctrl-Z; less the journal written after
#            it), and a save (Alt-S; last, since it leaves the content in one piece).
#   holes    F5 to a marker at the very end of a sparse file of 64 GiB, against the same search
#            in a 1 MiB file (skipped where the file system cannot hold the file); F8 over two
#            sparse files of 64 GiB that differ in their last byte, against F8 over two 1 MiB
#            files of zeros that differ likewise; Del of a 1 GiB block of holes (F3, Ctrl-End, F3,
#            Del, Enter: the whole of a sparse file of 1 GiB), against `cp` of a 1 MiB file.
# Times are wall clock, medians of RUNS runs (5), with the range (lowest-highest) beside.
# Usage: bench/scale.sh            KIV=path overrides the binary (default build/kiv); SIZES="1000
#                                   10000" measures only those piece counts; HOLES=0 leaves out
#                                   the holes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
runs=${RUNS:-5}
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

# The shell that Alt-D runs: it notes the time.
cat > stamp.sh <<'SH'
#!/usr/bin/env bash
printf '%s\n' "$EPOCHREALTIME" >> "$STAMPS"
SH
chmod +x stamp.sh

# The scripts: the pieces, then each row's command repeated, a hand-over after each row (and
# after each repeat of the rows that time one hand-over each), and rows.txt naming the rows:
# "name repeats own" (own 1: every repeat ends with its hand-over).
python3 - "$size" "$pattern" <<'PY'
import random, sys
size, pattern = int(sys.argv[1]), sys.argv[2]
random.seed(28)
rows = [  # name, repeats, keys of one repeat (None: Alt-G to a random address), own hand-over
    ("key", 20000, "Right", False),
    ("alt-g", 20000, None, False),
    ("end", 10000, "Ctrl-End Ctrl-Home", False),
    ("search", 5, 'F5 "%s" Enter Ctrl-Home' % pattern, False),
    ("hand-over", 20, "", True),
    ("journal", 20, '"%s" Left', True),
    ("replace", 3, 'Ctrl-Home F7 "QZQZ" Enter "QZQZQ" Enter Right Enter Down Ctrl-Z', False),
    ("save", 1, '"5a" Left Alt-S', False),
]
for n in (1000, 10000, 100000):
    keys = ["Ctrl-N"]
    for _ in range(n // 2):
        keys.append('Alt-G "%d" Enter Alt-I "1" Enter' % random.randrange(size // 4, 3 * size // 4))
    keys.append("Ctrl-Home Alt-D")
    for name, count, body, own in rows:
        for i in range(count):
            if body is None:
                keys.append('Alt-G "%d" Enter' % random.randrange(0, size // 4))
            elif name == "journal":
                keys.append(body % ("5a" if i % 2 == 0 else "a5") + " Alt-D")
            elif own:
                keys.append("Alt-D")
            else:
                keys.append(body)
        if not own:
            keys.append("Alt-D")
    open("rows-%d.keys" % n, "w").write(" ".join(keys) + " Esc Enter\n")
open("rows.txt", "w").write("".join("%s %d %d\n" % (r[0], r[1], 1 if r[3] else 0) for r in rows))
PY

# RUNS runs of each script; stamps-N.R holds the times the shell noted in run R.
for n in ${SIZES:-1000 10000 100000}; do
    for ((i = 0; i < runs; i++)); do
        cp base.bin work.bin
        rm -f ./*.bak '$$KV'* ./*.kiv-* 2>/dev/null || true
        STAMPS=$work/stamps-$n.$i SHELL=$work/stamp.sh "$kiv" --keys "rows-$n.keys" work.bin \
            >/dev/null 2>&1 </dev/null || true
    done
done

# A row's cost in each run: its time less one hand-over (less the journal written after a
# change for the replace-all, which leaves the content changed), divided by the repeats; the
# rows that time each hand-over take the median of their repeats. Then the median and the
# range (lowest-highest) of the runs.
python3 - "$runs" ${SIZES:-1000 10000 100000} <<'PY'
import statistics, sys
runs, sizes = int(sys.argv[1]), [int(a) for a in sys.argv[2:]]
rows = [line.split() for line in open("rows.txt")]
def costs(n, i):
    t = [float(x) for x in open("stamps-%d.%d" % (n, i))]
    out, at = {}, 0
    for name, count, own in rows:
        if own == "1":
            out[name] = statistics.median(t[at + k + 1] - t[at + k] for k in range(int(count)))
            at += int(count)
        else:
            out[name] = t[at + 1] - t[at]
            at += 1
    raw_journal = out["journal"]
    for name, count, own in rows:
        if own == "0":
            less = raw_journal if name == "replace" else out["hand-over"]
            out[name] = max(0.0, out[name] - less) / int(count)
    out["journal"] = max(0.0, raw_journal - out["hand-over"])
    return out
table = {n: [costs(n, i) for i in range(runs)] for n in sizes}
print("| command   | repeats | " + " | ".join("%dk pieces ms" % (n // 1000) for n in sizes) +
      " | %dk / %dk |" % (sizes[-1] // 1000, sizes[0] // 1000))
print("|-----------|---------|" + "|".join("-" * 14 for _ in sizes) + "|-----------|")
for name, count, own in rows:
    cells, meds = [], []
    for n in sizes:
        v = sorted(r[name] * 1000 for r in table[n])
        meds.append(statistics.median(v))
        cells.append("%.4f (%.4f-%.4f)" % (meds[-1], v[0], v[-1]))
    ratio = "%.2f" % (meds[-1] / meds[0]) if meds[0] > 0 else "-"
    print("| %-9s | %7s | %s | %s |" % (name, count, " | ".join(cells), ratio))
PY

# Holes: a search to a marker at the end of 64 GiB of holes.
echo
if [ "${HOLES:-1}" = 0 ]; then
    echo "holes: left out (HOLES=0)"
elif truncate -s 64G holes.bin 2>/dev/null; then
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
