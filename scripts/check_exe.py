#!/usr/bin/env python3
"""Checks a built Windows executable of rivar without running it.

    scripts/check-exe.sh [--config resources/config.rc] [--max-size 36912] EXE

Checked: the file size limit (--max-size 0: none); a GUI-subsystem PE image; the exploit
mitigations the loader applies from the header: ASLR (DYNAMIC_BASE, with base relocations to
move the image by, and HIGH_ENTROPY_VA for a 64-bit image) and DEP (NX_COMPAT); no section
both writable and executable; imports only from KERNEL32, USER32, ADVAPI32 and msvcrt (no
C++ runtime or libgcc DLL), with the first three present, and no delay-loaded or bound
imports that would bring other DLLs in; no symbol table left; the application manifest asking
for administrator rights with the supportedOS entries of Vista to Windows 10/11 and declaring
DPI awareness (dpiAware true/pm, dpiAwareness PerMonitorV2 then PerMonitor); the icon (group
101, one 32x32 image of 16 colours); and the configuration table: string resources 1 to 50 of
language 0x0411, each present, non-empty and equal to the entry of the resource script (so
windres turned the UTF-8 script into the right UTF-16), and each representable in code page
932, which LoadStringA answers in.
Prints one line per check; exit code 1 when any failed.
"""

import argparse
import os
import re
import struct
import sys

ALLOWED_IMPORTS = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"}
REQUIRED_IMPORTS = {"kernel32.dll", "user32.dll", "advapi32.dll"}
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10/11",
}
RT_ICON, RT_STRING, RT_GROUP_ICON, RT_MANIFEST = 3, 6, 14, 24
# Header flags: COFF characteristics, DllCharacteristics and section characteristics.
RELOCS_STRIPPED = 0x0001
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT = 0x0020, 0x0040, 0x0100
SCN_MEM_EXECUTE, SCN_MEM_WRITE = 0x20000000, 0x80000000
BASE_RELOCATION, BOUND_IMPORT, DELAY_IMPORT = 5, 11, 13
JAPANESE = 0x0411


class PeImage:
    """The parts of a PE image the checks need."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        self.is64 = magic == 0x20B
        self.image_base = (struct.unpack_from("<Q", data, opt + 24)[0] if self.is64
                           else struct.unpack_from("<I", data, opt + 28)[0])
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        directories = opt + (112 if self.is64 else 96)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(count)]
        self.sections = []
        self.section_flags = []
        table = opt + optional_size
        for i in range(sections):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
            self.sections.append((name.rstrip(b"\0").decode(), vsize, va, rsize, raw))
            self.section_flags.append(flags)

    def directory(self, index):
        """(rva, size) of a data directory entry; (0, 0) when the header has none."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def delay_imports(self):
        """Names of the DLLs of the delay-load directory."""
        rva, _ = self.directory(DELAY_IMPORT)
        names = []
        if not rva:
            return names
        pos = self.offset(rva)
        while True:
            attributes, name = struct.unpack_from("<II", self.data, pos)
            if not name:
                break
            # Version 1 descriptors (attributes bit 0) hold addresses, older ones pointers.
            names.append(self.cstring(name if attributes & 1 else name - self.image_base))
            pos += 32
        return names

    def offset(self, rva):
        for _, vsize, va, rsize, raw in self.sections:
            if va <= rva < va + max(vsize, rsize):
                return raw + rva - va
        raise ValueError(f"address {rva:#x} is in no section")

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def imports(self):
        """{dll name: [function names]}"""
        rva, size = self.directories[1]
        result = {}
        if not rva:
            return result
        pos = self.offset(rva)
        thunk_size = 8 if self.is64 else 4
        while True:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, pos)
            if not name:
                break
            functions = []
            t = self.offset(lookup or first)
            while True:
                entry = int.from_bytes(self.data[t:t + thunk_size], "little")
                if not entry:
                    break
                if entry >> (thunk_size * 8 - 1):
                    functions.append(f"#{entry & 0xFFFF}")
                else:
                    functions.append(self.cstring((entry & 0x7FFFFFFF) + 2))
                t += thunk_size
            result[self.cstring(name)] = functions
            pos += 20
        return result

    def resources(self):
        """{(type, id, language): bytes}; named entries are keyed by their names."""
        rva, _ = self.directories[2]
        result = {}
        if not rva:
            return result
        base = self.offset(rva)

        def entries(offset):
            named, ids = struct.unpack_from("<HH", self.data, base + offset + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield key, target

        for rtype, t1 in entries(0):
            for rid, t2 in entries(t1 & 0x7FFFFFFF):
                for lang, t3 in entries(t2 & 0x7FFFFFFF):
                    data_rva, size, _, _ = struct.unpack_from("<IIII", self.data, base + t3)
                    start = self.offset(data_rva)
                    result[(rtype, rid, lang)] = self.data[start:start + size]
        return result


def string_table(resources, language):
    """{id: text} of all string resources of one language."""
    strings = {}
    for (rtype, block, lang), data in resources.items():
        if rtype != RT_STRING or lang != language:
            continue
        pos = 0
        for i in range(16):
            length = struct.unpack_from("<H", data, pos)[0]
            text = data[pos + 2:pos + 2 + 2 * length].decode("utf-16-le", "surrogatepass")
            pos += 2 + 2 * length
            if length:
                strings[(block - 1) * 16 + i] = text
    return strings


_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "a": "\a", "\\": "\\", '"': '"'}


def script_strings(path):
    """{id: text} of the STRINGTABLE entries of a resource script (the simple form used by
    our configuration scripts: one 'ID, "text"' per line, C escapes)."""
    strings = {}
    inside = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            stripped = line.strip()
            if stripped.upper() == "BEGIN":
                inside = True
            elif stripped.upper() == "END":
                inside = False
            elif inside:
                m = re.match(r'(\d+)\s*,\s*"((?:[^"\\]|\\.|"")*)"', stripped)
                if m:
                    raw = m.group(2).replace('""', '"')
                    strings[int(m.group(1))] = re.sub(r"\\(.)",
                                                      lambda e: _ESCAPES.get(e.group(1),
                                                                             e.group(1)), raw)
    return strings


def main(argv=None):
    ap = argparse.ArgumentParser(description="Checks a built rivar.exe.")
    ap.add_argument("exe")
    ap.add_argument("--max-size", type=int, default=36912,
                    help="largest allowed file size in bytes (default 36912; 0: no limit)")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--config", default=os.path.join(here, "..", "resources", "config.rc"),
                    help="resource script the table must match ('' to skip)")
    args = ap.parse_args(argv)

    failures = 0

    def check(ok, message):
        nonlocal failures
        print(("ok     " if ok else "FAILED ") + message)
        if not ok:
            failures += 1

    with open(args.exe, "rb") as f:
        data = f.read()
    image = PeImage(data)
    arch = "x86-64" if image.is64 else "i686"
    if args.max_size:
        check(len(data) <= args.max_size,
              f"size {len(data)} bytes ({arch}), limit {args.max_size}")
    check(image.subsystem == 2, f"subsystem {image.subsystem} (2 = Windows GUI)")
    check(image.symbol_table == 0 and image.symbol_count == 0, "no symbol table (stripped)")

    flags = image.dll_characteristics
    relocations = image.directory(BASE_RELOCATION)[1] > 0
    check(bool(flags & DYNAMIC_BASE) and relocations
          and not image.characteristics & RELOCS_STRIPPED,
          "ASLR: DYNAMIC_BASE with base relocations")
    if image.is64:
        check(bool(flags & HIGH_ENTROPY_VA), "ASLR: HIGH_ENTROPY_VA (64-bit addresses)")
    check(bool(flags & NX_COMPAT), "DEP: NX_COMPAT")
    both = [name for (name, *_), f in zip(image.sections, image.section_flags)
            if f & SCN_MEM_WRITE and f & SCN_MEM_EXECUTE]
    check(not both, "no section both writable and executable"
          + (f" (both: {', '.join(both)})" if both else ""))

    imports = image.imports()
    names = {name.lower() for name in imports}
    check(names <= ALLOWED_IMPORTS and REQUIRED_IMPORTS <= names,
          "imports " + ", ".join(sorted(imports)))
    check(not any(re.search(r"libstdc|libgcc|winpthread", n) for n in names),
          "no C++ runtime or libgcc DLL")
    delayed = image.delay_imports()
    check(not delayed, "no delay-loaded imports" + (f" ({', '.join(delayed)})" if delayed else ""))
    check(image.directory(BOUND_IMPORT)[0] == 0, "no bound imports")

    resources = image.resources()
    manifests = [v for (t, i, _), v in resources.items() if t == RT_MANIFEST and i == 1]
    manifest = manifests[0].decode("utf-8", "replace") if manifests else ""
    check(bool(manifests), "manifest (type 24, id 1) present")
    check('level="requireAdministrator"' in manifest, "manifest asks for administrator rights")
    found = [name for guid, name in SUPPORTED_OS.items() if guid in manifest.lower()]
    check(len(found) == len(SUPPORTED_OS), "manifest supportedOS: " + ", ".join(found))
    check(bool(re.search(r"<dpiAware\b[^>]*>\s*true/pm\s*</dpiAware>", manifest, re.I))
          and bool(re.search(r"<dpiAwareness\b[^>]*>\s*PerMonitorV2\s*,\s*PerMonitor\s*"
                             r"</dpiAwareness>", manifest, re.I)),
          "manifest declares DPI awareness (true/pm; PerMonitorV2, PerMonitor)")

    groups = [v for (t, i, _), v in resources.items() if t == RT_GROUP_ICON and i == 101]
    icon_ok = False
    if groups:
        _, _, count = struct.unpack_from("<HHH", groups[0], 0)
        if count == 1:
            w, h, colours, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH",
                                                                          groups[0], 6)
            icons = [v for (t, i, _), v in resources.items() if t == RT_ICON and i == icon_id]
            icon_ok = (w, h, colours, bits) == (32, 32, 16, 4) and bool(icons) and \
                len(icons[0]) == size
    check(icon_ok, "icon group 101: one 32x32 image of 16 colours")

    table = string_table(resources, JAPANESE)
    present = [i for i in range(1, 51) if table.get(i)]
    check(len(present) == 50, f"string table (language 0x0411): {len(present)} of 50 entries")
    unencodable = []
    for i, text in table.items():
        try:
            text.encode("cp932")
        except UnicodeEncodeError:
            unencodable.append(i)
    check(not unencodable, "every string has a code page 932 form"
          + (f" (not: {unencodable})" if unencodable else ""))
    if args.config:
        expected = script_strings(args.config)
        differ = [i for i in range(1, 51) if expected.get(i) != table.get(i)]
        check(not differ, f"strings equal to {os.path.relpath(args.config)}"
              + (f" (differ: {differ})" if differ else ""))

    print(f"{args.exe}: {'all checks passed' if not failures else f'{failures} checks failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
