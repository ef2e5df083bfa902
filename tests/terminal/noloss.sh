# Nothing lost: every ending signal keeps the unsaved content, a kill -9 is brought back at
# the next start from the journal, a full disk keeps the temporary files, a printer command
# that does not read never holds the editor. Most run the editor with --keys (a $SHELL script
# run by Alt-D sends the signal at a known moment); the keyboard signals and the printer run
# in tmux.

# The scratch folder gets a.bin (100000 'A' bytes, more than one page buffer) and the keys
# that change it: a typed byte on the first page, an insertion, a typed byte on the last page
# (so the first page has been written back). The content they make is written by a run that
# saves, into .model.
NL_CHANGES='"42" Alt-I "3" Enter "43" Ctrl-End Left "44"'

nl_prepare() {
    scratch
    head -c 100000 /dev/zero | tr '\0' 'A' > "$KT_DIR/a.bin"
    cp "$KT_DIR/a.bin" "$KT_DIR/.original"
    # The model: the same keys, then leaving with saving.
    (cd "$KT_DIR" && cp a.bin .m.bin && echo "$NL_CHANGES Esc Enter" > .save-keys &&
        "$KIV" --keys .save-keys .m.bin >/dev/null 2>&1 && mv .m.bin .model && rm -f .m.bak)
    cmp -s "$KT_DIR/.model" "$KT_DIR/.original" && fail "the model run changed nothing"
}

# A $SHELL for Alt-D that runs the given command line (with $PPID the editor).
nl_shell() {
    printf '#!/bin/sh\n%s\n' "$1" > "$KT_DIR/.shell"
    chmod +x "$KT_DIR/.shell"
}

# Runs the editor on a.bin with a key script; prints its exit status.
nl_run() {
    (cd "$KT_DIR" && echo "$1" > .keys &&
        SHELL="$KT_DIR/.shell" "$KIV" --keys .keys a.bin >.out 2>.err </dev/null)
    echo $?
}

nl_no_leftovers() {
    local left
    left=$(ls -A "$KT_DIR" | grep '^\$\$KV')
    [ -z "$left" ] || fail "$1: temporary files left: $left"
}

test_noloss_every_ending_signal_keeps_the_content() {
    nl_prepare
    local sig status n
    for sig in HUP TERM ALRM USR1 USR2 XCPU VTALRM PROF IO PWR SYS TRAP STKFLT RTMIN RTMAX; do
        rm -f "$KT_DIR/a.bin.kiv-recovery" "$KT_DIR/a.bak"
        cp "$KT_DIR/.original" "$KT_DIR/a.bin"
        n=$(kill -l "$sig")
        nl_shell "kill -$n \$PPID"
        status=$(nl_run "$NL_CHANGES Alt-D Esc Enter")
        [ "$status" = $((128 + n)) ] || fail "$sig: exit status $status, expected $((128 + n))"
        cmp -s "$KT_DIR/a.bin" "$KT_DIR/.original" || fail "$sig: the edited file was changed"
        cmp -s "$KT_DIR/a.bin.kiv-recovery" "$KT_DIR/.model" ||
            fail "$sig: the recovery file does not hold the unsaved content"
        nl_no_leftovers "$sig"
    done
}

test_noloss_pipe_and_file_size_signals_are_ignored() {
    nl_prepare
    local sig status
    for sig in PIPE XFSZ INT QUIT; do
        # PIPE and XFSZ only make writes fail; INT and QUIT during the shell are the shell's.
        cp "$KT_DIR/.original" "$KT_DIR/a.bin"
        nl_shell "kill -$(kill -l "$sig") \$PPID"
        status=$(nl_run "$NL_CHANGES Alt-D Esc Enter")
        [ "$status" = 0 ] || fail "$sig: exit status $status, expected 0"
        cmp -s "$KT_DIR/a.bin" "$KT_DIR/.model" || fail "$sig: the save after it is wrong"
        rm -f "$KT_DIR/a.bak"
        nl_no_leftovers "$sig"
    done
}

test_noloss_kill9_is_brought_back_at_the_next_start() {
    nl_prepare
    nl_shell 'kill -9 $PPID'
    local status
    status=$(nl_run "$NL_CHANGES Alt-D")
    [ "$status" = 137 ] || fail "exit status $status after kill -9"
    cmp -s "$KT_DIR/a.bin" "$KT_DIR/.original" || fail "the edited file was changed"
    ls "$KT_DIR" | grep -q '^\$\$KVJ\$\$\.00$' || fail "no journal after kill -9"
    # A second copy of the leftovers (hard links: the journal knows its files by inode).
    mkdir "$KT_DIR.again"
    cp -al "$KT_DIR"/'$$KV'* "$KT_DIR/.original" "$KT_DIR.again/"
    cp "$KT_DIR/a.bin" "$KT_DIR.again/"

    # A script that ends at the question keeps everything for the next start.
    status=$(nl_run "")
    [ "$status" = 0 ] || fail "unanswered: exit status $status"
    ls "$KT_DIR" | grep -q '^\$\$KVJ\$\$\.00$' || fail "unanswered: the journal is gone"

    # Enter brings the content back; leaving saves it.
    status=$(nl_run "Enter Esc Enter")
    [ "$status" = 0 ] || fail "restore: exit status $status"
    cmp -s "$KT_DIR/a.bin" "$KT_DIR/.model" || fail "the restored and saved file is not the model"
    cmp -s "$KT_DIR/a.bak" "$KT_DIR/.original" || fail "the backup is not the original"
    nl_no_leftovers "restore"

    # Started without a file, the question names it; " Нет " discards the leftovers.
    rm -rf "$KT_DIR"
    mv "$KT_DIR.again" "$KT_DIR"
    (cd "$KT_DIR" && echo "" > .keys && "$KIV" --keys .keys --dump .screen </dev/null >/dev/null 2>&1)
    grep -qF "Файл: $KT_DIR/a.bin" "$KT_DIR/.screen" || fail "without a file: no question naming a.bin by its path"
    (cd "$KT_DIR" && echo "Right Enter Esc Enter" > .keys && "$KIV" --keys .keys </dev/null >/dev/null 2>&1)
    cmp -s "$KT_DIR/a.bin" "$KT_DIR/.original" || fail "discarding changed the file"
    nl_no_leftovers "discard"
}

# A kill -9 after a save without leaving (Ctrl-S) and more changes: the journal names the saved
# file and reads the old version from the ".bak" the save kept; the next start brings back the
# content, not the saved file nor the old one.
test_noloss_kill9_after_a_save_is_brought_back() {
    nl_prepare
    nl_shell 'kill -9 $PPID'
    printf 'B' > "$KT_DIR/.first"
    tail -c +2 "$KT_DIR/.original" >> "$KT_DIR/.first"
    local status
    status=$(nl_run "${NL_CHANGES/\"42\"/\"42\" Ctrl-S} Alt-D")
    [ "$status" = 137 ] || fail "exit status $status after kill -9"
    cmp -s "$KT_DIR/a.bin" "$KT_DIR/.first" || fail "the file is not as Ctrl-S saved it"
    cmp -s "$KT_DIR/a.bak" "$KT_DIR/.original" || fail "the backup is not the original"
    ls "$KT_DIR" | grep -q '^\$\$KVJ\$\$\.00$' || fail "no journal after kill -9"
    status=$(nl_run "Enter Esc Enter")
    [ "$status" = 0 ] || fail "restore: exit status $status"
    cmp -s "$KT_DIR/a.bin" "$KT_DIR/.model" || fail "the restored and saved file is not the model"
    nl_no_leftovers "restore"
}

test_noloss_a_cut_journal_is_refused_or_restored_whole() {
    nl_prepare
    nl_shell 'kill -9 $PPID'
    nl_run "$NL_CHANGES Alt-D" >/dev/null
    local journal="$KT_DIR/\$\$KVJ\$\$.00"
    [ -f "$journal" ] || { fail "no journal"; return; }
    local size cut restored=0 refused=0
    size=$(stat -c %s "$journal")
    mkdir "$KT_DIR/.kept" "$KT_DIR/.edited"
    mv "$KT_DIR"/'$$KV'* "$KT_DIR/.kept/"
    # The journal names the edited file by inode, size and modification time: the very file,
    # kept by a second link, gets its bytes and time back before each run.
    ln "$KT_DIR/a.bin" "$KT_DIR/.edited/a.bin"
    touch -r "$KT_DIR/a.bin" "$KT_DIR/.edited/stamp"
    for cut in 0 1 7 8 9 12 13 $((size / 3)) $((size / 2)) $((size - 5)) $((size - 1)) $size \
        $((RANDOM % size)) $((RANDOM % size)) $((RANDOM % size)); do
        # Hard links of the leftovers (the journal knows its files by inode), a cut journal.
        rm -f "$KT_DIR"/'$$KV'*
        cp -l "$KT_DIR/.kept/"* "$KT_DIR/"
        rm "$journal"
        head -c "$cut" "$KT_DIR/.kept/\$\$KVJ\$\$.00" > "$journal"
        rm -f "$KT_DIR/a.bin"
        ln "$KT_DIR/.edited/a.bin" "$KT_DIR/a.bin"
        cp "$KT_DIR/.original" "$KT_DIR/a.bin"
        touch -r "$KT_DIR/.edited/stamp" "$KT_DIR/a.bin"
        # Enter answers whichever question comes (restore, or delete the damaged journal);
        # then leaving, saving when asked.
        nl_run "Enter Esc Enter" >/dev/null
        if cmp -s "$KT_DIR/a.bin" "$KT_DIR/.model"; then
            restored=$((restored + 1))
        elif cmp -s "$KT_DIR/a.bin" "$KT_DIR/.original"; then
            refused=$((refused + 1))
        else
            fail "journal cut at $cut of $size: the file is neither the original nor the model"
        fi
        rm -f "$KT_DIR/a.bak"
    done
    [ "$restored" -ge 1 ] || fail "the whole journal was not restored"
    [ "$refused" -ge 10 ] || fail "cut journals were restored ($refused refused)"
}

test_noloss_full_disk_keeps_the_temporary_files() {
    if [ "$(id -u)" != 0 ]; then
        echo "  (skipped: a small tmpfs needs root)"
        return 0
    fi
    scratch
    local disk="$KT_DIR/disk"
    mkdir "$disk"
    if ! mount -t tmpfs -o size=4m tmpfs "$disk" 2>/dev/null; then
        echo "  (skipped: no tmpfs could be mounted)"
        return 0
    fi
    head -c 500000 /dev/zero | tr '\0' 'A' > "$disk/a.bin"
    cp "$disk/a.bin" "$KT_DIR/.original"
    printf '#!/bin/sh\nhead -c 8000000 /dev/zero > fill 2>/dev/null\nkill -TERM $PPID\n' > "$KT_DIR/.shell"
    chmod +x "$KT_DIR/.shell"
    (cd "$disk" && echo '"42" Alt-I "3" Enter "43" Alt-D' > "$KT_DIR/.keys" &&
        SHELL="$KT_DIR/.shell" "$KIV" --keys "$KT_DIR/.keys" a.bin >"$KT_DIR/.out" 2>"$KT_DIR/.err" </dev/null)
    local status=$?
    [ "$status" = 143 ] || fail "exit status $status, expected 143"
    grep -q "no room for a recovery file" "$KT_DIR/.err" || fail "stderr does not say what happened"
    grep -qF '$$KVJ$$.00 (the journal)' "$KT_DIR/.err" || fail "stderr does not name the journal"
    [ -e "$disk/\$\$KVI\$\$.00" ] || fail "the insert file was removed"
    cmp -s "$disk/a.bin" "$KT_DIR/.original" || fail "the edited file was changed"
    # With room again, the next start brings the content back.
    rm -f "$disk/fill" "$disk/a.bin.kiv-recovery"
    (cd "$disk" && echo "Enter Esc Enter" > "$KT_DIR/.keys2" && rm -f a.bak &&
        "$KIV" --keys "$KT_DIR/.keys2" a.bin >/dev/null 2>&1 </dev/null)
    local want
    want=$( (printf 'BC\0\0'; head -c 499999 /dev/zero | tr '\0' 'A') | md5sum)
    [ "$(md5sum < "$disk/a.bin")" = "$want" ] || fail "the restored file is not the model"
    [ -z "$(ls -A "$disk" | grep '^\$\$KV')" ] || fail "temporary files left after the restore"
    umount "$disk"
}

test_noloss_a_printer_that_does_not_read_never_holds_the_editor() {
    scratch
    head -c 60000 /dev/urandom > "$KT_DIR/a.bin"
    KT_ENV=("KIV_PRINTER=|sleep 30")
    start a.bin
    wait_for "Файл=" || return
    send M-p
    wait_for "Распечатать файл" || return
    send Enter
    wait_for "Печать строки номер" || return
    # The command reads nothing: Esc stops the listing at once, and leaving does not wait.
    sleep 0.5
    send Escape
    wait_gone "Печать строки номер" 3 || return
    send Escape
    wait_for "Вы хотите выйти" 3 || return
    send Enter
    stop 0
}

test_noloss_a_crash_leaves_the_journal_for_the_next_start() {
    start_changed || return
    # A moment after the last key the journal holds the change.
    kt_poll 3 test -e "$KT_DIR/\$\$KVJ\$\$.00" || { fail "no journal a moment after the change"; return; }
    signal_editor ABRT || return
    kt_poll "$KT_TIMEOUT" kt_screen_has "kiv-exit=" || { fail "the editor did not end"; return; }
    kt_poll 5 test -s "$KT_DIR/.stty-after"
    [ "$(kt_tmux display-message -p -t kt '#{alternate_on}')" = 0 ] ||
        fail "a crash left the alternate screen on"
    cmp -s "$KT_DIR/.stty-before" "$KT_DIR/.stty-after" || fail "a crash left the terminal raw"
    [ -e "$KT_DIR/\$\$KVI\$\$.00" ] || fail "a crash removed the insert file"
    kt_stop_server
    # The next start asks; Enter brings the change back, leaving saves it.
    start a.bin
    wait_for "Восстановить" || return
    send Enter
    wait_for "BAAA" || return
    send Escape
    wait_for "Файл был изменен" || return
    send Enter
    stop 0
    [ "$(cat "$KT_DIR/a.bin")" = BAAA ] || fail "the restored change was not saved"
}

test_noloss_leaving_a_listing_does_not_wait_for_the_printer_command() {
    scratch
    printf 'AAAA' > "$KT_DIR/a.bin"
    # The listing fits in the pipe; the command does not end within the guard (it is left
    # to finish by itself).
    (cd "$KT_DIR" && echo 'Alt-P Enter Esc Enter' > .keys &&
        KIV_PRINTER='|sleep 30' timeout 10 "$KIV" --keys .keys a.bin >/dev/null 2>&1 </dev/null)
    local status=$?
    [ "$status" = 0 ] || fail "exit status $status (124: the editor waited for the command)"
    nl_no_leftovers "printer"
}

# Makes $1 a folder in which nothing can be created, for root too (a read-only tmpfs, where
# mounting is allowed; else no write permission), holding a copy of the file $2 when given.
nl_read_only_folder() {
    mkdir -p "$1"
    if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=1m tmpfs "$1" 2>/dev/null; then
        [ -z "${2:-}" ] || cp "$2" "$1/"
        mount -o remount,ro "$1"
    else
        [ -z "${2:-}" ] || cp "$2" "$1/"
        chmod 555 "$1"
    fi
}

nl_drop_folder() {
    umount "$1" 2>/dev/null
    chmod 755 "$1" 2>/dev/null
}

test_noloss_kill9_in_a_read_only_folder_is_brought_back() {
    nl_prepare
    local ro="$KT_DIR/ro" status
    mkdir "$KT_DIR/tmp"
    nl_read_only_folder "$ro" "$KT_DIR/a.bin"
    trap 'nl_drop_folder "$KT_DIR/ro"; kt_finish' EXIT
    nl_shell 'kill -9 $PPID'
    echo "$NL_CHANGES Alt-D" > "$KT_DIR/.keys"
    # Started in the read-only folder on a file elsewhere: the temporary files and the
    # journal go beside the file, and the next start with that file finds them there.
    (cd "$ro" && SHELL="$KT_DIR/.shell" TMPDIR="$KT_DIR/tmp" "$KIV" --keys "$KT_DIR/.keys" \
        "$KT_DIR/a.bin" >/dev/null 2>&1 </dev/null)
    status=$?
    [ "$status" = 137 ] || fail "exit status $status after kill -9"
    ls "$KT_DIR" | grep -q '^\$\$KVJ\$\$\.00$' || fail "no journal beside the file after kill -9"
    echo "Enter Esc Enter" > "$KT_DIR/.keys"
    (cd "$ro" && TMPDIR="$KT_DIR/tmp" "$KIV" --keys "$KT_DIR/.keys" "$KT_DIR/a.bin" \
        >/dev/null 2>&1 </dev/null)
    cmp -s "$KT_DIR/a.bin" "$KT_DIR/.model" || fail "the restored and saved file is not the model"
    nl_no_leftovers "restore beside the file"

    # The file in the read-only folder itself: everything goes to $TMPDIR, and a start
    # without a file finds the journal there.
    echo "$NL_CHANGES Alt-D" > "$KT_DIR/.keys"
    (cd "$ro" && SHELL="$KT_DIR/.shell" TMPDIR="$KT_DIR/tmp" "$KIV" --keys "$KT_DIR/.keys" \
        a.bin >/dev/null 2>&1 </dev/null)
    status=$?
    [ "$status" = 137 ] || fail "read-only file: exit status $status after kill -9"
    ls "$KT_DIR/tmp" | grep -q '^\$\$KVJ\$\$\.00$' || fail "no journal in \$TMPDIR after kill -9"
    echo "" > "$KT_DIR/.keys"
    (cd "$ro" && TMPDIR="$KT_DIR/tmp" "$KIV" --keys "$KT_DIR/.keys" --dump "$KT_DIR/.screen" \
        >/dev/null 2>&1 </dev/null)
    grep -qF "Файл: $ro/a.bin" "$KT_DIR/.screen" || fail "without a file: no question naming a.bin by its path"
    echo "Right Enter Esc Enter" > "$KT_DIR/.keys"
    (cd "$ro" && TMPDIR="$KT_DIR/tmp" "$KIV" --keys "$KT_DIR/.keys" >/dev/null 2>&1 </dev/null)
    local left
    left=$(ls -A "$KT_DIR/tmp" | grep '^\$\$KV')
    [ -z "$left" ] || fail "discard: temporary files left in \$TMPDIR: $left"
    cmp -s "$ro/a.bin" "$KT_DIR/.original" || fail "discarding changed the file"
}
