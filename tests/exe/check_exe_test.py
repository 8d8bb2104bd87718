#!/usr/bin/env python3
"""Tests of scripts/check_exe.py: the built Windows executables pass it, and copies of them
with one flaw each put in (a mitigation flag cleared, a section made writable and executable,
an import of another DLL, a delay-loaded DLL, the DPI declaration gone) fail it, naming the
flaw.

    tests/exe/check_exe_test.py [BUILD_DIR ...]   (default build/mingw-i686 build/mingw-x64)

A build folder without rivar.exe is skipped.
"""

import contextlib
import io
import os
import struct
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "scripts"))

import check_exe  # noqa: E402

BUILDS = [os.path.join(REPO, "build", "mingw-i686"), os.path.join(REPO, "build", "mingw-x64")]


def run_check(data):
    """check_exe's exit code and output for an image (configuration table not compared)."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "rivar.exe")
        with open(path, "wb") as f:
            f.write(data)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_exe.main([path, "--config", "", "--max-size", "0"])
    return code, out.getvalue()


class Headers:
    """File offsets of the header fields the flaws are put into."""

    def __init__(self, data):
        self.image = check_exe.PeImage(bytes(data))
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        self.characteristics = pe + 22
        self.optional = pe + 24
        self.dll_characteristics = self.optional + 70
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        self.section_table = self.optional + optional_size
        self.directories = self.optional + (112 if self.image.is64 else 96)

    def section_flags(self, index):
        return self.section_table + 40 * index + 36

    def directory(self, index):
        return self.directories + 8 * index


def clear_flag(data, at, flag):
    value = struct.unpack_from("<H", data, at)[0]
    struct.pack_into("<H", data, at, value & ~flag)


def replace_once(data, old, new):
    assert len(old) == len(new)
    at = bytes(data).find(old)
    assert at >= 0, old
    data[at:at + len(old)] = new


def strip_relocations(data, h):
    struct.pack_into("<II", data, h.directory(check_exe.BASE_RELOCATION), 0, 0)


def writable_code(data, h):
    names = [name for name, *_ in h.image.sections]
    at = h.section_flags(names.index(".text"))
    value = struct.unpack_from("<I", data, at)[0]
    struct.pack_into("<I", data, at, value | check_exe.SCN_MEM_WRITE)


def foreign_import(data, h):
    replace_once(data, b"msvcrt.dll\0", b"ws2_32.dll\0")


def delay_import(data, h):
    # A delay-load descriptor naming evil.dll, in the zero padding behind a section's data.
    for name, vsize, va, rsize, raw in h.image.sections:
        start = (vsize + 7) & ~7
        if name != ".bss" and rsize >= start + 80:
            rva = va + start
            at = raw + start
            struct.pack_into("<II", data, at, 1, rva + 64)
            data[at + 64:at + 73] = b"evil.dll\0"
            struct.pack_into("<II", data, h.directory(check_exe.DELAY_IMPORT), rva, 64)
            return
    raise AssertionError("no section with room for a delay-load descriptor")


def no_dpi_awareness(data, h):
    replace_once(data, b"PerMonitorV2,PerMonitor", b"unaware                ")


FLAWS = [
    ("DYNAMIC_BASE cleared",
     lambda d, h: clear_flag(d, h.dll_characteristics, check_exe.DYNAMIC_BASE), "ASLR"),
    ("base relocations removed", strip_relocations, "ASLR"),
    ("NX_COMPAT cleared", lambda d, h: clear_flag(d, h.dll_characteristics, check_exe.NX_COMPAT),
     "DEP"),
    ("writable code section", writable_code, "no section both writable and executable"),
    ("import of ws2_32.dll", foreign_import, "imports"),
    ("delay-loaded evil.dll", delay_import, "no delay-loaded imports (evil.dll)"),
    ("no DPI awareness", no_dpi_awareness, "manifest declares DPI awareness"),
]


class CheckExeTest(unittest.TestCase):
    builds = BUILDS

    def products(self):
        found = [os.path.join(b, "rivar.exe") for b in self.builds
                 if os.path.isfile(os.path.join(b, "rivar.exe"))]
        if not found:
            self.skipTest("no Windows build")
        return found

    def test_built_products_pass(self):
        for path in self.products():
            with open(path, "rb") as f:
                code, out = run_check(f.read())
            self.assertEqual(code, 0, out)

    def test_each_flaw_fails_and_is_named(self):
        for path in self.products():
            with open(path, "rb") as f:
                original = f.read()
            flaws = list(FLAWS)
            if check_exe.PeImage(original).is64:
                flaws.append(("HIGH_ENTROPY_VA cleared",
                              lambda d, h: clear_flag(d, h.dll_characteristics,
                                                      check_exe.HIGH_ENTROPY_VA),
                              "HIGH_ENTROPY_VA"))
            for name, put_in, message in flaws:
                with self.subTest(exe=path, flaw=name):
                    data = bytearray(original)
                    put_in(data, Headers(data))
                    code, out = run_check(bytes(data))
                    self.assertEqual(code, 1, out)
                    failed = [line for line in out.splitlines() if line.startswith("FAILED")]
                    self.assertEqual(len(failed), 1, out)
                    self.assertIn(message, failed[0])


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        CheckExeTest.builds = [os.path.abspath(b) for b in sys.argv[1:]]
        sys.argv = sys.argv[:1]
    unittest.main(verbosity=2)
