# File names on the command line and on standard error.

test_signal_with_a_name_that_holds_controls() {
    # A name with ESC and BEL: the recovery message writes them as \x1b and \x07, so the name
    # cannot drive the terminal (a raw ESC [ 2 J would clear the screen the test reads).
    scratch
    local name=$'a\e[2J\a.bin'
    printf 'AAAA' > "$KT_DIR/$name"
    start "$name"
    wait_for "Файл=" || return
    send_text "42"
    wait_for "BAAA" || return
    signal_editor TERM || return
    wait_for 'a\x1b[2J\x07.bin.kiv-recovery' || return
    wait_for "kiv-exit=" || return
    [ "$(cat "$KT_DIR/$name")" = AAAA ] || fail "the edited file was changed"
    [ "$(cat "$KT_DIR/$name.kiv-recovery")" = BAAA ] || fail "no recovery file with the change"
    stop 143
}

test_more_than_two_files_is_a_bad_command_line() {
    scratch
    local out status
    out=$(cd "$KT_DIR" && "$KIV" a.bin b.bin $'c\e.bin' 2>&1 </dev/null)
    status=$?
    [ "$status" = 2 ] || fail "exit status $status, expected 2"
    case "$out" in
        *"at most two files"*'c\x1b.bin'*) ;;
        *) fail "no clear message: $out" ;;
    esac
    [ -z "$(ls -A "$KT_DIR")" ] || fail "files were made: $(ls -A "$KT_DIR")"
}

test_cyrillic_name_typed_at_the_terminal() {
    # Typed as a Russian user types it (UTF-8 from the terminal), the name is made in UTF-8 on
    # the disk and shown back in the header.
    scratch
    printf 'AAAA' > "$KT_DIR/Старый.bin"
    start Старый.bin
    wait_for "Старый.bin" || return
    send M-l
    wait_for "Имя файла" || return
    send_text "Новый файл ё.bin"
    send Enter
    wait_for "не существует!" || return
    send Enter
    wait_for "Файл=$KT_DIR/Новый файл ё.bin" || return
    [ -f "$KT_DIR/Новый файл ё.bin" ] || fail "no file of the UTF-8 name: $(ls "$KT_DIR")"
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}
