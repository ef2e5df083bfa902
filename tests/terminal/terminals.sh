# Every terminal and every size: the keys as each terminal type sends them, byte for byte; a
# whole edit in an 80x24 window; a window too small for the screen left with Esc, Alt-X and
# Ctrl-C; a terminal that cannot place the cursor refused.

# Sends a key as the bytes a terminal sends for it, written with printf's escapes ("\e[28~").
send_bytes() {
    local hex
    hex=$(printf '%b' "$1" | od -An -tx1 -v)
    # shellcheck disable=SC2086
    kt_tmux send-keys -t kt -H $hex
}

# A file of 4096 bytes, letters, with NEEDLE at 0x100, 0x200 and 0x300.
terminals_data() {
    python3 - "$KT_DIR/$1" <<'EOF'
import sys
data = bytearray(b"abcdefghijklmnop" * 256)
for at in (0x100, 0x200, 0x300):
    data[at:at + 6] = b"NEEDLE"
open(sys.argv[1], "wb").write(data)
EOF
}

# The hardware cursor as "ROW COL", and its row on the terminal.
terminals_cursor() { kt_tmux display-message -p -t kt '#{cursor_y} #{cursor_x}'; }
terminals_cursor_col_is() { [ "$(terminals_cursor | cut -d' ' -f2)" = "$1" ]; }
terminals_cursor_is() { [ "$(terminals_cursor)" = "$1 $2" ]; }
wait_cursor_at() {
    kt_poll "$KT_TIMEOUT" terminals_cursor_is "$1" "$2" && return 0
    fail "$3: the cursor is at $(terminals_cursor), expected $1 $2"
    kt_show_screen
    return 1
}
wait_cursor_col() {
    kt_poll "$KT_TIMEOUT" terminals_cursor_col_is "$1" && return 0
    fail "$2: the cursor is at $(terminals_cursor), expected column $1"
    kt_show_screen
    return 1
}

# The keys of one terminal type, sent as that terminal sends them (set by terminals_keys_of):
# F (F1..F10), SF (Shift-F1..Shift-F10), CTRL_HOME and CTRL_END (empty where the terminal
# sends Home and End for them), SHIFT_F5_TOO (a second Shift-F5), BACK_TAB.
terminals_keys_of() {
    local tilde_shift=('\e[23~' '\e[24~' '\e[25~' '\e[26~' '\e[28~' '\e[29~' '\e[31~' '\e[32~' '\e[33~' '\e[34~')
    local tilde_f=('\e[11~' '\e[12~' '\e[13~' '\e[14~' '\e[15~' '\e[17~' '\e[18~' '\e[19~' '\e[20~' '\e[21~')
    local ss3_f=('\eOP' '\eOQ' '\eOR' '\eOS' '\e[15~' '\e[17~' '\e[18~' '\e[19~' '\e[20~' '\e[21~')
    CTRL_HOME=""
    CTRL_END=""
    SHIFT_F5_TOO=""
    BACK_TAB='\e[Z'
    case $1 in
        linux)
            F=('\e[[A' '\e[[B' '\e[[C' '\e[[D' '\e[[E' '\e[17~' '\e[18~' '\e[19~' '\e[20~' '\e[21~')
            SF=("${tilde_shift[@]}")
            SHIFT_F5_TOO='\e[31~'  # Debian's console keymap
            ;;
        rxvt-unicode)
            F=("${tilde_f[@]}")
            SF=("${tilde_shift[@]}")
            CTRL_HOME='\e[7^'
            CTRL_END='\e[8^'
            ;;
        xterm | xterm-256color | st-256color)
            F=("${ss3_f[@]}")
            SF=('\e[1;2P' '\e[1;2Q' '\e[1;2R' '\e[1;2S' '\e[15;2~' '\e[17;2~' '\e[18;2~' '\e[19;2~' '\e[20;2~' '\e[21;2~')
            CTRL_HOME='\e[1;5H'
            CTRL_END='\e[1;5F'
            ;;
        putty)
            F=("${tilde_f[@]}")
            SF=("${tilde_shift[@]}")
            ;;
        vt220)
            F=("${ss3_f[@]}")
            SF=("${tilde_shift[@]}")
            ;;
    esac
}

# One session on a terminal type: every key the editor binds, as that terminal sends it.
terminals_session() {
    local term=$1 key
    KT_TERM=$term
    KT_NAME="test_terminals_keys ($term)"
    terminals_keys_of "$term"
    scratch
    terminals_data find.bin
    cp "$KT_DIR/find.bin" "$KT_DIR/original.bin"
    start find.bin
    wait_for "  0000000   61 62 63" || return

    # F1: the help.
    send_bytes "${F[0]}"
    wait_for "Нажмите любую клавишу." || { fail "F1 did not open the help"; return; }
    send q
    wait_gone "Нажмите любую клавишу." || return

    # F2 into the character field; there the keys that mean nothing to the editor (F10,
    # the Shift-F keys but Shift-F1 and Shift-F5) must not act, nor type anything; F2 back proves they
    # were read.
    send Down
    wait_cursor_at 5 12 "Down" || return
    send_bytes "${F[1]}"
    wait_cursor_col 62 "F2" || return
    local before=$KT_DIR/.before
    snapshot "$before"
    for key in "${F[9]}" "${SF[1]}" "${SF[2]}" "${SF[3]}" "${SF[5]}" "${SF[6]}" \
        "${SF[7]}" "${SF[8]}" "${SF[9]}"; do
        [ "$key" = "$SHIFT_F5_TOO" ] && continue
        send_bytes "$key"
    done
    send_bytes "${F[1]}"
    wait_cursor_col 12 "F2 after the unbound keys" || return
    send_bytes "${F[1]}"
    wait_screen "$before" || { fail "an unbound F or Shift-F key acted"; return; }
    send_bytes "${F[1]}"
    wait_cursor_col 12 "F2" || return
    # Shift-F1: the help, as F1 (for terminals that keep F1 for themselves); Esc closes it.
    snapshot "$KT_DIR/.before_help"
    send_bytes "${SF[0]}"
    wait_for "Помощь" || return
    send Escape
    wait_screen "$KT_DIR/.before_help" || { fail "the help of Shift-F1 did not close"; return; }

    # F3: the length prompt; Esc takes it back.
    send_bytes "${F[2]}"
    wait_for "Задайте блок клавишами движения" || { fail "F3 gave no prompt"; return; }
    send_bytes '\e'
    wait_gone "Задайте блок" || return

    # F5 finds the first NEEDLE, Shift-F5 the second, Alt-N (as Esc n) the third, and the
    # other Shift-F5 of the Linux console (or Alt-N as 8-bit meta) the next: none is left.
    send_bytes "${F[4]}"
    wait_for "Поиск. Введите обpаз :" || { fail "F5 gave no search"; return; }
    send_text "NEEDLE"
    send Enter
    wait_line 13 "  0000100   4E 45 45 44" || { fail "F5 did not find"; return; }
    send_bytes "${SF[4]}"
    wait_line 13 "  0000200   4E 45 45 44" || { fail "Shift-F5 did not search again"; return; }
    send_bytes '\en'
    wait_line 13 "  0000300   4E 45 45 44" || { fail "Alt-N did not search again"; return; }
    send_bytes "${SHIFT_F5_TOO:-\\xc3\\xae}"
    wait_for "Образ не найден." || { fail "the second Shift-F5 or 8-bit Alt-N did not search"; return; }
    send Enter
    wait_gone "Образ не найден." || return

    # The file's end and start: Ctrl-End and Ctrl-Home where the terminal has them, and
    # everywhere Alt-> and Alt-<, as Esc and as 8-bit meta, with and without Shift.
    local ends=('\e>' '\e.' '\xc2\xbe') starts=('\e<' '\e,' '\xc2\xbc')
    [ -n "$CTRL_END" ] && ends+=("$CTRL_END") && starts+=("$CTRL_HOME")
    local i
    for i in "${!ends[@]}"; do
        send_bytes "${ends[$i]}"
        wait_line 22 "  0001000" || { fail "key $i did not go to the end"; return; }
        send_bytes "${starts[$i]}"
        wait_line 4 "  0000000   61 62 63" || { fail "key $i did not go to the start"; return; }
        wait_cursor_at 4 12 "start of the file" || return
    done

    # Alt-G as Esc g and as 8-bit meta (U+00E7).
    for key in '\eg' '\xc3\xa7'; do
        send_bytes "$key"
        wait_for "Введите адpес:" || { fail "Alt-G ($key) gave no prompt"; return; }
        send_bytes '\e'
        wait_gone "Введите адpес:" || return
    done

    # Esc, then Shift-Tab brings the highlight from " Нет " back to " Да ": Enter leaves.
    send_bytes '\e'
    wait_for "Вы хотите выйти" || return
    send Right
    send_bytes "$BACK_TAB"
    send Enter
    stop 0
    cmp -s "$KT_DIR/find.bin" "$KT_DIR/original.bin" || fail "the file was changed"
}

# The keys of seven terminal types, each in a pane of its own, side by side.
test_terminals_keys() {
    local terms=(linux rxvt-unicode xterm xterm-256color st-256color putty vt220)
    local term logs=() pids=() n=0
    local out
    out=$(mktemp -d)
    for term in "${terms[@]}"; do
        if ! infocmp "$term" >/dev/null 2>&1; then
            echo "test_terminals_keys: skipped $term, no terminfo entry (package ncurses-term)"
            continue
        fi
        (
            trap kt_finish EXIT
            KT_DIR=""
            terminals_session "$term"
            [ "$KT_FAILED" = 0 ]
        ) > "$out/$n" 2>&1 &
        pids+=($!)
        logs+=("$out/$n")
        n=$((n + 1))
    done
    local i
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || { cat "${logs[$i]}"; KT_FAILED=1; }
    done
    rm -rf "$out"
}

# A whole edit in an 80x24 window: the title row is left out, everything else shows, the help
# is readable from its top border, the file is saved.
test_terminals_edit_at_80x24() {
    KT_ROWS=24
    scratch
    terminals_data edit.bin
    start edit.bin
    wait_line 0 " Файл=" || return
    expect_line 2 "  Адpес ш    0  1  2"
    expect_line 3 "  0000000   61 62 63"
    expect_line 21 "  0000120"
    expect_line 22 "Вставка"
    expect_line 23 " Блок:  адрес > 0000000  длина > 0000000   Карман: <>"
    wait_cursor_at 3 12 "start" || return

    # Typing: two hex digits over the first byte.
    send_text "41"
    wait_line 3 "  0000000   41 62 63" || return
    wait_cursor_at 3 15 "after typing" || return

    # The search finds the first NEEDLE.
    send F5
    wait_for "Поиск. Введите обpаз :" || return
    send_text "NEEDLE"
    send Enter
    wait_line 12 "  0000100   4E 45 45 44" || return
    wait_cursor_at 12 12 "found" || return

    # The help, from its top border down to its last text row.
    send F1
    wait_line 0 "╔Помощь" || return
    expect_line 1 "Движение по файлу"
    expect_line 23 "Нажмите любую клавишу."
    send Space
    wait_line 0 " Файл=" || return
    wait_cursor_at 12 12 "after the help" || return

    # A message on the bottom row and the question box show; saving ends the run.
    send M-x
    wait_for "Изменения сохpанить ?" || return
    send Enter
    stop 0
    python3 - "$KT_DIR" <<'EOF' || fail "the saved file is not the edit"
import sys
folder = sys.argv[1]
data = bytearray(b"abcdefghijklmnop" * 256)
for at in (0x100, 0x200, 0x300):
    data[at:at + 6] = b"NEEDLE"
old = bytes(data)
data[0] = 0x41
sys.exit(open(folder + "/edit.bin", "rb").read() != bytes(data) or
         open(folder + "/edit.bak", "rb").read() != old)
EOF
}

# In an 80x20 window the notice says how to get out: Esc and Alt-X leave an unchanged file
# at once (status 0), Ctrl-C always (status 130).
test_terminals_too_small_leaves() {
    local key want
    for key in Escape M-x C-c; do
        want=0
        [ "$key" = C-c ] && want=130
        KT_ROWS=20
        scratch
        printf 'ABCD' > "$KT_DIR/a.bin"
        start a.bin
        wait_line 0 "Kiv: нужен экран 80x24, а сейчас 80x20." || return
        wait_line 1 "Выход: Esc, Alt-X или Ctrl-C." || return
        send "$key"
        stop "$want"
        [ "$(cat "$KT_DIR/a.bin")" = ABCD ] || fail "$key: the file was changed"
        ls "$KT_DIR" | grep -q kiv-recovery && fail "$key: a recovery file for an unchanged file"
        kt_finish
    done
}

# A changed file: Esc only rings the bell, Ctrl-C leaves and keeps the changes in a recovery
# file whose name is printed; the file itself stays as it was.
test_terminals_too_small_keeps_changes() {
    scratch
    printf 'ABCD' > "$KT_DIR/a.bin"
    start a.bin
    wait_for "  0000000   41 42 43 44" || return
    send_text "7"
    wait_for "  0000000   71 42 43 44" || return
    kt_tmux resize-window -t kt -x 80 -y 20
    wait_line 0 "Kiv: нужен экран 80x24, а сейчас 80x20." || return
    wait_line 1 "Файл изменен: Ctrl-C - выход" || return
    send Escape M-x
    sleep 0.3
    expect_line 1 "Файл изменен: Ctrl-C - выход"
    send C-c
    wait_for "kiv: unsaved changes kept in $KT_DIR/a.bin.kiv-recovery" || return
    stop 130
    [ "$(cat "$KT_DIR/a.bin")" = ABCD ] || fail "the file was changed"
    [ "$(cat "$KT_DIR/a.bin.kiv-recovery" 2>/dev/null)" = qBCD ] || fail "the recovery file lacks the change"
}

# A user's ESCDELAY is kept: with a second to spare, Esc and a late h are still Alt-H.
test_terminals_user_escdelay() {
    KT_ENV=(ESCDELAY=1500)
    start
    wait_for "(Alt-H=помощь)" || return
    send Escape
    sleep 0.4
    send h
    wait_for "Нажмите любую клавишу." || return
    send q
    wait_gone "Нажмите любую клавишу." || return
    send Escape
    wait_for "Вы хотите выйти" 5 || return
    send Enter
    stop 0
}

# A terminal that cannot place the cursor, or one terminfo does not know, is refused with one
# line and status 3; the terminal is left as it was.
test_terminals_refused() {
    local term
    for term in dumb no-such-terminal; do
        KT_ENV=(TERM=$term)
        start
        wait_for "kiv: " || return
        local message want
        message=$(screen | grep '^kiv: ')
        case $term in
            dumb) want="kiv: TERM=dumb cannot place the cursor; set TERM to the terminal's type" ;;
            *) want="kiv: TERM=$term is unknown here; set TERM to the terminal's type" ;;
        esac
        [ "$message" = "$want" ] || fail "message for $term: $message"
        stop 3
        kt_finish
    done
}

# Leaving gives the terminal its user's own cursor shape back (style 0), not a steady block.
test_terminals_cursor_shape_restored() {
    KT_TERM=xterm-256color
    start
    wait_for "(Alt-H=помощь)" || return
    kt_tmux pipe-pane -O -t kt "cat > '$KT_DIR/.output'"
    send M-l
    wait_for "Загpузка файла. Имя файла:" || return
    send Escape
    wait_gone "Загpузка файла. Имя файла:" || return
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
    python3 - "$KT_DIR/.output" <<'EOF2' || fail "the cursor style was not given back as style 0"
import re, sys
styles = re.findall(rb"\x1b\[(\d*) q", open(sys.argv[1], "rb").read())
sys.exit(not styles or styles[-1] not in (b"0", b"") or b"2" in styles)
EOF2
}
