# The editor started without a file: the fixed screen, the help screen and leaving.

# True when the button text on row 11 is drawn in another style than the question's text.
highlighted() {
    local mine question
    mine=$(style_of 11 "$1")
    question=$(style_of 9 "Вы хотите выйти")
    [ -n "$mine" ] && [ -n "$question" ] && [ "$mine" != "$question" ]
}
normal() {
    local mine question
    mine=$(style_of 11 "$1")
    question=$(style_of 9 "Вы хотите выйти")
    [ -n "$mine" ] && [ "$mine" = "$question" ]
}

test_start_help_and_leave() {
    start
    wait_for "(Alt-H=помощь)" || return
    expect_line 0 "Kiv Шестнадцатиричное редактиpование  (Alt-H=помощь)"
    expect_line 24 "Блок:"
    local before=$KT_DIR/.before
    snapshot "$before"

    # Alt-H: the help frame over the whole screen; any key puts the screen back exactly.
    send M-h
    wait_for "Нажмите любую клавишу." || return
    expect_line 0 "Помощь"
    expect_screen_has "Движение по файлу"
    send q
    wait_screen "$before" || return

    # Esc asks before leaving, with the highlight on the first button.
    send Escape
    wait_for "Вы хотите выйти" || return
    expect_line 10 "из pедактоpа?"
    kt_poll 5 highlighted " Да " || fail "the highlight is not on ' Да '"
    normal " Нет " || fail "' Нет ' is highlighted at the start"

    # Right moves the highlight to the other button, Left brings it back.
    send Right
    kt_poll 5 highlighted " Нет " || fail "Right did not move the highlight to ' Нет '"
    normal " Да " || fail "' Да ' stays highlighted after Right"
    send Left
    kt_poll 5 highlighted " Да " || fail "Left did not bring the highlight back to ' Да '"

    # Enter on " Да " leaves with status 0 and gives the terminal back.
    send Enter
    stop 0
}

# Cyrillic typed on a UTF-8 terminal reaches the character field as CP866 bytes; leaving
# without saving keeps the file as it was.
test_cyrillic_typing() {
    scratch
    printf 'AAAA' > "$KT_DIR/a.bin"
    start a.bin
    wait_for "41 41 41 41" || return
    send F2
    send_text "Жж"
    wait_for "86 A6 41 41" || return
    expect_line 4 "ЖжAA"
    send M-x
    wait_for "Файл был изменен !" || return
    send Right Enter
    stop 0
    [ "$(cat "$KT_DIR/a.bin" 2>/dev/null)" = AAAA ] || fail "the file was changed"
}
