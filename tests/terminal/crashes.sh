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

# The editor on a.bin, with decimal addresses (as Alt-G takes them then).
cr_start_a() {
    start a.bin
    wait_for "Файл=" || return 1
    send C-n
}

# Alt-G to a decimal address.
cr_go_to() {
    send M-g
    wait_for "Введите адpес" 3 || return 1
    send_text "$1"
    send Enter
}

test_crashes_a_kill_at_a_random_moment_loses_nothing_older_than_the_last_pause() {
    scratch
    local round seed k sure kill_after step address value
    for round in 1 2; do
        seed=$((RANDOM + round))
        cr_model "$seed"
        cp "$KT_DIR/a.bin" "$KT_DIR/before.bin"
        cr_start_a || return
        # The steps: a pause after the fourth (the journal follows it), the kill after a
        # random later one, a random moment after its keys.
        kill_after=$((5 + RANDOM % 6))
        sure=4
        k=0
        while read -r address value; do
            cr_go_to "$address" || return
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

# The same with the other writing paths mixed in: Ctrl-S saves between the typed bytes (the
# ".bak" the version of the load), an Alt-W of a block to out.bin, and Alt-L to a second
# file b.bin (the first saved on leaving it), whose bytes are typed too. The kill comes at a
# random step of either file. mx_model SEED writes steps.txt: "t ADDRESS HEXBYTE" (typed),
# "s" (Ctrl-S), "w ADDRESS LENGTH" (the block to out.bin), "l" (Alt-L b.bin), "p" (a pause
# long enough for the journal).
mx_model() {
    python3 - "$KT_DIR" "$1" <<'PY'
import os, random, sys
folder, seed = sys.argv[1], int(sys.argv[2])
random.seed(seed)
sizes = {"a.bin": 3 * 1048576, "b.bin": 1048576}
for name, size in sizes.items():
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        open(path, "wb").write(random.randbytes(size))
steps = []
for i in range(6):
    steps.append("t %d %02x" % (random.randrange(sizes["a.bin"]), random.randrange(256)))
    if random.random() < 0.4:
        steps.append("s")
    if i == 2:
        steps.append("w %d %d" % (random.randrange(sizes["a.bin"] - 70000), random.randrange(1, 70000)))
steps.insert(random.randrange(1, len(steps)), "p")
steps.append("l")
for i in range(4):
    steps.append("t %d %02x" % (random.randrange(sizes["b.bin"]), random.randrange(256)))
steps.insert(len(steps) - random.randrange(1, 4), "p")
open(os.path.join(folder, "steps.txt"), "w").write("\n".join(steps) + "\n")
PY
}

# mx_check SENT: the steps up to SENT were sent before the kill. a.bin (and its ".bak", and
# out.bin) and b.bin are checked against the model: a file the next start saved is the content
# after k steps of its own for a k no older than its last pause; a file left saved is the
# content at its last save; out.bin is absent or the block at its step.
mx_check() {
    python3 - "$KT_DIR" "$1" <<'PY'
import os, sys
folder, sent = sys.argv[1], int(sys.argv[2])
read = lambda name: open(os.path.join(folder, name), "rb").read()
steps = [line.split() for line in open(os.path.join(folder, "steps.txt"))][:sent]
state = {"a.bin": bytearray(read("a.before")), "b.bin": bytearray(read("b.before"))}
current = "a.bin"
# The contents of each file a next start may find: from its last pause or save on.
allowed = {"a.bin": [bytes(state["a.bin"])], "b.bin": [bytes(state["b.bin"])]}
saved = {"a.bin": False, "b.bin": False}
block = None
for step in steps:
    kind = step[0]
    if kind == "t":
        state[current][int(step[1])] = int(step[2], 16)
        allowed[current].append(bytes(state[current]))
    elif kind in ("p", "s"):
        allowed[current] = [bytes(state[current])]
        saved[current] = saved[current] or kind == "s"
    elif kind == "w":
        at, n = int(step[1]), int(step[2])
        block = bytes(state[current][at:at + n])
    elif kind == "l":
        allowed[current] = [bytes(state[current])]
        saved[current] = True
        current = "b.bin"
bad = []
for name in ("a.bin", "b.bin"):
    if read(name) not in allowed[name]:
        bad.append("%s is no content after its last pause (%d steps sent)" % (name, sent))
    bak = name[:-4] + ".bak"
    if os.path.exists(os.path.join(folder, bak)) and read(bak) != read(name[0] + ".before"):
        bad.append(bak + " is not the version of the load")
if os.path.exists(os.path.join(folder, "out.bin")) and (block is None or read("out.bin") != block):
    bad.append("out.bin is not the block")
print("; ".join(bad) if bad else "ok")
sys.exit(1 if bad else 0)
PY
}

# The next start on NAME: the journal restored when one is offered, then saved on leaving.
mx_next_start() {
    start "$1"
    kt_poll "$KT_TIMEOUT" mx_started || { fail "the editor did not start on $1"; kt_show_screen; return 1; }
    if kt_screen_has "Восстановить"; then
        send Enter
        wait_for "Файл=" || return 1
    fi
    send Escape
    kt_poll 3 mx_leaving
    if kt_screen_has "Файл был изменен" || kt_screen_has "Вы хотите выйти"; then
        send Enter  # saved, or left unchanged
    fi
    stop 0
}
mx_saved() { kt_screen_has "Файл записан" || kt_screen_has "записывать нечего"; }
mx_on_second() { screen | grep -q "Файл=.*b\.bin"; }
mx_started() { kt_screen_has "Восстановить" || kt_screen_has "Файл="; }
mx_leaving() {
    kt_screen_has "Файл был изменен" || kt_screen_has "Вы хотите выйти" || kt_screen_has "kiv-exit="
}

test_crashes_saves_blocks_and_a_second_file_mixed_in() {
    scratch
    local round seed sent kill_after kind address value current
    for round in 1 2; do
        seed=$((RANDOM + round))
        mx_model "$seed"
        cp "$KT_DIR/a.bin" "$KT_DIR/a.before"
        cp "$KT_DIR/b.bin" "$KT_DIR/b.before"
        cr_start_a || return
        kill_after=$((3 + RANDOM % $(wc -l < "$KT_DIR/steps.txt")))
        sent=0
        current=a.bin
        while read -r kind address value; do
            case $kind in
                t)
                    cr_go_to "$address" || return
                    send_text "$value"
                    ;;
                s)
                    send C-s
                    # (Nothing to write when the bytes typed since were the same.)
                    kt_poll 5 mx_saved || { fail "round $round: Ctrl-S did not end"; kt_show_screen; return; }
                    ;;
                p) sleep 2.5 ;;
                w)
                    cr_go_to "$address" || return
                    send F3
                    send_text "$value"
                    send Enter
                    send F3
                    send M-w
                    wait_for "Вывод блока в файл" 3 || return
                    send_text "out.bin"
                    send Enter
                    ;;
                l)
                    send M-l
                    wait_for "Загpузка файла. Имя файла" 3 || return
                    send_text "b.bin"
                    send Enter
                    if kt_poll 3 kt_screen_has "Загрузка файла"; then
                        send Enter  # the first file saved
                    fi
                    kt_poll 5 mx_on_second || { fail "b.bin was not loaded"; kt_show_screen; return; }
                    send C-n
                    current=b.bin
                    ;;
            esac
            sent=$((sent + 1))
            if [ "$sent" -ge "$kill_after" ]; then
                sleep "0.$((RANDOM % 10))"
                break
            fi
        done < "$KT_DIR/steps.txt"
        signal_editor KILL || return
        kt_poll "$KT_TIMEOUT" kt_screen_has "kiv-exit=" || { fail "the editor did not end"; return; }
        kt_stop_server
        # The file that was open at the kill first: its journal's files are left until then.
        if [ "$current" = b.bin ]; then
            mx_next_start b.bin || return
            mx_next_start a.bin || return
        else
            mx_next_start a.bin || return
            mx_next_start b.bin || return
        fi
        got=$(mx_check "$sent") || { fail "round $round (seed $seed): $got"; return; }
        rm -f "$KT_DIR"/a.bin "$KT_DIR"/b.bin "$KT_DIR"/*.bak "$KT_DIR/out.bin"
    done
}
