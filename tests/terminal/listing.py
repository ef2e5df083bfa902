#!/usr/bin/env python3
"""Writes the printed listing a file must give, as the printer receives it (UTF-8 with the
screen's glyphs, each line carriage return, text, line feed).

usage: listing.py FILE [FIRST LAST] [--decimal]      (lines FIRST..LAST, default the whole file)
"""
import sys

EOF_MARK = "\u2665"  # code 3 as the screen draws it


def glyph(b):
    if b == 3:
        return EOF_MARK
    if b == 0x7F:
        return "\u2302"
    return bytes([b]).decode("cp866")


def line(data, n, hex_numbering):
    a = n * 16
    text = ("%07X " % a) if hex_numbering else ("%07d " % a)
    chars = ""
    i = 0
    while i < 16 and a + i < len(data):
        text += "%02X " % data[a + i]
        chars += " " if data[a + i] < 0x20 else glyph(data[a + i])
        i += 1
    if i < 16:
        text += EOF_MARK + "   " * (16 - i)
        chars += EOF_MARK
    return text + chars


def header(hex_numbering):
    return ("Адрес " + ("ш" if hex_numbering else "д") + " "
            + "".join(" %X " % i for i in range(16)) + "".join("%X" % i for i in range(16)))


def main():
    args = [a for a in sys.argv[1:] if a != "--decimal"]
    hex_numbering = "--decimal" not in sys.argv
    data = open(args[0], "rb").read()
    first, last = (int(args[1]), int(args[2])) if len(args) == 3 else (0, len(data) // 16)
    out = "\r" + header(hex_numbering) + "\n"
    for n in range(first, last + 1):
        out += "\r" + line(data, n, hex_numbering) + "\n"
    sys.stdout.buffer.write(out.encode("utf-8"))


main()
