# Crashes at random moments of real editing: the editor on a file of a few MB, driven with
# real key sequences (Alt-G to a random address, two hex digits over the byte there), killed
# with kill -9 at a random moment; the next start restores the journal and saves. A Python
# model knows the content after every step: the saved file must be the content of one of
# them, no older than the last step followed by a pause long enough for the journal (a
# moment after the last key; 2.5 s here).

# The file, the steps and the model's contents: cr_model SEED writes steps.txt (one
# "ADDRESS HEXBYTE" a line) and checks later with cr_check.
cr_model() {
    python3 - "$KT_DIR" "$1" <<'PY'
import os, random, sys
folder, seed = sys.argv[1], int(sys.argv[2])
random.seed(seed)
size = 3 * 1048576
path = os.path.join(folder, "a.bin")
if not os.path.exists(path):
    open(path, "wb").write(random.randbytes(size))
with open(os.path.join(folder, "steps.txt"), "w") as out:
    for _ in range(10):
        out.write("%d %02x\n" % (random.randrange(size), random.randrange(256)))
PY
}

# cr_check SENT SURE: the saved a.bin must be the content before the run with the first k
# steps applied, for some k between SURE and SENT.
cr_check() {
    python3 - "$KT_DIR" "$1" "$2" <<'PY'
import os, sys
folder, sent, sure = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
before = bytearray(open(os.path.join(folder, "before.bin"), "rb").read())
saved = open(os.path.join(folder, "a.bin"), "rb").read()
steps = [line.split() for line in open(os.path.join(folder, "steps.txt"))]
state = before
for k in range(sent + 1):
    if k > 0:
        address, value = int(steps[k - 1][0]), int(steps[k - 1][1], 16)
        state[address] = value
    if k >= sure and bytes(state) == saved:
        print(k)
        sys.exit(0)
print("none")
sys.exit(1)
PY
}

test_crashes_a_kill_at_a_random_moment_loses_nothing_older_than_the_last_pause() {
    scratch
    local round seed k sure kill_after step address value
    for round in 1 2; do
        seed=$((RANDOM + round))
        cr_model "$seed"
        cp "$KT_DIR/a.bin" "$KT_DIR/before.bin"
        start a.bin
        wait_for "Файл=" || return
        send C-n  # decimal addresses, as Alt-G takes them then
        # The steps: a pause after the fourth (the journal follows it), the kill after a
        # random later one, a random moment after its keys.
        kill_after=$((5 + RANDOM % 6))
        sure=4
        k=0
        while read -r address value; do
            send M-g
            wait_for "Введите адpес" 3 || return
            send_text "$address"
            send Enter
            send_text "$value"
            k=$((k + 1))
            if [ "$k" = 4 ]; then
                sleep 2.5
            fi
            if [ "$k" = "$kill_after" ]; then
                sleep "0.$((RANDOM % 10))"
                break
            fi
        done < "$KT_DIR/steps.txt"
        signal_editor KILL || return
        kt_poll "$KT_TIMEOUT" kt_screen_has "kiv-exit=" || { fail "the editor did not end"; return; }
        kt_stop_server
        # The next start: the journal restored, then saved on leaving.
        start a.bin
        wait_for "Восстановить" || return
        send Enter
        wait_for "Файл=" || return
        send Escape
        wait_for "Файл был изменен" || return
        send Enter
        stop 0
        kt_stop_server
        got=$(cr_check "$k" "$sure") || { fail "round $round: the saved file is no content the edits had (steps $sure to $k)"; return; }
        rm -f "$KT_DIR/a.bak"
    done
}
