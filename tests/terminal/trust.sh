# A name swapped for a link while the file is open, with the real keys of a terminal: the save
# says so, Esc keeps everything, and " Да " replaces the name itself, never writing the file
# the link leads to.

test_trust_a_name_swapped_for_a_link_is_replaced_not_followed() {
    start_changed || return
    printf 'victim content' > "$KT_DIR/victim"
    # Another program turns the name into a link to another file while the editor runs.
    mv "$KT_DIR/a.bin" "$KT_DIR/a.old"
    ln -s "$KT_DIR/victim" "$KT_DIR/a.bin"
    send Escape
    wait_for "Изменения сохpанить ?" || return
    send Enter
    wait_for "Файл подменён !" || return
    expect_screen_has "Заменить его новым ?"
    send Escape  # declined: the file stays open, nothing written
    wait_gone "Файл подменён !" || return
    [ "$(readlink "$KT_DIR/a.bin")" = "$KT_DIR/victim" ] || fail "declined: the link was touched"
    send Escape
    wait_for "Изменения сохpанить ?" || return
    send Enter
    wait_for "Файл подменён !" || return
    send Left
    send Enter
    stop 0
    [ "$(cat "$KT_DIR/victim")" = "victim content" ] || fail "written through the link"
    [ -L "$KT_DIR/a.bin" ] && fail "the name is still the link"
    [ "$(cat "$KT_DIR/a.bin" 2>/dev/null)" = BAAA ] || fail "the name does not hold the content"
    [ "$(cat "$KT_DIR/a.old")" = AAAA ] || fail "the file loaded changed"
}
