# Printing to a printer that is not there at first, and a slow printer stopped with Esc.

# A file of n bytes of a repeating pattern, in the scratch folder.
make_data() {
    python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.buffer.write(bytes((i * 7 + 3) & 255 for i in range(n)))' "$2" > "$KT_DIR/$1"
}

# The printer's directory is missing: the retry question comes; once the directory exists,
# " Да " sends the character again and the whole listing arrives, nothing lost or doubled.
test_print_retry_after_failure() {
    scratch
    make_data data.bin 100
    KT_ENV=(KIV_PRINTER=out/listing.txt)
    start data.bin
    wait_for "0000060" || return
    send M-p
    wait_for "Распечатать файл ?" || return
    send Enter
    wait_for "Повторить ?" || return
    expect_line 9 "Ошибка при выводе на печать!"
    mkdir "$KT_DIR/out"
    send Enter
    wait_gone "Печать блока/файла" || return
    python3 "$KT_HERE/listing.py" "$KT_DIR/data.bin" > "$KT_DIR/expected.txt"
    cmp "$KT_DIR/expected.txt" "$KT_DIR/out/listing.txt" || fail "the listing differs"
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

# A printer that takes nothing until told: the progress shows the line being printed, Esc
# ends the printing before the next line, and what was printed is the listing's beginning.
test_print_progress_and_esc() {
    scratch
    make_data big.bin 200000
    KT_ENV=("KIV_PRINTER=|while [ ! -e go ]; do sleep 0.05; done; cat > listing.txt")
    start big.bin
    wait_for "0000000" || return
    send M-p
    wait_for "Распечатать файл ?" || return
    send Enter
    wait_for "Печать строки номер:" || return
    expect_line 11 "Esc=отмена"
    local shown
    shown=$(screen | sed -n 's/.*Печать строки номер: *\([0-9][0-9]*\).*/\1/p')
    [ -n "$shown" ] || fail "no line number in the progress"
    send Escape
    touch "$KT_DIR/go"
    wait_gone "Печать строки номер:" 30 || return
    python3 "$KT_HERE/listing.py" "$KT_DIR/big.bin" > "$KT_DIR/expected.txt"
    local got whole
    got=$(stat -c %s "$KT_DIR/listing.txt")
    whole=$(stat -c %s "$KT_DIR/expected.txt")
    [ "$got" -lt "$whole" ] || fail "Esc did not stop the printing ($got of $whole bytes)"
    cmp -n "$got" "$KT_DIR/expected.txt" "$KT_DIR/listing.txt" || fail "the printed part differs"
    [ "$(tail -c 1 "$KT_DIR/listing.txt" | od -An -c | tr -d ' ')" = '\n' ] ||
        fail "the listing stops inside a line"
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

# Beyond line 65535: a block near the end of a 16 MB file prints with its own addresses, and
# a seven-digit line number stays on the progress row inside the box, after the label.
test_print_beyond_line_65535() {
    scratch
    truncate -s 16100000 "$KT_DIR/huge.bin"
    KT_ENV=("KIV_PRINTER=|while [ ! -e go ]; do sleep 0.05; done; cat > listing.txt")
    start huge.bin
    wait_for "0000000" || return
    # A block of the last 1900 lines or so, marked backward from the last byte.
    send C-End Left F3
    local i
    for i in $(seq 100); do send PPage; done
    send F3
    wait_for "Блок:" || return
    send M-p
    wait_for "Вывести на печать" || return
    send Enter
    wait_for "Печать строки номер:" || return
    # Rows 9 and 10 are the box's first two inside rows: a seven-digit number stands on the
    # empty second one, ending before the right border; the label keeps its place.
    local row next
    row=$(screen | sed -n 10p)
    next=$(screen | sed -n 11p)
    case "$row" in
        *"║  Печать строки номер:       ║"*) ;;
        *) fail "progress label row is '$row'" ;;
    esac
    case "$next" in
        *"║ "*" 100"[0-9][0-9][0-9][0-9]"║"*) ;;
        *) fail "progress number row is '$next'" ;;
    esac
    send Escape
    touch "$KT_DIR/go"
    wait_gone "Печать строки номер:" 30 || return
    # The first printed line is the one holding the block's start (shown in hexadecimal).
    local start_hex first
    start_hex=$(screen | sed -n 's/.*адрес > \([0-9A-F]*\).*/\1/p' | tail -1)
    first=$(( 16#$start_hex / 16 ))
    [ "$first" -gt 65535 ] || fail "block starts at line $first"
    python3 "$KT_HERE/listing.py" "$KT_DIR/huge.bin" "$first" 1006250 > "$KT_DIR/expected.txt"
    local got
    got=$(stat -c %s "$KT_DIR/listing.txt")
    [ "$got" -gt 1000 ] || fail "only $got bytes printed"
    cmp -n "$got" "$KT_DIR/expected.txt" "$KT_DIR/listing.txt" || fail "the printed part differs"
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}
