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
    local kiv_pid
    kiv_pid=$(editor_pid)
    [ -n "$kiv_pid" ] || { fail "no editor process"; return; }
    kill -TERM "$kiv_pid"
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
