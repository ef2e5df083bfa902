# Terminal tests: a full disk under the editor (a tmpfs mounted over the scratch folder, so the
# edited file and the temporary files share it; root only, skipped otherwise).

# Mounts a small tmpfs over the scratch folder and makes sure it goes again, whatever happens;
# false (and the test skipped) where that cannot be done.
kt_mount_scratch() {
    if [ "$(id -u)" != 0 ]; then
        echo "  (skipped: a small tmpfs needs root)"
        return 1
    fi
    scratch
    if ! mount -t tmpfs -o "size=$1" tmpfs "$KT_DIR" 2>/dev/null; then
        echo "  (skipped: no tmpfs could be mounted)"
        return 1
    fi
    trap 'kt_stop_server; umount "$KT_DIR" 2>/dev/null || umount -l "$KT_DIR"; kt_finish' EXIT
}

test_disk_full_typing_waits_in_memory_and_saves_into_the_file() {
    kt_mount_scratch 256k || return 0
    head -c 60000 /dev/urandom > "$KT_DIR/a.bin"
    local model
    model=$(python3 -c '
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0] = 0x41
data[59984] = 0x42
sys.stdout.write(data.hex())' "$KT_DIR/a.bin")
    # The page that the terminal settings at the end will take again.
    printf 'settings' > "$KT_DIR/.stty-after"
    start a.bin
    wait_for "Файл=" || return
    # A change while there is room: the journal is written a moment later (and its room for
    # the next update reserved), so no journal question comes into the way below.
    send_text "41"
    wait_line 4 "0000000   41" || return
    kt_poll 30 test -e "$KT_DIR/\$\$KVJ\$\$.00" || { ls -la "$KT_DIR"; df "$KT_DIR"; screen; fail "no journal was written"; return; }
    # The disk fills up to its last block: no write-back finds a block for the working copy.
    head -c 1000000 /dev/zero > "$KT_DIR/fill" 2>/dev/null
    # The page goes back at the move to the end: the bytes wait in memory, told once.
    send C-End
    wait_for "Изменения хранятся в памяти" || return
    expect_screen_has "до записи файла."
    send Enter
    wait_gone "Изменения хранятся в памяти" || return
    send Up
    send_text "42"
    send C-Home
    wait_line 2 "  0 %" || return
    sleep 0.3
    kt_screen_lacks "Изменения хранятся в памяти" || fail "the user was told twice"
    # Leaving with the save: no room for a new file, so the changes go into the file itself.
    send Escape
    wait_for "Изменения сохpанить ?" || return
    send Enter
    wait_for "Сохpанять исходный файл ?" || return
    send Right Enter
    stop 0
    [ "$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().hex())' "$KT_DIR/a.bin")" = "$model" ] ||
        fail "the saved file is not the model"
    [ ! -e "$KT_DIR/a.bak" ] || fail "a backup was made on a full disk"
}
