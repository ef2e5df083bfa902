# Ctrl-Z and Ctrl-Y from a real terminal reach the editor as keys (no suspend, no delayed
# suspend): a typed byte is undone and redone, and undoing it again leaves without the save
# question.

test_undo_redo_keys() {
    scratch
    printf 'AAAA' > "$KT_DIR/a.bin"
    start a.bin
    wait_for "41 41 41 41" || return
    send_text "42"
    wait_for "42 41 41 41" || return
    send C-z
    wait_for "41 41 41 41" || return
    send C-y
    wait_for "42 41 41 41" || return
    send C-z
    wait_for "41 41 41 41" || return
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
    [ "$(cat "$KT_DIR/a.bin" 2>/dev/null)" = AAAA ] || fail "the file was changed"
}

test_undo_takes_back_one_typed_byte_whatever_its_digits() {
    # "AF" over 4F (the F keeps its nibble), back by Alt-G, "A0" (the A keeps its nibble):
    # two bytes typed, two steps.
    scratch
    printf 'ABCO' > "$KT_DIR/a.bin"
    start a.bin
    wait_for "41 42 43 4F" || return
    send Right Right Right Right Right Right
    send_text "AF"
    wait_for "41 42 43 AF" || return
    send M-g
    wait_for "Введите адpес:" || return
    send_text "3"
    send Enter
    wait_gone "Введите адpес:" || return
    send_text "A0"
    wait_for "41 42 43 A0" || return
    send C-z
    wait_for "41 42 43 AF" || return
    send C-z
    wait_for "41 42 43 4F" || return
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}
