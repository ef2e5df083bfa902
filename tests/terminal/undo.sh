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
