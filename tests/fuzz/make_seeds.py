#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_keys from readable key lists.

Each seed is the input header (length of the edited file, seed byte, option byte) and one
byte per key, the key's index in KEY_TABLE of fuzz_keys.cpp (read from that file, so the
seeds follow the table); "Esc-later:N" is Esc-later with N = 1, 4, 16 or 64 looks. Usage: make_seeds.py [OUT_FOLDER]  (default: corpus/ beside it).
"""
import ast
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# name: (file length, seed byte, options byte, keys)
# options: bits 0-1 free space (0 plenty, 1 some, 2 little, 3 too little for a copy),
# bit 2 the second file is empty, bits 3-5 n: the store writes only n x 700 bytes more,
# bit 6 every step undone before the closing save, bit 7 b.bin is a.bin with a few bytes changed
# and another length.
SEEDS = {
    # the character sets, pastes in both fields, clicks, the wheel and resizes between keys
    "input_events": (3000, 1, 0, ["Ctrl-K", "Ctrl-K", "Ctrl-K", "Ctrl-K", "Ctrl-K",
                                  'Paste"41 42\\n4"', "Click:6,15", "WheelDown",
                                  "Size:80x40", "PgDn", '"a"', 'Paste"0123...z9"', "Alt-K",
                                  "Size:100x30", "F2", 'Paste"Hi\\tac\\nZ"', "Size:80x24",
                                  "WheelUp", "Click:10,66", "Ctrl-Z", "Ctrl-Y", "F3",
                                  "Click:5,14", "WheelDown", "F3", "Size:80x25", 'Paste"7f"',
                                  "F5", 'Paste"7f"', "Enter", "Click:13,33", "Click:22,70",
                                  'Paste""', "Ctrl-Home", "Down", "Down", "Down", "Down",
                                  'Paste"41 42\\n4"']),
    "type_hex": (100, 0, 0, ['"0"', '"1"', '"a"', '"c"', "Right", '"f"', '"E"', '"g"', "Left",
                             '"7"', "Down", '"9"', '"A"', "Enter", "Space"]),
    "type_chars": (70, 1, 0, ["F2", '"x"', '"Z"', "Space", "#160", "#255", "Backspace", "Enter",
                              "F2", "Left", "F2", '"5"']),
    "page_edges": (5000, 3, 0, ["PgDn"] * 6 + ['"1"', '"2"', "Up", "Up", '"f"'] + ["PgDn"] * 10 +
                   ['"a"', "Ctrl-End", "Left", '"c"', "Ctrl-Home", '"0"', "End", '"5"']),
    "insert_empty": (40, 2, 0, ["Alt-I", '"300" Enter', '"1"', '"2"', "PgDn", '"a"', "Del",
                                "Enter", "Ins"]),
    "replace_empty": (3000, 0, 0, ["Ctrl-R", "PgDn", "Alt-I", '"4100" Enter', '"7"', "Ctrl-R",
                                   "Alt-I", '"2"', "Enter"]),
    "mark_delete_insert": (200, 1, 0, ["Right", "F3", "Right", "Right", "Down", "F3", "Del",
                                       "Enter", "Down", "Ins", "Ctrl-R", "Ctrl-Home", "Ins"]),
    "mark_length": (300, 3, 0, ["F3", '"5"', '"0"', "Enter", "Down", "F3", "Alt-C", "Right",
                                "Del", "Right", "Enter", "F3", "F3", "F3"]),
    "mark_backward": (120, 0, 0, ["Down", "Down", "F3", "Left", "Left", "Up", "Right", '"a"',
                                  "PgUp", "F3", "Alt-C", "Ctrl-End", "Alt-C"]),
    "write_read": (150, 1, 0, ["F3", "Down", "F3", "Alt-W", '"c.bin" Enter', "Ctrl-End",
                               "Alt-R", '"c.bin" Enter', "Ctrl-R", "Ctrl-Home", "Alt-R",
                               '"b.bin" Enter']),
    "write_existing": (80, 2, 0, ["F3", "F3", "Alt-W", '"b.bin" Enter', "Enter", "Alt-W",
                                  '"a.bin" Enter', "Enter", "Esc"]),
    "load_switch": (64, 3, 0, ['"1"', "Alt-L", '"b.bin" Enter', "Enter", '"2"', "F6", "Enter",
                               "Right", "F6", "Right", "Enter"]),
    # the previous file is overwritten by a block of the second one, then F6 returns to it
    "switch_shrunk": (900, 2, 0, ["PgDn", "F3", "Ctrl-End", "F3", "Alt-L", '"b.bin" Enter',
                                  "F3", "F3", "Alt-W", '"a.bin" Enter', "F6", "Del", "Enter",
                                  "Ctrl-End", '"1"', "F6", "Enter"]),
    "load_new": (32, 0, 0, ["Alt-L", '"c.bin" Enter', "Enter", "Alt-I", '"300" Enter', "F6",
                            "Enter"]),
    "search": (2500, 1, 0, ["F5", '"a"', '"c"', "Enter", "Shift-F5", "Shift-F5", "F5", "Tab",
                            '"0"', '"1"', "Enter", "Shift-F5"]),
    # backward search (a mask, either case), the count, the comparison with the file at hand
    "scans": (2500, 1, 0, ["F5", '"a"', "Enter", "Alt-N", "Ctrl-End", "Alt-B", "F4", "Tab",
                           '"?"', '"1"', "F3", "Enter", "Alt-A", "Right", "Alt-L",
                           '"b.bin" Enter', "F8", "F9", "F6", "F9", "Alt->", "F4", "Enter",
                           "Alt-<", "F1", "Esc", "F8"]),
    "search_marking": (900, 1, 0, ["F3", "Right", "F5", '"f"', "Enter", "Shift-F5", "F3"]),
    "decimal": (64, 0, 0, ["Tab", '"1"', '"2"', "Enter", "Esc", "Ctrl-L", '"-"', '"5"', "Enter",
                           "Esc", "Ctrl-F", '"2"', '"."', '"5"', "Enter", "Esc", "Ctrl-D",
                           '"1"', "Enter", "Enter", "Esc"]),
    "print": (500, 3, 0, ["Alt-P", "Enter", "F3", "Down", "F3", "Alt-P", "Right", "Enter"]),
    "goto": (4000, 0, 0, ["Alt-G", '"300" Enter', '"a"', "Alt-G", '"4100" Enter', "Ctrl-N",
                          "Alt-G", '"2"', '"0"', "Enter", '"c"', "Ctrl-N"]),
    "help": (10, 0, 0, ["Alt-H", "Esc", "Alt-H", "Enter", '"1"']),
    "exit_save": (48, 1, 0, ['"1"', "Right", '"2"', "Esc", "Enter"]),
    "exit_discard": (48, 1, 0, ['"1"', "Alt-X", "Right", "Enter"]),
    "in_place": (1800, 3, 3, ["Enter", '"1"', '"a"', "PgDn", '"f"', "Alt-I", '"300" Enter',
                              '"2"', "F3", "Right", "F3", "Del", "Enter"]),
    # the edited file read in at the cursor, in place: its content as the editor holds it
    "read_in_place": (1800, 2, 3, ["Enter", '"1"', '"a"', "F3", "Right", "F3", "Del", "Enter",
                                   "PgDn", '"5"', "Ctrl-R", "Home", "Alt-R", '"a.bin" Enter',
                                   "Ctrl-End", "Up", "Alt-R", '"a.bin" Enter']),
    "little_room": (3000, 0, 2, ["Alt-I", '"4100" Enter', "Enter", "Right", "Enter", "F3",
                                 "Ctrl-End", "F3", "Alt-C", "Enter", "Enter"]),
    "some_room": (5000, 2, 1, ["Alt-I", '"4100" Enter', "Alt-I", '"4100" Enter', "Alt-I",
                               '"4100" Enter', "Right", "Enter", "Alt-R", '"a.bin" Enter']),
    "empty_file": (0, 0, 4, ["F3", '"1"', "Alt-I", '"300" Enter', '"1"', "Ins", "Alt-R",
                             '"b.bin" Enter', "Ctrl-End", "Ctrl-R", "Alt-I"]),
    # bits 3-5 of the options: the store may write only n x 700 bytes more after the load
    "broken_insert": (300, 0, 1 << 3, ["Alt-I", '"4100" Enter', "Enter", '"1"', "PgDn", '"2"',
                                       "Alt-I", '"300" Enter', "Ctrl-End", '"a"']),
    "broken_delete": (5000, 3, 2 << 3, ["F3", '"4100" Enter', "F3", "Del", "Enter", "Enter",
                                        "Right", "F3", "F3", "Del", "Enter", "Ins"]),
    # a listing whose page cannot be written back must keep the typed bytes
    "broken_print": (2145, 0xD5, 1 << 3, ["Alt-P", "Enter", "Enter", '"1"', "Alt-P", "Enter",
                                          "Enter", "Right", '"2"']),
    "broken_copy": (4000, 1, 1 << 3, ['"1"', "F3", '"300" Enter', "F3", "Alt-C", "Enter",
                                      "Ctrl-End", "Alt-C", "Enter", '"2"', "Ctrl-Home", '"5"']),
    # bit 6 of the options: every step is undone before the closing save
    "undo_redo": (3000, 1, 0x40, ['"1"', '"2"', "Ctrl-Z", "Ctrl-Y", "F3", "Down", "F3", "Del",
                                  "Enter", "Ctrl-Z", "Ctrl-Y", "Ctrl-Z", "Ctrl-End", "Ins",
                                  "Alt-I", '"300" Enter', "Ctrl-Z", "Ctrl-Z", '"a"', "Ctrl-Y",
                                  "Ctrl-Home", "Tab", '"1"', "Enter", '"2"', "Enter", "Esc",
                                  "Ctrl-Z", "Ctrl-Z", "Ctrl-Y"]),
    "undo_in_place": (1800, 3, 3 | 0x40, ["Enter", '"1"', '"a"', "PgDn", '"f"', "Ctrl-Z",
                                          "Alt-I", '"300" Enter', "Ctrl-Z", "Ctrl-Y", "F3",
                                          "Right", "F3", "Del", "Enter", "Ctrl-Z", "Ctrl-Z"]),
    "undo_broken": (4000, 1, (1 << 3) | 0x40, ['"1"', "PgDn", '"2"', "Alt-I", '"4100" Enter',
                                               "Ctrl-Z", "Ctrl-Y", "Ctrl-Z", "Enter", "Ctrl-Z",
                                               "Ctrl-Z"]),
    "undo_marking_switch": (200, 0, 0, ['"5"', "F3", "Right", "Ctrl-Z", "Ctrl-Y", "F3",
                                        "Ctrl-Z", "Alt-L", '"b.bin" Enter', "Enter", "Ctrl-Z",
                                        "F6", "Ctrl-Z", "Alt-X", "Enter"]),
    # saving without leaving: saves between edits, undo and redo across them, a save at an
    # earlier step, leaving after a save
    "save_keep": (3000, 1, 0x40, ['"1"', '"2"', "Ctrl-S", "F3", "Down", "F3", "Del", "Enter",
                                  "Alt-S", "PgDn", '"a"', "Ctrl-S", "Ctrl-Z", "Ctrl-Z",
                                  "Ctrl-Z", "Ctrl-S", "Ctrl-Y", "Ctrl-Y", "Ctrl-S", "Ctrl-Z",
                                  "Ins", "Ctrl-S", "Ctrl-S", '"f"']),
    "save_keep_leave": (500, 2, 0, ['"7"', "Ctrl-S", '"9"', "Ctrl-Z", "Esc", "Enter"]),
    # no room for the old version: " Нет " to keeping the source writes into the file itself
    # and ends the history; the next save makes the ".bak"
    "save_keep_no_room": (4000, 3, 3, ['"1"', "F3", '"300" Enter', "F3", "Del", "Enter",
                                       "Ctrl-S", "Right", "Enter", '"2"', "Ctrl-Z", "Ctrl-Z",
                                       "Ctrl-S", "Enter"]),
    # " Все " over matches a few hundred bytes apart, across the windows, then undone and redone
    "replace_all_sparse": (5000, 5, 0x40, ["F7", '"a"', '"c"', "Enter", '"g"', '"x"', "Enter",
                                           "Right", "Enter", "Down", "Ctrl-Z", "Ctrl-Y", "F7",
                                           "Enter", "Backspace", "Enter", "Right", "Enter",
                                           "Down"]),
    # Esc while " Все " runs, and at the questions
    "replace_all_esc": (5000, 5, 0, ["F7", '"a"', "Enter", '"Z"', "Enter", "Right",
                                     "Esc-later:16", "Enter", "Down", "Ctrl-Home", "F7", "Enter",
                                     '"Z"', '"Z"', "Enter", "Enter", "Left", "Enter", "Right",
                                     "Esc-later:4", "Enter", "Up", "Ctrl-Z"]),
    # a digit that keeps its nibble: each byte typed is its own step
    "undo_equal_digits": (100, 3, 0, ["Right"] * 8 + ['"A"', '"f"', "Left", "Left", '"A"',
                                                      '"0"', "Ctrl-Z", "Ctrl-Z", "Ctrl-Y",
                                                      '"5"', "Left", '"1"', "Right", '"A"',
                                                      "Ctrl-Z"]),
    # the other file is this one changed in a few places, 700 bytes shorter
    "compare_other_length": (4000, 3, 0x80, ["F8", "F8", "F8", "F8", "Ctrl-End", "F9", "F9",
                                             "F9", "Alt-L", '"b.bin" Enter', "F8", "F8", "F8",
                                             "F8", "F8", "Esc-later:1", "F9", "Ctrl-End", "F9",
                                             "F6", "Enter", "Ctrl-End", "F8", "F9"]),
}


def key_table():
    """The names of KEY_TABLE's entries, in order."""
    text = open(os.path.join(HERE, "fuzz_keys.cpp"), encoding="utf-8").read()
    body = text.split("constexpr KeyEntry KEY_TABLE[] = {", 1)[1].split("\n};", 1)[0]
    names = []
    for line in body.splitlines():
        m = re.search(r'("(?:[^"\\]|\\.)*")\},\s*$', line)
        if m:
            names.append(ast.literal_eval(m.group(1)))
    return names


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    names = key_table()
    looks = {1: 0, 4: 1, 16: 2, 64: 3}
    for seed, (length, seed_byte, options, keys) in SEEDS.items():
        data = bytearray([length & 0xFF, length >> 8, seed_byte, options])
        for key in keys:
            if key in names:
                data.append(names.index(key))
            elif key.startswith("Esc-later:"):
                data.append(names.index("Esc-later") +
                            len(names) * looks[int(key.split(":")[1])])
            else:
                raise SystemExit(f"no key {key!r} in KEY_TABLE")
        with open(os.path.join(out, "seed_" + seed), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds written to {out}")


if __name__ == "__main__":
    main()
