# F7 in a real terminal: the two dialogs, the question at each match, the count on the bottom
# line, and the key pressed then acting at once.

test_replace_asks_and_counts() {
    scratch
    printf 'xxABxxABxxABxx' > "$KT_DIR/r.bin"
    start r.bin
    wait_for "0000000" 30 || return
    send F7
    wait_for "Поиск с заменой. Введите" || return
    send_text "AB"
    send Enter
    wait_for "Заменить на. Введите" || return
    send_text "XYZ"
    send Enter
    wait_for "Заменить?" || return
    expect_screen_has " Да     Нет     Все "
    send Enter
    wait_line 4 "  0000000   78 78 58 59 5A 78 78 41 42 " || return
    # " Нет " is reached with Left, " Все " with Right.
    send Left Enter
    wait_for "Заменить?" || return
    send Right Enter
    wait_line 24 "Заменено: 2" || return
    wait_line 4 "  0000000   78 78 58 59 5A 78 78 41 42 78 78 58 59 5A 78 78 " || return
    send End
    wait_gone "Заменено" || return
    expect_line 24 "Блок:"
    send M-x
    wait_for "Изменения сохpанить ?" || return
    send Enter
    stop 0
    printf 'xxXYZxxABxxXYZxx' > "$KT_DIR/expected.bin"
    cmp -s "$KT_DIR/expected.bin" "$KT_DIR/r.bin" || fail "the saved file differs from the model"
}

test_replace_all_over_sparse_matches_makes_every_one() {
    # Matches over 1 KiB apart: " Все " makes every replacement it counts, the last one too.
    scratch
    python3 -c "
d = bytearray(4096)
for at in (100, 1200, 2400):
    d[at:at + 2] = b'AB'
open('$KT_DIR/r.bin', 'wb').write(d)"
    start r.bin
    wait_for "0000000" 30 || return
    send F7
    wait_for "Поиск с заменой. Введите" || return
    send_text "AB"
    send Enter
    wait_for "Заменить на. Введите" || return
    send_text "XY"
    send Enter
    wait_for "Заменить?" || return
    send Right Enter
    wait_line 24 "Заменено: 3" || return
    expect_screen_has "58 59 00"
    send End
    wait_gone "Заменено" || return
    send M-x
    wait_for "Изменения сохpанить ?" || return
    send Enter
    stop 0
    python3 -c "
d = open('$KT_DIR/r.bin', 'rb').read()
assert d.count(b'XY') == 3 and b'AB' not in d, 'not every match replaced'" || fail "the saved file differs"
}
