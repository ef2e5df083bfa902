# The shell (Alt-D) on the terminal's normal screen, and the end by a signal.

test_shell_and_back() {
    scratch
    printf 'AAAA' > "$KT_DIR/a.bin"
    KT_ENV=(SHELL=/bin/sh "PS1=inner$ ")
    start a.bin
    wait_for "Файл=" || return
    local before=$KT_DIR/.before
    snapshot "$before"

    # The editor's screen goes, the greeting is written on the normal screen, the shell runs.
    send M-d
    wait_for "введите exit" || return
    wait_for "inner$" || return
    send_text "echo made-in-shell; exit"
    send Enter
    # Back: the editor's screen exactly as it was left.
    wait_screen "$before" || return

    # Leaving shows the normal screen as the shell left it.
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    wait_for "kiv-exit=" || return
    expect_screen_has "made-in-shell"
    stop 0
}

test_signal_keeps_changes() {
    # SIGTERM, and the keyboard's SIGINT and SIGQUIT sent from outside: the change is kept
    # and the terminal given back.
    local sig
    for sig in TERM INT QUIT; do
        KT_DIR=""
        start_changed || return
        signal_editor "$sig" || return
        wait_for "unsaved changes kept in" || return
        wait_for "kiv-exit=" || return
        [ "$(cat "$KT_DIR/a.bin")" = AAAA ] || fail "$sig: the edited file was changed"
        [ "$(cat "$KT_DIR/a.bin.kiv-recovery")" = BAAA ] || fail "$sig: no recovery file with the change"
        stop $((128 + $(kill -l "$sig")))
        kt_finish
    done
}

test_recovery_file_takes_the_next_number() {
    # An older recovery file is in the way: the new one takes the next number.
    scratch
    printf 'AAAA' > "$KT_DIR/a.bin"
    printf 'OLD' > "$KT_DIR/a.bin.kiv-recovery"
    start a.bin
    wait_for "Файл=" || return
    send_text "42"
    wait_for "BAAA" || return
    signal_editor TERM || return
    wait_for "a.bin.kiv-recovery.1" || return
    wait_for "kiv-exit=" || return
    [ "$(cat "$KT_DIR/a.bin")" = AAAA ] || fail "the edited file was changed"
    [ "$(cat "$KT_DIR/a.bin.kiv-recovery")" = OLD ] || fail "the older recovery file was changed"
    [ "$(cat "$KT_DIR/a.bin.kiv-recovery.1")" = BAAA ] || fail "no recovery file with the change"
    stop 143
}

test_hangup_keeps_changes() {
    # The terminal goes away (SIGHUP) after an insertion and a typed byte: the edited file
    # stays as it was, the recovery file holds the whole unsaved content, nothing is left.
    scratch
    printf 'AAAA' > "$KT_DIR/a.bin"
    start a.bin
    wait_for "Файл=" || return
    send Escape i
    wait_for "Введите длину" || return
    send_text "2"
    send Enter
    wait_for "00 00 41 41" || return
    send_text "43"
    wait_for "43 00 41 41" || return
    signal_editor HUP || return
    wait_for "kiv-exit=" || return
    [ "$(cat "$KT_DIR/a.bin")" = AAAA ] || fail "the edited file was changed"
    printf 'C\000AAAA' | cmp -s - "$KT_DIR/a.bin.kiv-recovery" ||
        fail "the recovery file does not hold the unsaved content"
    stop 129
}
