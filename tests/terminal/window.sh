# Terminal tests of the whole window: a taller terminal shows more data rows, a wider one
# keeps the 80 columns at the left, and resizes while a box, the help or a prompt is open move
# them to the middle (or the last row) of the new size; back at 80x25 the screen is exact.

# A file whose rows tell where they are: 4 KiB, byte i = (i / 16 + i) & 255.
window_data() {
    python3 -c 'import sys; sys.stdout.buffer.write(bytes((i // 16 + i) & 255 for i in range(4096)))' > "$KT_DIR/$1"
}

# The hardware cursor as "ROW COL".
window_cursor() { kt_tmux display-message -p -t kt '#{cursor_y} #{cursor_x}'; }
window_cursor_is() { [ "$(window_cursor)" = "$1 $2" ]; }
wait_window_cursor() {
    kt_poll "$KT_TIMEOUT" window_cursor_is "$1" "$2" && return 0
    fail "$3: the cursor is at $(window_cursor), expected $1 $2"
    kt_show_screen
    return 1
}

# True when no row of the screen has a character past column 80.
window_within_80() {
    screen | python3 -c 'import sys; sys.exit(any(len(l.rstrip("\n").rstrip()) > 80 for l in sys.stdin))'
}

# Resizes the pane (the tmux window) to COLS x ROWS.
window_resize() {
    kt_tmux resize-window -t kt -x "$1" -y "$2"
}

# 132x50: 44 data rows between the header and the mode line, the status line on the last row,
# nothing past column 80; PgDn moves by 44 rows, the help stands 12 rows down.
test_window_tall_and_wide() {
    KT_COLS=132
    KT_ROWS=50
    scratch
    window_data w.bin
    start w.bin
    wait_line 4 "  0000000   00 01 02" || return
    expect_line 3 "  Адpес ш    0  1  2"
    expect_line 47 "  00002B0   DB DC DD"
    expect_line 48 "Вставка"
    expect_line 49 " Блок:  адрес > 0000000  длина > 0000000   Карман: <>"
    wait_window_cursor 4 12 "start" || return
    window_within_80 || fail "a row reaches past column 80"
    send PageDown
    wait_line 4 "  00002C0   EC ED EE" || return
    send End
    wait_window_cursor 47 58 "at the end of the screen" || return
    send F1
    wait_line 12 "╔Помощь" || return
    expect_line 36 "╚════"
    expect_line 49 " Блок:"
    send Space
    wait_gone "Помощь" || return
    wait_window_cursor 47 58 "after the help" || return
    send Escape
    wait_for "Вы хотите выйти" || return
    expect_line 21 "Вы хотите выйти"
    send Enter
    stop 0
}

# A question box and the help open while the terminal grows and shrinks: each moves to the
# middle of the new size over the screen drawn at that size; after them, back at 80x25, the
# screen is exactly what it was.
test_window_resize_during_dialogs() {
    scratch
    window_data w.bin
    start w.bin
    wait_line 4 "  0000000   00 01 02" || return
    send Down Right
    wait_window_cursor 5 13 "before" || return
    local before=$KT_DIR/.before
    snapshot "$before"

    send Escape
    wait_line 8 "╔Выход из pедактоpа" || return
    window_resize 100 40
    wait_line 15 "╔Выход из pедактоpа" || return
    expect_line 17 "из pедактоpа?"
    expect_line 37 "  0000210   31 32 33"
    expect_line 38 "Вставка"
    expect_line 39 " Блок:"
    window_within_80 || fail "a row reaches past column 80 at 100x40"
    window_resize 80 25
    wait_line 8 "╔Выход из pедактоpа" || return
    # No: the box goes, what it covered comes back.
    send Tab Enter
    wait_gone "Выход из pедактоpа" || return
    wait_screen "$before" || return
    wait_window_cursor 5 13 "after the question" || return

    send F1
    wait_line 0 "╔Помощь" || return
    window_resize 80 50
    wait_line 12 "╔Помощь" || return
    expect_line 49 " Блок:"
    expect_line 4 "  0000000   00 01 02"
    send PageDown
    wait_for "Поиск и сравнение" || return
    window_resize 80 25
    wait_line 0 "╔Помощь" || return
    send Space
    wait_gone "Помощь" || return
    wait_screen "$before" || return
    wait_window_cursor 5 13 "after the help" || return
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

# A prompt on the status line follows the last row through a resize and still takes the
# address; the jump puts the line on the middle data row of the new screen (row 16 of 34).
test_window_prompt_through_a_resize() {
    scratch
    window_data w.bin
    start w.bin
    wait_line 4 "  0000000   00 01 02" || return
    send M-g
    wait_line 24 "Введите адpес:" || return
    send_text "8"
    window_resize 80 40
    wait_line 39 "Введите адpес: 8" || return
    expect_line 38 "Вставка"
    send_text "00"
    send Enter
    wait_line 39 " Блок:" || return
    wait_line 20 "  0000800   80 81 82" || return
    wait_window_cursor 20 12 "after the jump" || return
    # Shrinking keeps the cursor's line on the screen.
    window_resize 80 25
    wait_line 24 " Блок:" || return
    wait_window_cursor 20 12 "after shrinking" || return
    expect_line 20 "  0000800   80 81 82"
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

# --size: a bad size, or one without --keys, stops the run with status 2 and says why; a good
# one gives a dump of that size.
test_window_size_option() {
    scratch
    printf 'ABCD' > "$KT_DIR/a.bin"
    local args out status
    for args in "--size 80x40 a.bin" "--keys - --size 79x25 a.bin" "--keys - --size 80x23 a.bin" \
        "--keys - --size 80x513 a.bin" "--keys - --size 80 a.bin" "--keys - --size=80x25x2 a.bin"; do
        # shellcheck disable=SC2086
        out=$(cd "$KT_DIR" && "$KIV" $args 2>&1 </dev/null)
        status=$?
        [ "$status" = 2 ] || fail "$args: exit status $status, expected 2"
        case "$out" in
            *"needs --keys"* | *"bad --size"*) ;;
            *) fail "$args: no clear message: $out" ;;
        esac
    done
    out=$(cd "$KT_DIR" && printf 'Size:100x30 Right' | "$KIV" --keys - --size 132x50 --dump - a.bin 2>&1)
    status=$?
    [ "$status" = 0 ] || fail "a size change in a script: exit status $status"
    [ "$(printf '%s\n' "$out" | wc -l)" = 31 ] || fail "the dump of 100x30 has not 30 rows and the cursor line"
    printf '%s\n' "$out" | sed -n 30p | grep -q "^ Блок:" || fail "the status line is not on the last row"
    [ "$(printf '%s\n' "$out" | sed -n 1p | wc -m)" = 101 ] || fail "a dump row is not 100 characters wide"
}
