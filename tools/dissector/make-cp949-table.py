#!/usr/bin/env python3
"""Writes the CP949 tables into orvsock.lua, from Python's own cp949 codec.

CP949 is KS X 1001 (EUC-KR) plus the 8822 Hangul syllables that KS X 1001 lacks. All 11172
syllables are in Unicode order both in KS X 1001's rows B0-C8 and in the extended area (lead
bytes 81-C6 with the trail bytes 41-5A, 61-7A and 81-FE, minus KS X 1001's own square), so a
bit per syllable (is it in KS X 1001?) gives every Hangul code. The rest (symbols, letters,
hanja: lead bytes A1-AC and CA-FD with trail bytes A1-FE) is written as one text of 94
characters per lead byte, NUL where a code is unassigned.

Usage: make-cp949-table.py [orvsock.lua]   (rewrites the part between the BEGIN and END lines)
"""

import os
import sys

BEGIN = "-- BEGIN CP949 TABLE\n"
END = "-- END CP949 TABLE\n"
SYLLABLES = range(0xAC00, 0xD7A4)


def decode_pair(lead, trail):
    try:
        return bytes([lead, trail]).decode("cp949")
    except UnicodeDecodeError:
        return None


def ks_hangul_bits():
    ks = set()
    for lead in range(0xB0, 0xC9):
        for trail in range(0xA1, 0xFF):
            ch = decode_pair(lead, trail)
            if ch is not None and ord(ch) in SYLLABLES:
                ks.add(ord(ch))
    if len(ks) != 2350:
        raise SystemExit("expected the 2350 syllables of KS X 1001, found %d" % len(ks))
    bits = "".join("1" if cp in ks else "0" for cp in SYLLABLES)
    bits += "0" * (-len(bits) % 4)
    return "".join("%X" % int(bits[i : i + 4], 2) for i in range(0, len(bits), 4))


def rows():
    result = {}
    for lead in range(0xA1, 0xFF):
        if 0xB0 <= lead <= 0xC8:
            continue  # the Hangul rows
        chars = [decode_pair(lead, trail) for trail in range(0xA1, 0xFF)]
        if any(ch is not None and ord(ch) in SYLLABLES for ch in chars):
            raise SystemExit("row %02X holds Hangul syllables" % lead)
        if any(ch is not None for ch in chars):
            result[lead] = chars
    return result


def lua_table():
    bits = ks_hangul_bits()
    out = ["cp949_ks_hangul_bits = [[\n"]
    for i in range(0, len(bits), 96):
        out.append(bits[i : i + 96] + "\n")
    out.append("]]\n")
    out.append("cp949_rows = {\n")
    for lead, chars in sorted(rows().items()):
        text = "".join("\\000" if ch is None else ch for ch in chars)
        if '"' in text or "\\" in text.replace("\\000", "") or "\n" in text:
            raise SystemExit("row %02X needs escapes this writer does not make" % lead)
        out.append('    [0x%02X] = "%s",\n' % (lead, text))
    out.append("}\n")
    return "".join(out)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              "orvsock.lua")
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    start, end = text.index(BEGIN) + len(BEGIN), text.index(END)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text[:start] + lua_table() + text[end:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
