# Whole editing sessions in a real terminal: browsing and typing, the block commands, the
# search, a decimal edit, switching files, help and the shell, a resize, saving without
# leaving; every session ends with the files on disk compared byte for byte with what the keys
# must have made of them.

# A file of n bytes of a repeating pattern, in the scratch folder.
session_data() {
    python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.buffer.write(bytes((i * 7 + 3) & 255 for i in range(n)))' "$2" > "$KT_DIR/$1"
}

# Runs the Python program given on standard input in the scratch folder; it writes the
# expected files.
session_model() {
    (cd "$KT_DIR" && python3 -)
}

# The file holds exactly the expected bytes.
expect_file() {
    if [ ! -f "$KT_DIR/$1" ]; then
        fail "$1 is missing"
        return 1
    fi
    cmp "$KT_DIR/$2" "$KT_DIR/$1" >/dev/null 2>&1 && return 0
    fail "$1 differs from $2: $(cmp "$KT_DIR/$2" "$KT_DIR/$1" 2>&1 | head -1)"
    return 1
}

# The hardware cursor as "ROW COL".
cursor_cell() {
    kt_tmux display-message -p -t kt '#{cursor_y} #{cursor_x}'
}

# The address of the byte under the cursor, in decimal, read from the screen: the address of
# the cursor's data row (in the numbering the header shows) and the cursor's column in the hex
# field (12 + 3 x byte, + 1 on the second digit) or the character field (62 + byte).
cursor_address() {
    local cell y x row digits base col
    cell=$(cursor_cell)
    y=${cell% *}
    x=${cell#* }
    [ "$y" -ge 4 ] && [ "$y" -le 22 ] || return 1
    row=$(screen | sed -n "$((y + 1))p")
    digits=$(printf '%s' "$row" | cut -c3-10 | tr -d ' ')
    [ -n "$digits" ] || return 1
    if screen | sed -n 4p | grep -qF "Адpес ш"; then
        base=$((16#$digits))
    else
        base=$((10#$digits))
    fi
    if [ "$x" -ge 62 ]; then
        col=$((x - 62))
    else
        col=$(((x - 12) / 3))
    fi
    echo $((base + col))
}

kt_cursor_is() { [ "$(cursor_cell)" = "$1 $2" ]; }
kt_address_is() { [ "$(cursor_address 2>/dev/null)" = "$1" ]; }

# Until the hardware cursor stands on screen row ROW, column COL.
wait_cursor() {
    if ! kt_poll "${3:-$KT_TIMEOUT}" kt_cursor_is "$1" "$2"; then
        fail "the cursor is at $(cursor_cell), expected $1 $2"
        kt_show_screen
        return 1
    fi
}

# Until the cursor is on the byte at ADDRESS (a decimal number or a 0x... value).
wait_address() {
    local want=$(($1))
    if ! kt_poll "${2:-$KT_TIMEOUT}" kt_address_is "$want"; then
        fail "the cursor is on address $(cursor_address), expected $want"
        kt_show_screen
        return 1
    fi
}

# Alt-G to an address typed as TEXT (in the numbering shown); waits for the cursor to get
# there (WANT, the address as a number).
go_to() {
    send M-g
    wait_for "Введите адpес:" || return 1
    send_text "$1"
    send Enter
    wait_gone "Введите адpес:" || return 1
    wait_address "$2"
}

# Alt-X on a changed file and an answer at the save question: yes (Enter on the highlighted
# " Да ") or no (Right, Enter on " Нет ").
leave_saving() {
    send M-x
    wait_for "Изменения сохpанить ?" || return 1
    wait_for "Файл был изменен !"
    send Enter
    stop 0
}

leave_discarding() {
    send M-x
    wait_for "Изменения сохpанить ?" || return 1
    send Right Enter
    stop 0
}

# N presses of KEY, sent at once.
repeat_key() {
    local key=$1 n=$2 keys=()
    while [ "$n" -gt 0 ]; do
        keys+=("$key")
        n=$((n - 1))
    done
    send "${keys[@]}"
}

# Browsing a 100 KB file, typing in both fields and in both numberings, then saving: the file
# holds exactly the typed bytes, the backup the old content.
test_session_edit_and_save() {
    scratch
    session_data data.bin 100000
    cp "$KT_DIR/data.bin" "$KT_DIR/original.bin"
    start data.bin
    wait_line 4 "  0000000   03 0A 11 18" || return
    wait_line 1 " Файл=$KT_DIR/data.bin"
    wait_cursor 4 12 || return

    # Three pages down: line 0x39 on top, the cursor still on the first row.
    send NPage NPage NPage
    wait_line 4 "  0000390   F3 FA 01 08" || return
    wait_address 0x390 || return
    # Down to the last row, then once more: the screen scrolls by one line.
    repeat_key Down 18
    wait_cursor 22 12 || return
    wait_address 0x4B0 || return
    send Down
    wait_line 22 "  00004C0   " || return
    wait_line 4 "  00003A0   " || return
    wait_address 0x4C0 || return

    # Two bytes typed in hexadecimal, then characters (Latin and Cyrillic) in the other field.
    send_text "c3A5"
    wait_line 22 "  00004C0   C3 A5 " || return
    wait_cursor 22 18 || return
    send F2
    wait_cursor 22 64 || return
    send_text "HiЖ"
    wait_line 22 "  00004C0   C3 A5 48 69 86 " || return
    wait_line 22 "├еHiЖ"
    wait_cursor 22 67 || return

    # The end of the file: the last line holds the end-of-file mark; the last byte is typed
    # over from the character field.
    send C-End
    wait_line 22 "  00186A0   ♥" || return
    wait_line 2 "100 %"
    wait_cursor 22 62 || return
    send Left
    wait_cursor 21 77 || return
    send_text "Z"
    wait_line 21 "  0018690   F3 FA 01 08 0F 16 1D 24 2B 32 39 40 47 4E 55 5A" || return
    wait_cursor 22 62 || return

    # Back to the start: the first byte typed over in the hex field.
    send C-Home
    wait_line 4 "  0000000   03 0A" || return
    wait_cursor 4 62 || return
    wait_line 2 "  0 %"
    send F2
    wait_cursor 4 12 || return
    send_text "00"
    wait_line 4 "  0000000   00 0A" || return

    # Decimal numbering: the addresses change base, Alt-G takes a decimal address.
    send C-n
    wait_for "Адpес д" || return
    wait_line 5 "  0000016   " || return
    go_to 1000 1000 || return
    wait_cursor 13 36 || return
    wait_line 13 "  0000992   "
    send_text "ff"
    wait_line 13 "  0000992   23 2A 31 38 3F 46 4D 54 FF " || return

    # Replace mode changes nothing for typing; the label follows Ctrl-R.
    send C-r
    wait_line 23 " Замена  " || return
    send_text "12"
    wait_line 13 "  0000992   23 2A 31 38 3F 46 4D 54 FF 12 " || return
    send C-r
    wait_line 23 " Вставка " || return

    # Hexadecimal numbering again; Alt-G takes a hex address. Typing over the last byte of a
    # line goes on at the first byte of the next one.
    send C-n
    wait_for "Адpес ш" || return
    wait_line 4 "  0000350   " || return
    go_to 7ffF 0x7FFF || return
    wait_cursor 13 57 || return
    send_text "EEdd"
    wait_line 13 "  0007FF0   " || return
    wait_line 14 "  0008000   DD " || return
    wait_line 13 "  0007FF0   93 9A A1 A8 AF B6 BD C4 CB D2 D9 E0 E7 EE F5 EE "
    wait_address 0x8001 || return

    leave_saving
    session_model <<'EOF'
data = bytearray(open("original.bin", "rb").read())
data[0x4C0:0x4C5] = b"\xC3\xA5Hi\x86"
data[99999] = ord("Z")
data[0] = 0x00
data[1000] = 0xFF
data[1001] = 0x12
data[0x7FFF] = 0xEE
data[0x8000] = 0xDD
open("expected.bin", "wb").write(data)
EOF
    expect_file data.bin expected.bin
    expect_file data.bak original.bin
}

# Typing and leaving without saving: the file and the folder stay as they were.
test_session_leave_without_saving() {
    scratch
    session_data data.bin 100000
    cp "$KT_DIR/data.bin" "$KT_DIR/original.bin"
    start data.bin
    wait_line 4 "  0000000   03 0A" || return
    send NPage
    wait_line 4 "  0000130   " || return
    send_text "FFFF"
    wait_line 4 "  0000130   FF FF " || return
    leave_discarding
    expect_file data.bin original.bin
    [ ! -e "$KT_DIR/data.bak" ] || fail "a backup was made without saving"
}

# Every block command in one session: marking with the arrows, Del into the pocket, Ins in
# insert and in replace mode, Alt-C, Alt-I with a typed length, Alt-W to a new file and
# (refused) onto the edited file, Alt-R of the written file; the saved file is compared with a
# model of the same commands.
test_session_block_commands() {
    scratch
    python3 -c 'import string, sys; sys.stdout.buffer.write(((string.ascii_letters + string.digits) * 3)[:160].encode())' > "$KT_DIR/blk.bin"
    cp "$KT_DIR/blk.bin" "$KT_DIR/original.bin"
    start blk.bin
    wait_line 4 "  0000000   61 62 63 64" || return

    # F3 at 0x10, Down (the prompt closes and the block follows), Right twice, F3: 18 bytes.
    send Down
    wait_address 0x10 || return
    send F3
    wait_for "Задайте блок клавишами движения  или  Введите его длину (байты) :" || return
    send Down
    wait_gone "Задайте блок" || return
    wait_address 0x20 || return
    send Right Right
    wait_line 24 "адрес > 0000010  длина > 0000018" || return
    send F3
    wait_address 0x21 || return

    # Del: the question, then "Удалено:" with the pocket's bytes on the status line.
    send DC
    wait_for "Удалять?" || return
    wait_for "Удаление блока"
    send Enter
    wait_line 24 "Удалено:адрес > 0000010  длина > 0000018   Карман: <qrstuvwxyzABCDEFGH>" || return
    wait_address 0x10 || return
    wait_line 5 "  0000010   49 4A 4B "

    # Ins in insert mode at the start: the pocket comes back as the fixed block.
    send C-Home
    wait_address 0 || return
    send IC
    wait_line 4 "  0000000   71 72 73 74" || return
    wait_line 24 " Блок:  адрес > 0000000  длина > 0000018   Карман: <qrstuvwxyzABCDEFGH>" || return

    # Ins in replace mode five bytes before the end overwrites just those five bytes.
    send C-r
    wait_line 23 " Замена  " || return
    go_to 9b 0x9B || return
    send IC
    wait_line 24 "адрес > 000009B  длина > 0000005" || return
    wait_line 13 "  0000090   " || return
    wait_line 13 "71 72 73 74 75 "
    send C-r
    wait_line 23 " Вставка " || return

    # A block of a typed length: F3, 8, Enter marks eight bytes, F3 fixes them.
    # (The first F3 takes the mark off the five bytes Ins left as the block.)
    go_to 20 0x20 || return
    send F3
    wait_line 24 " Блок:  адрес > 0000000  длина > 0000000" || return
    send F3
    wait_for "Задайте блок" || return
    send_text "8"
    send Enter
    wait_gone "Задайте блок" || return
    wait_address 0x27 || return
    send F3
    wait_line 24 "адрес > 0000020  длина > 0000008" || return

    # Alt-C copies it to 5 (insert mode).
    go_to 5 5 || return
    send M-c
    wait_line 24 "адрес > 0000005  длина > 0000008" || return
    wait_line 4 "  0000000   71 72 73 74 75 6F 70 49 4A 4B 4C 4D 4E 76 " || return

    # Alt-I of three bytes at 0x40, typed over at once.
    go_to 40 0x40 || return
    send M-i
    wait_for "Введите длину вставляемого блока ( байты ):" || return
    send_text "3"
    send Enter
    wait_line 24 "адрес > 0000040  длина > 0000003" || return
    wait_line 8 "  0000040   00 00 00 " || return
    send_text "414243"
    wait_line 8 "  0000040   41 42 43 " || return

    # Alt-W writes the block (with the bytes just typed) to a new file, silently.
    send M-w
    wait_for "Вывод блока в файл. Имя файла:" || return
    send_text "part.bin"
    send Enter
    wait_gone "Вывод блока в файл" || return
    kt_poll 5 test -s "$KT_DIR/part.bin"
    printf 'ABC' > "$KT_DIR/part.expected"
    expect_file part.bin part.expected

    # Alt-W onto the edited file is refused.
    send M-w
    wait_for "Вывод блока в файл. Имя файла:" || return
    send_text "blk.bin"
    send Enter
    wait_for "Невеpная спецификация файла!" || return
    wait_for "Опеpация игноpиpуется."
    wait_for "Нажмите любую клавишу."
    send Space
    wait_gone "Невеpная спецификация файла!" || return
    expect_file blk.bin original.bin

    # Alt-R reads the written file in at 0x80 (insert mode).
    go_to 80 0x80 || return
    send M-r
    wait_for "Ввод блока из файла. Имя файла:" || return
    send_text "part.bin"
    send Enter
    wait_line 24 "адрес > 0000080  длина > 0000003" || return
    wait_line 12 "  0000080   41 42 43 " || return

    # Neither the pocket file nor the working copy may be written over.
    local name
    for name in '$$KVP$$.00' '$$KVW$$.00'; do
        [ -e "$KT_DIR/$name" ] || fail "no temporary file $name"
        send M-w
        wait_for "Вывод блока в файл. Имя файла:" || return
        send_text "$name"
        send Enter
        wait_for "Невеpная спецификация файла!" || return
        send Space
        wait_gone "Невеpная спецификация файла!" || return
    done

    # A second, longer deletion: the pocket now holds only it, previewed by its ends.
    # Esc at the question deletes nothing.
    send F3
    wait_line 24 " Блок:  адрес > 0000000  длина > 0000000" || return
    go_to 60 0x60 || return
    send F3
    wait_for "Задайте блок" || return
    send_text "40"
    send Enter
    wait_address 0x87 || return
    send F3
    wait_line 24 " Блок:  адрес > 0000060  длина > 0000040" || return
    send DC
    wait_for "Удалять?" || return
    send Escape
    wait_gone "Удалять?" || return
    wait_line 10 "  0000060   " || return
    send DC
    wait_for "Удалять?" || return
    send Enter
    wait_line 24 "Удалено:адрес > 0000060  длина > 0000040   Карман: <xyzABCDEFGH...012ABC34567>" || return
    # Ins at the end of the file appends it.
    send C-End
    send IC
    wait_line 24 " Блок:  адрес > 0000086  длина > 0000040" || return

    leave_saving
    session_model <<'EOF2'
data = bytearray(open("original.bin", "rb").read())
pocket = data[0x10:0x22]
del data[0x10:0x22]
data[0:0] = pocket
data[0x9B:0xA0] = pocket[:5]
block = data[0x20:0x28]
data[5:5] = block
data[0x40:0x40] = b"ABC"
data[0x80:0x80] = b"ABC"
second = data[0x60:0x88]
del data[0x60:0x88]
data += second
open("expected.bin", "wb").write(data)
EOF2
    expect_file blk.bin expected.bin
    expect_file blk.bak original.bin
    expect_file part.bin part.expected
}

# F5 with a typed pattern finds its first occurrence after the cursor, Shift-F5 the next ones
# (one of them across the 32 KB page edge), then the not-found box; a new pattern typed in
# Cyrillic replaces the stored one; the search never wraps round. Nothing is changed.
test_session_search_and_repeat() {
    scratch
    session_data find.bin 100000
    python3 - "$KT_DIR/find.bin" <<'EOF2'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
for at in (0x1234, 0x7FFD, 0x15000):
    data[at:at + 6] = b"NEEDLE"
for at in (0x300, 0x16000):
    data[at:at + 4] = "Игла".encode("cp866")
open(path, "wb").write(data)
EOF2
    cp "$KT_DIR/find.bin" "$KT_DIR/original.bin"
    start find.bin
    wait_line 4 "  0000000   03 0A" || return

    send F5
    wait_for "Поиск. Введите обpаз :" || return
    wait_line 24 "F2=смена поля  Enter=начало поиска  Esc=отмена"
    send_text "NEEDLE"
    wait_line 17 "ASCII-> [ N E E D L E" || return
    wait_line 22 "Шестн-> [4E4545444C45"
    send Enter
    wait_gone "Поиск. Введите" || return
    # The match's line on the tenth data row, the cursor on its first byte.
    wait_line 13 "  0001230   " || return
    wait_cursor 13 24 || return
    wait_line 13 "4E 45 45 44 4C 45"
    wait_line 2 "  4 %"

    # The next match runs over the edge of the first 32 KB page.
    send S-F5
    wait_line 13 "  0007FF0   " || return
    wait_cursor 13 51 || return
    wait_line 13 "4E 45 45"
    wait_line 14 "  0008000   44 4C 45"
    send S-F5
    wait_line 13 "  0015000   4E 45 45 44 4C 45" || return
    wait_cursor 13 12 || return

    # No further match: the box, and the cursor stays.
    send S-F5
    wait_for "Образ не найден." || return
    wait_for "Поиск"
    wait_for "Нажмите любую клавишу."
    send Space
    wait_gone "Образ не найден." || return
    wait_line 13 "  0015000   4E 45" || return
    wait_cursor 13 12 || return

    # F5 shows the stored pattern; the first letter typed replaces it.
    send F5
    wait_line 17 "ASCII-> [ N E E D L E" || return
    send_text "Игла"
    wait_line 17 "ASCII-> [ И г л а" || return
    wait_line 22 "Шестн-> [88A3ABA0"
    send Enter
    wait_line 13 "  0016000   88 A3 AB A0" || return
    wait_cursor 13 12 || return
    wait_line 2 " 90 %"
    # The one at 0x300 lies behind the cursor: not found.
    send S-F5
    wait_for "Образ не найден." || return
    send Enter
    wait_gone "Образ не найден." || return
    wait_address 0x16000 || return

    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
    expect_file find.bin original.bin
    [ ! -e "$KT_DIR/find.bak" ] || fail "a backup was made of an unchanged file"
}

# The two bytes 44 45 of row 5 look other than the bytes 46 47 after them.
kt_value_highlighted() {
    local value rest
    value=$(style_of 5 "44 45")
    rest=$(style_of 5 "46 47")
    [ -n "$value" ] && [ "$value" != "$rest" ]
}

# Tab shows the two bytes at the cursor as an int; a typed value and Enter store it and step
# on to the next two bytes; a text that is no number stays for correction; Esc ends.
test_session_decimal_edit() {
    scratch
    python3 -c 'import sys; d = bytearray(range(0x30, 0x50)); d[0x10:0x12] = b"\x34\x12"; sys.stdout.buffer.write(d)' > "$KT_DIR/dec.bin"
    cp "$KT_DIR/dec.bin" "$KT_DIR/original.bin"
    start dec.bin
    wait_line 5 "  0000010   34 12 42 43" || return
    send Down
    wait_address 0x10 || return

    send Tab
    wait_line 24 " Десятичное редактирование числа (int): 4660" || return
    wait_line 24 "Esc=отмена"
    # 70000 is kept modulo 2^16: 4464, the bytes 70 11; the next int (0x4342) is shown.
    send_text "70000"
    send Enter
    wait_line 24 "(int): 17218 " || return
    wait_line 5 "  0000010   70 11 42 43" || return
    send_text "-2"
    send Enter
    wait_line 24 "(int): 17732 " || return
    wait_line 5 "  0000010   70 11 FE FF 44 45" || return
    # The value on show stands out from the bytes after it.
    kt_poll 5 kt_value_highlighted || fail "the int's bytes are not highlighted"
    # Not a number: refused, the text stays.
    send_text "abc"
    send Enter
    wait_line 24 "(int): abc " || return
    send Escape
    wait_line 24 " Блок:  адрес > 0000000" || return
    wait_address 0x14 || return
    wait_line 5 "  0000010   70 11 FE FF 44 45" || return

    leave_saving
    session_model <<'EOF2'
data = bytearray(open("original.bin", "rb").read())
data[0x10:0x14] = b"\x70\x11\xFE\xFF"
open("expected.bin", "wb").write(data)
EOF2
    expect_file dec.bin expected.bin
    expect_file dec.bak original.bin
}

# Alt-L loads a second file with a fresh view; after typing in it, F6 asks whether to save it
# and goes back to the first file exactly as it was left (place, field, numbering, block);
# F6 again shows the second file (now saved) as it was left, and back once more.
test_session_switching_files() {
    scratch
    session_data a.bin 2000
    python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 5 + 1) & 255 for i in range(500)))' > "$KT_DIR/b.bin"
    cp "$KT_DIR/a.bin" "$KT_DIR/a.original"
    cp "$KT_DIR/b.bin" "$KT_DIR/b.original"
    start a.bin
    wait_line 4 "  0000000   03 0A" || return

    # The view of a.bin: a four-byte block fixed at 0x300, decimal numbering, character field.
    go_to 300 0x300 || return
    send F3
    wait_for "Задайте блок" || return
    send_text "4"
    send Enter
    wait_gone "Задайте блок" || return
    send F3
    wait_line 24 " Блок:  адрес > 0000300  длина > 0000004" || return
    send C-n
    wait_for "Адpес д" || return
    send F2
    wait_cursor 13 65 || return
    local view_a=$KT_DIR/.view-a
    snapshot "$view_a"

    # Alt-L: the second file, top of the file, hex field and numbering, no block.
    send M-l
    wait_for "Загpузка файла. Имя файла:" || return
    send_text "b.bin"
    send Enter
    wait_line 1 " Файл=$KT_DIR/b.bin" || return
    wait_line 4 "  0000000   01 06 0B 10" || return
    wait_line 3 "Адpес ш"
    wait_line 24 " Блок:  адрес > 0000000  длина > 0000000"
    wait_cursor 4 12 || return
    send_text "4142"
    wait_line 4 "  0000000   41 42 0B 10" || return
    wait_cursor 4 18 || return

    # F6: b.bin was changed, so the save question comes first.
    send F6
    wait_for "Изменения сохpанить ?" || return
    wait_for "Загрузка файла"
    wait_for "Файл был изменен !"
    send Enter
    wait_screen "$view_a" || return
    wait_cursor 13 65 || return
    python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[0:2] = b"AB"; open(sys.argv[2], "wb").write(d)' \
        "$KT_DIR/b.original" "$KT_DIR/b.expected"
    expect_file b.bin b.expected
    expect_file b.bak b.original

    # F6 again: b.bin, unchanged since its save, comes back without a question, as it was left.
    send F6
    wait_line 1 " Файл=$KT_DIR/b.bin" || return
    wait_line 4 "  0000000   41 42 0B 10" || return
    wait_line 3 "Адpес ш"
    wait_cursor 4 18 || return
    send F6
    wait_screen "$view_a" || return
    wait_cursor 13 65 || return

    # A character typed into the block of a.bin, then save on leaving.
    send_text "Z"
    wait_line 13 "  0000768   03 0A 11 5A" || return
    leave_saving
    python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[0x303] = ord("Z"); open(sys.argv[2], "wb").write(d)' \
        "$KT_DIR/a.original" "$KT_DIR/a.expected"
    expect_file a.bin a.expected
    expect_file a.bak a.original
    expect_file b.bin b.expected
    expect_file b.bak b.original
}

# Help and the shell in the middle of an edit: both give back the screen exactly as it was,
# the cursor where it was, and the change made before them is saved at the end; the key that
# closes the help is not typed into the file.
test_session_help_and_shell() {
    scratch
    session_data data.bin 1000
    cp "$KT_DIR/data.bin" "$KT_DIR/original.bin"
    KT_ENV=(SHELL=/bin/sh "PS1=inner$ ")
    start data.bin
    wait_line 4 "  0000000   03 0A" || return
    # A changed byte, a fixed block, replace mode, the cursor on a second digit.
    send Down Down
    wait_address 0x20 || return
    send_text "99"
    wait_line 6 "  0000020   99 EA" || return
    send F3
    wait_for "Задайте блок" || return
    send Down
    wait_gone "Задайте блок" || return
    send F3
    wait_line 24 " Блок:  адрес > 0000021  длина > 0000017" || return
    send C-r Right
    wait_line 23 " Замена  " || return
    wait_cursor 7 16 || return
    local before=$KT_DIR/.before
    snapshot "$before"

    send M-h
    wait_for "Нажмите любую клавишу." || return
    wait_line 0 "Помощь"
    wait_for "маркировка блока:"
    wait_for "режим double"
    wait_for "выход в DOS"
    send a
    wait_screen "$before" || return
    wait_cursor 7 16 || return

    send M-d
    wait_for "Для возвpата в pедактоp введите exit" || return
    wait_for "inner$" || return
    send_text "exit"
    send Enter
    wait_screen "$before" || return
    wait_cursor 7 16 || return

    # Still editing: the next digit goes where the cursor is.
    send_text "7"
    wait_line 7 "  0000030   53 57 61" || return
    leave_saving
    session_model <<'EOF2'
data = bytearray(open("original.bin", "rb").read())
data[0x20] = 0x99
data[0x31] = (data[0x31] & 0xF0) | 0x7
open("expected.bin", "wb").write(data)
EOF2
    expect_file data.bin expected.bin
    expect_file data.bak original.bin
}

# The editor's terminal input not yet read by it, in bytes.
unread_input() {
    python3 -c '
import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
print(struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0])
' "$(kt_tmux display-message -p -t kt '#{pane_tty}')"
}
kt_input_read() { [ "$(unread_input)" = 0 ]; }

# A terminal of 70x20 gets the notice instead of a broken screen, and keys typed blind are not
# taken; back at 80x25 the editor's screen is exactly as before, the file unchanged.
test_session_resize() {
    scratch
    session_data data.bin 1000
    cp "$KT_DIR/data.bin" "$KT_DIR/original.bin"
    start data.bin
    wait_line 4 "  0000000   03 0A" || return
    send Down Right
    wait_cursor 5 13 || return
    local before=$KT_DIR/.before
    snapshot "$before"

    kt_tmux resize-window -t kt -x 70 -y 20
    wait_line 0 "Kiv: нужен экран 80x24, а сейчас 70x20. Увеличьте окно терминала." || return
    wait_for "70x20"
    kt_screen_lacks "Файл=" || fail "the editor's screen shows on a 70x20 terminal"
    send_text "12"
    send F3
    kt_poll 5 kt_input_read || fail "the editor does not read its input while the notice shows"

    kt_tmux resize-window -t kt -x 80 -y 25
    wait_screen "$before" || return
    wait_cursor 5 13 || return
    # Nothing was changed: leaving asks no save question.
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
    expect_file data.bin original.bin
}

# Saving without leaving: Ctrl-S (the raw byte 0x13, which no flow control may take) and
# Alt-S (Esc s) save, the key after the bottom line acts, undo and redo cross both saves, a
# save at an earlier step writes that content, and leaving asks no save question when nothing
# changed since.

# Writes MODEL.bin: the scratch folder's original.bin with bytes set at addresses
# (ADDRESS=HEX ...).
saving_model() {
    local out=$1; shift
    (cd "$KT_DIR" && python3 - "$out" "$@" <<'PY'
import sys
data = bytearray(open("original.bin", "rb").read())
for change in sys.argv[2:]:
    address, value = change.split("=")
    data[int(address)] = int(value, 16)
open(sys.argv[1], "wb").write(data)
PY
    )
}

test_session_saving_without_leaving() {
    scratch
    session_data data.bin 5000
    cp "$KT_DIR/data.bin" "$KT_DIR/original.bin"
    saving_model first.bin 0=41
    saving_model second.bin 0=41 1=42
    start data.bin
    wait_line 4 "  0000000   03 0A 11 18" || return

    send_text "41"
    send C-s
    wait_line 24 " Файл записан: $KT_DIR/data.bin" || return
    expect_file data.bin first.bin
    expect_file data.bak original.bin
    # The key that ends the line acts: the next byte is typed.
    send_text "42"
    wait_line 4 "  0000000   41 42 11 18" || return
    wait_gone "Файл записан:" || return
    send M-s
    wait_line 24 " Файл записан: $KT_DIR/data.bin" || return
    expect_file data.bin second.bin
    expect_file data.bak original.bin

    # Back across both saves, forward one step, and a save there.
    send C-z C-z
    wait_line 4 "  0000000   03 0A 11 18" || return
    send C-y
    wait_line 4 "  0000000   41 0A 11 18" || return
    send C-s
    wait_line 24 " Файл записан: $KT_DIR/data.bin" || return
    expect_file data.bin first.bin
    expect_file data.bak original.bin
    # Nothing changed since: nothing written, and leaving asks only whether to leave.
    send C-s
    wait_line 24 " Файл не изменён, записывать нечего." || return
    send M-x
    wait_for "Вы хотите выйти" || return
    expect_screen_has "из pедактоpа?"
    send Enter
    stop 0
    expect_file data.bin first.bin
    expect_file data.bak original.bin
}
