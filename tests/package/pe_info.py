#!/usr/bin/env python3
"""Reads what a crash-dump tool and Windows' file properties read from a shipped DLL and its PDB.

  pe_info.py codeview DLL    the Debug Directory's CodeView (RSDS) record: GUID AGE PDB-NAME
  pe_info.py pdb PDB         the PDB information stream's GUID AGE
  pe_info.py version DLL     the version resource's FILEVERSION and PRODUCTVERSION (a.b.c.d each),
                             then its FileVersion and ProductVersion strings, one a line
  pe_info.py directories DLL the data directories that are present, by name

The GUID is printed as the hex of its 16 stored bytes, the same for both files, so that equal
lines mean the debugger takes the PDB for the DLL's.
"""
import struct
import sys

DIRECTORY_NAMES = ["export", "import", "resource", "exception", "security", "basereloc", "debug",
                   "architecture", "globalptr", "tls", "load_config", "bound_import", "iat",
                   "delay_import", "clr", "reserved"]


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ image")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((va, max(vsize, rsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} in no section")

    def directory(self, index):
        rva, size = self.directories[index] if index < len(self.directories) else (0, 0)
        return (self.offset(rva), size) if rva else (None, 0)


def codeview(path):
    pe = Pe(open(path, "rb").read())
    start, size = pe.directory(6)
    if start is None:
        raise SystemExit(f"{path}: no Debug Directory")
    for entry in range(start, start + size, 28):
        kind, length, _, raw = struct.unpack_from("<IIII", pe.data, entry + 12)
        record = pe.data[raw:raw + length]
        if kind == 2 and record[:4] == b"RSDS":
            guid, age = record[4:20], struct.unpack_from("<I", record, 20)[0]
            name = record[24:].split(b"\0")[0].decode()
            return f"{guid.hex()} {age} {name}"
    raise SystemExit(f"{path}: no CodeView (RSDS) record in the Debug Directory")


def pdb(path):
    data = open(path, "rb").read()
    if not data.startswith(b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"):
        raise SystemExit(f"{path}: not an MSF 7.00 file")
    block, _, _, directory_bytes, _, map_block = struct.unpack_from("<6I", data, 32)

    def blocks(numbers, length):
        return b"".join(data[n * block:(n + 1) * block] for n in numbers)[:length]

    directory_blocks = -(-directory_bytes // block)
    numbers = struct.unpack_from(f"<{directory_blocks}I", data, map_block * block)
    directory = blocks(numbers, directory_bytes)
    streams = struct.unpack_from("<I", directory)[0]
    sizes = struct.unpack_from(f"<{streams}I", directory, 4)
    at = 4 + 4 * streams
    stream_blocks = []
    for size in sizes:
        n = 0 if size == 0xFFFFFFFF else -(-size // block)
        stream_blocks.append(struct.unpack_from(f"<{n}I", directory, at))
        at += 4 * n
    info = blocks(stream_blocks[1], sizes[1])  # stream 1: the PDB information stream
    _, _, age = struct.unpack_from("<3I", info)
    return f"{info[12:28].hex()} {age}"


def version(path):
    data = open(path, "rb").read()
    pe = Pe(data)
    start, size = pe.directory(2)
    if start is None:
        raise SystemExit(f"{path}: no resources")
    # VS_FIXEDFILEINFO begins with its signature; the strings follow as UTF-16 key/value pairs.
    res = data[start:start + size]
    fixed = res.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0:
        raise SystemExit(f"{path}: no VS_FIXEDFILEINFO")
    fms, fls, pms, pls = struct.unpack_from("<4I", res, fixed + 8)
    lines = [f"{fms >> 16}.{fms & 0xFFFF}.{fls >> 16}.{fls & 0xFFFF}",
             f"{pms >> 16}.{pms & 0xFFFF}.{pls >> 16}.{pls & 0xFFFF}"]
    for key in ("FileVersion", "ProductVersion", "CompanyName", "LegalCopyright"):
        name = (key + "\0").encode("utf-16-le")
        at = res.find(name)
        if at < 0:
            lines.append(f"{key}=")
            continue
        at += len(name)
        at += (-at) % 4  # the value is 32-bit aligned within the resource
        end = at
        while res[end:end + 2] != b"\0\0":
            end += 2
        lines.append(f"{key}={res[at:end].decode('utf-16-le')}")
    return "\n".join(lines)


def directories(path):
    pe = Pe(open(path, "rb").read())
    return "\n".join(DIRECTORY_NAMES[i] for i, (rva, size) in enumerate(pe.directories) if rva and size)


if __name__ == "__main__":
    commands = {"codeview": codeview, "pdb": pdb, "version": version, "directories": directories}
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        raise SystemExit(__doc__)
    print(commands[sys.argv[1]](sys.argv[2]))
