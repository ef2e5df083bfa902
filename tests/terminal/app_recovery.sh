# The recovery file takes the next free number when an older one is in the way.

test_recovery_file_takes_the_next_free_name() {
    scratch
    printf 'AAAA' > "$KT_DIR/a.bin"
    printf 'OLD' > "$KT_DIR/a.bin.kiv-recovery"
    start a.bin
    wait_for "Файл=" || return
    send_text "42"
    wait_for "BAAA" || return
    local kiv_pid
    kiv_pid=$(editor_pid)
    [ -n "$kiv_pid" ] || { fail "no editor process"; return; }
    kill -TERM "$kiv_pid"
    wait_for "a.bin.kiv-recovery.1" || return
    wait_for "kiv-exit=" || return
    [ "$(cat "$KT_DIR/a.bin.kiv-recovery")" = OLD ] || fail "the older recovery file was changed"
    [ "$(cat "$KT_DIR/a.bin.kiv-recovery.1")" = BAAA ] || fail "no numbered recovery file"
    [ "$(cat "$KT_DIR/a.bin")" = AAAA ] || fail "the edited file was changed"
    stop 143
}
