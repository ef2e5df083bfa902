# A long search in a real terminal: after a second it shows how far it has got on the bottom
# line, and Esc stops it with the cursor where it was.

test_search_progress_and_esc() {
    scratch
    # A gigabyte of zeros: the letter "a" in either case is nowhere, and a search that ignores
    # case looks at every byte. A byte is written every 60 KiB, so that the holes between are
    # too short to be stepped over and the search reads the whole file.
    python3 -c "import os,sys;f=os.open(sys.argv[1],os.O_WRONLY|os.O_CREAT,0o644)
os.ftruncate(f,1<<30)
[os.pwrite(f,bytes(1),i) for i in range(0,1<<30,61440)]" "$KT_DIR/big.bin"
    start big.bin
    wait_for "0000000" 30 || return
    send F5
    wait_for "Поиск. Введите" || return
    send F3
    send_text "a"
    send Enter
    wait_for "Поиск: просмотрено" 20 || return
    expect_line 24 "Esc=отмена"
    send Escape
    wait_gone "просмотрено" || return
    expect_line 24 "Блок:"
    expect_line 4 "0000000"
    screen | grep -q "Образ не найден" && fail "the stopped search said it found nothing"
    send Escape
    wait_for "Вы хотите выйти" || return
    send Enter
    stop 0
}
