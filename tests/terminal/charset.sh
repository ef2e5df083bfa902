# The character field's sets at a real terminal: Ctrl-K and Alt-K as the terminal sends them,
# a character of the set shown typed although 8-bit meta would read it as Alt, and the names
# of the command line and of KIV_CHARSET.

test_charset_typed_in_the_set_shown_never_alt() {
    scratch
    printf '....' > "$KT_DIR/z.bin"
    start --charset latin1 z.bin
    wait_line 2 "Latin-1" || return
    send F2
    # "è" is what XTerm's 8-bit meta sends for Alt-h: in Latin-1 it is a letter, typed.
    send_text "è"
    wait_line 4 "è..." || return
    expect_line 4 "E8 2E 2E 2E"
    screen | grep -q "Помощь" && fail "the letter was read as Alt-H"
    # Ctrl-K (the byte 0x0B): UTF-8, where the lone byte E8 is no character.
    send C-k
    wait_line 2 "UTF-8" || return
    expect_line 4 "░..."
    # Alt-K (Esc k) takes the next set: CP866 again, where E8 is "ш".
    send M-k
    wait_line 2 "CP866" || return
    expect_line 4 "ш..."
    send C-s
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
    [ "$(od -An -tx1 "$KT_DIR/z.bin" | tr -d ' ')" = e82e2e2e ] ||
        fail "the file holds $(od -An -tx1 "$KT_DIR/z.bin")"
}

test_charset_meta_for_a_character_the_set_lacks() {
    # CP866 has no "è": 8-bit meta reads it as Alt-H, the help.
    scratch
    printf '....' > "$KT_DIR/z.bin"
    start z.bin
    wait_line 2 "CP866" || return
    send F2
    send_text "è"
    wait_for "Помощь" || return
    send Escape
    wait_gone "Помощь" || return
    expect_line 4 "...."
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}

test_charset_unknown_names_are_a_bad_command_line() {
    scratch
    local out status
    out=$(cd "$KT_DIR" && "$KIV" --charset ebcdic 2>&1 </dev/null)
    status=$?
    [ "$status" = 2 ] || fail "--charset ebcdic: exit status $status, expected 2"
    case "$out" in
        *"unknown character set: ebcdic"*"cp866"*"utf-8"*) ;;
        *) fail "--charset ebcdic: no clear message: $out" ;;
    esac
    out=$(cd "$KT_DIR" && KIV_CHARSET=koi8 "$KIV" 2>&1 </dev/null)
    status=$?
    [ "$status" = 2 ] || fail "KIV_CHARSET=koi8: exit status $status, expected 2"
    case "$out" in
        *"KIV_CHARSET names an unknown character set: koi8"*) ;;
        *) fail "KIV_CHARSET=koi8: no clear message: $out" ;;
    esac
    # The option wins over the environment, even over a bad name there.
    out=$(cd "$KT_DIR" && KIV_CHARSET=koi8 "$KIV" --charset UTF-8 --keys - --dump - 2>&1 </dev/null)
    status=$?
    [ "$status" = 0 ] || fail "--charset UTF-8 with a bad KIV_CHARSET: exit status $status"
    printf '%s\n' "$out" | sed -n 3p | grep -q "UTF-8" || fail "the header lacks UTF-8: $out"
    [ -z "$(ls -A "$KT_DIR")" ] || fail "files were made: $(ls -A "$KT_DIR")"
}
