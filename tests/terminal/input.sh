# Input as terminals send it: invalid bytes, each terminal's own bytes of a key, bracketed
# pastes (tmux paste-buffer -p), the SGR mouse reports, a window that grows right after the
# start.

# Sends bytes written with printf's escapes ("\e[<0;1;1M").
input_bytes() {
    local hex
    hex=$(printf '%b' "$1" | od -An -tx1 -v)
    # shellcheck disable=SC2086
    kt_tmux send-keys -t kt -H $hex
}

# A file of 4096 bytes: byte i is i & 255.
input_data() {
    python3 -c 'import sys; sys.stdout.buffer.write(bytes(i & 255 for i in range(4096)))' > "$KT_DIR/$1"
}

input_cursor_is() { [ "$(kt_tmux display-message -p -t kt '#{cursor_y} #{cursor_x}')" = "$1 $2" ]; }
input_wait_cursor() {
    kt_poll "$KT_TIMEOUT" input_cursor_is "$1" "$2" && return 0
    fail "$3: the cursor is at $(kt_tmux display-message -p -t kt '#{cursor_y} #{cursor_x}'), expected $1 $2"
    kt_show_screen
    return 1
}
input_shown_twice() { [ "$(screen | grep -cF -- "$1")" -ge 2 ]; }
input_mouse_flags() { kt_tmux display-message -p -t kt '#{mouse_standard_flag}#{mouse_sgr_flag}'; }
input_mouse_is() { [ "$(input_mouse_flags)" = "$1" ]; }
input_wait_mouse() {
    kt_poll 5 input_mouse_is "$1" && return 0
    fail "$2: the mouse modes are $(input_mouse_flags), expected $1"
    return 1
}

# A byte that is no UTF-8 is dropped at once: the digits typed after it, one at a time or in
# one read with it, all arrive.
test_input_invalid_byte() {
    start_changed || return
    [ "$(kt_tmux display-message -p -t kt '#{window_bell_flag}')" = 0 ] || fail "a bell at the start"
    input_bytes '\xe9'
    send_text 4
    send_text 3
    wait_for "BCAA" 3 || return
    [ "$(kt_tmux display-message -p -t kt '#{window_bell_flag}')" = 1 ] ||
        fail "no bell for the invalid byte"
    input_bytes '\xff7\x80' # a digit between two invalid bytes, in one read
    input_bytes '5'
    wait_for "BCuA" 3 || return
    send Escape
    wait_for "Изменения сохpанить" || return
    send Right Enter
    stop 0
}

# Ctrl-Z undoes with TERM=linux, whose terminfo calls ^Z the suspend key.
test_input_ctrl_z_linux() {
    KT_TERM=linux
    start_changed || return
    input_bytes '\x1a'
    wait_for "AAAA" 3 || return
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

# Alt with a Cyrillic letter as mlterm sends it (the bytes of Б as Latin-1 characters: Alt-,
# goes to the file's start) and as kitty sends Alt+р (ESC [ 1088 ; 3 u: Alt-H, the help).
test_input_alt_cyrillic() {
    scratch
    input_data data.bin
    start data.bin
    wait_for "Файл=" || return
    send PageDown
    wait_line 4 "0000130" || return
    input_bytes '\xc3\x90\xc2\xb1'
    wait_line 4 "0000000" 3 || return
    input_wait_cursor 4 12 "Alt+Б" || return
    expect_screen_has "Вставка" # no print question
    input_bytes '\e[1088;3u'
    wait_for "Помощь" 3 || return
    send Escape
    wait_gone "Помощь" || return
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

# A paste types its hex digits over the bytes and is one undo step; pasted into the search
# dialog it fills the pattern and searches nothing.
test_input_paste() {
    scratch
    printf 'ABCDEFGH' > "$KT_DIR/a.bin"
    start a.bin
    wait_for "Файл=" || return
    kt_tmux set-buffer -b kiv "30 31
32 33"
    kt_tmux paste-buffer -p -b kiv -t kt
    wait_for "0123EFGH" 3 || return
    input_wait_cursor 4 24 "after the paste" || return
    send C-z
    wait_for "ABCDEFGH" 3 || return
    input_wait_cursor 4 12 "after one undo" || return
    send F5
    wait_for "Поиск. Введите" || return
    kt_tmux set-buffer -b kiv "CD
Z"
    kt_tmux paste-buffer -p -b kiv -t kt
    wait_line 22 "Шестн-> [4344 " 3 || return
    sleep 0.3
    expect_screen_has "Поиск. Введите" # the line end started no search
    send Enter
    input_wait_cursor 4 18 "the search for the pasted pattern" || return
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

# The mouse: on while the editor runs (off while a shell runs and after it); a click puts the
# cursor on a byte, the wheel scrolls, a release or a right click does nothing; a click
# answers a question.
test_input_mouse() {
    scratch
    input_data data.bin
    start data.bin
    wait_for "Файл=" || return
    input_wait_mouse 11 "while the editor runs" || return
    input_bytes '\e[<0;22;7M\e[<0;22;7m' # row 6, column 21: byte 0x23, first digit
    input_wait_cursor 6 21 "a click on a hex pair" || return
    input_bytes '\e[<0;70;8M\e[<0;70;8m' # row 7, column 69: byte 0x37, character field
    input_wait_cursor 7 69 "a click on a character" || return
    input_bytes '\e[<2;30;9M\e[<2;30;9m\e[<35;30;9M'
    input_bytes '\e[<65;40;10M\e[<65;40;10M'
    wait_line 4 "0000060" 3 || return
    input_wait_cursor 7 69 "the wheel keeps the cursor's row" || return
    input_bytes '\e[<64;40;10M'
    wait_line 4 "0000030" 3 || return
    send M-d
    wait_for "введите exit" || return
    input_wait_mouse 00 "while the shell runs" || return
    send_text "exit"
    send Enter
    wait_for "Файл=" || return
    input_wait_mouse 11 "back from the shell" || return
    send Escape
    wait_for "Вы хотите выйти" || return
    input_bytes '\e[<0;44;12M\e[<0;44;12m' # "Нет"
    wait_gone "Вы хотите выйти" 3 || return
    send Escape
    wait_for "Вы хотите выйти" || return
    input_bytes '\e[<0;37;12M' # "Да"
    wait_for "kiv-exit=" || return
    input_wait_mouse 00 "after the exit"
    stop 0
}

# --no-mouse and KIV_MOUSE=0 leave the mouse to the terminal.
test_input_no_mouse() {
    local how
    for how in option env; do
        scratch
        printf 'ABCD' > "$KT_DIR/a.bin"
        if [ $how = option ]; then
            KT_ENV=()
            start --no-mouse a.bin
        else
            KT_ENV=(KIV_MOUSE=0)
            start a.bin
        fi
        wait_for "Файл=" || return
        input_wait_mouse 00 "$how" || return
        send Escape
        wait_for "Вы хотите выйти" || return
        send Enter
        stop 0
    done
}

# The mouse mode and the paste brackets are given back on a deadly signal too.
test_input_modes_off_at_signal() {
    start_changed || return
    input_wait_mouse 11 "while the editor runs" || return
    signal_editor TERM
    wait_for "kiv-exit=" || return
    input_wait_mouse 00 "after SIGTERM"
    stop 143
}

# The paste brackets are off while the Alt-D shell runs and after a deadly signal: what is
# pasted then reaches the program as plain text (cat -v would show the brackets as ^[[200~).
test_input_paste_brackets_off() {
    scratch
    printf '#!/bin/sh\necho shell-start\ncat -v\necho shell-end\n' > "$KT_DIR/sh"
    chmod +x "$KT_DIR/sh"
    printf 'AAAA' > "$KT_DIR/a.bin"
    KT_ENV=("SHELL=$KT_DIR/sh")
    start a.bin
    wait_for "Файл=" || return
    send M-d
    wait_for "shell-start" || return
    kt_tmux set-buffer -b kiv "in-the-shell"
    kt_tmux paste-buffer -p -b kiv -t kt
    send Enter
    kt_poll 5 input_shown_twice "in-the-shell" || { fail "the paste did not reach the shell"; kt_show_screen; }
    screen | grep -qF "[200~" && fail "the paste brackets were on while the shell ran"
    send C-d
    wait_for "Файл=" || return
    # Back in the editor they are on again: a paste is one paste, not keys.
    kt_tmux set-buffer -b kiv "42"
    kt_tmux paste-buffer -p -b kiv -t kt
    wait_for "BAAA" 3 || return
    signal_editor TERM
    wait_for "kiv-exit=" || return
    send_text "cat -v"
    send Enter
    kt_tmux set-buffer -b kiv "after-the-editor"
    kt_tmux paste-buffer -p -b kiv -t kt
    send Enter
    kt_poll 5 input_shown_twice "after-the-editor" || { fail "the paste did not reach cat"; kt_show_screen; }
    screen | grep -qF "[200~" && fail "the paste brackets were left on after SIGTERM"
    send C-d
    stop 143
}

# A window that grows from 58x15 right after the start (as kitty and qterminal open) shows
# the same screen, a dialog included, as one started at 80x25.
test_input_resize_from_small() {
    scratch
    input_data data.bin
    start data.bin
    wait_for "Файл=" || return
    send M-g
    wait_for "Введите адpес" || return
    local want=$KT_DIR/.want
    snapshot "$want"
    send Escape Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0

    KT_COLS=58 KT_ROWS=15
    start data.bin
    kt_poll 5 kt_screen_has "58x15" || { fail "no notice at 58x15"; kt_show_screen; return; }
    kt_tmux resize-window -t kt -x 80 -y 25
    wait_for "Файл=" || return
    send M-g
    wait_for "Введите адpес" || return
    wait_screen "$want" || return
    send Escape Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

# At 80x24 the title row is left out: a click lands on the screen row the terminal row shows.
test_input_click_at_24_rows() {
    KT_ROWS=24
    scratch
    input_data data.bin
    start data.bin
    wait_for "Файл=" || return
    input_bytes '\e[<0;22;7M\e[<0;22;7m' # terminal row 6 is screen row 7: byte 0x33
    input_wait_cursor 6 21 "a click at 80x24" || return
    input_bytes '\e[<0;63;4M' # terminal row 3, column 62: screen row 4, byte 0 as a character
    input_wait_cursor 3 62 "a click on the first data row" || return
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

# The line a save without leaving leaves on show goes at the next input, which acts: a click
# after Ctrl-S puts the cursor on its byte, a paste after Alt-S types over the bytes there.
test_input_after_save_line() {
    scratch
    printf 'ABCDEFGHIJKLMNOP' > "$KT_DIR/a.bin"
    start a.bin
    wait_for "Файл=" || return
    send_text "61"
    send C-s
    wait_for "Файл записан:" || return
    input_bytes '\e[<0;25;5M\e[<0;25;5m' # row 4, column 24: byte 4, first digit
    input_wait_cursor 4 24 "a click after Ctrl-S" || return
    send_text "65"
    send M-s
    wait_for "Файл записан:" || return
    kt_tmux set-buffer -b kiv "78 79"
    kt_tmux paste-buffer -p -b kiv -t kt
    wait_for "aBCDexyHIJKLMNOP" 3 || return
    input_wait_cursor 4 33 "after the paste" || return
    send Escape
    wait_for "Файл был изменен" || return
    send Enter
    stop 0
    [ "$(cat "$KT_DIR/a.bin")" = aBCDexyHIJKLMNOP ] || fail "saved: $(cat "$KT_DIR/a.bin")"
    [ "$(cat "$KT_DIR/a.bak")" = ABCDEFGHIJKLMNOP ] || fail "the .bak: $(cat "$KT_DIR/a.bak")"
}
