"""Fixture of the end-to-end Wine tests: an installed game folder in the prefix's drive C:,
an update folder packed behind a program with rivar-pack, and what the folder must look
like afterwards.

The update holds a file of every record kind, each meeting the case that decides its fate:
written because absent, replaced because older, skipped because newer, written always,
written only where absent, deleted. Times are fixed; packing and running both use the zone
Asia/Tokyo (the harness sets TZ), so a written file's last-write time is the source file's.
"""

import calendar
import json
import os
import random
import shutil
import stat
import subprocess

GAME_FOLDER = "rivar-game"  # C:\rivar-game\
DOWNLOAD_FOLDER = "rivar-dl"  # C:\rivar-dl\, where the update program is started from

# Windows FILETIME of the Unix epoch, in 100 ns units.
EPOCH_AS_FILETIME = 116444736000000000

READONLY, HIDDEN, SYSTEM = 0x1, 0x2, 0x4


def utc(year, month, day, hour=12, minute=0, second=0):
    return calendar.timegm((year, month, day, hour, minute, second))


T2019, T2020, T2021, T2022, T2024, T2025 = (utc(2019, 3, 4, 5, 6, 7), utc(2020, 8, 9, 10, 11, 12),
                                            utc(2021, 1, 2, 3, 4, 5), utc(2022, 6, 7, 8, 9, 10),
                                            utc(2024, 2, 29, 23, 59, 58),
                                            utc(2025, 12, 31, 1, 2, 3))


def noise(seed, size):
    """Bytes that do not compress: the packer stores them."""
    return random.Random(seed).randbytes(size)


def repeated(text, size):
    """Bytes that compress well: the packer compresses them."""
    return (text * (size // len(text) + 1))[:size]


# The update: name -> (content, last-write time, DOS attributes to give the source file).
# Names use "/" here; in the archive and on Windows they use "\".
UPDATE = {
    "new.txt": (noise(1, 300), T2022, 0),
    "keep.txt": (noise(2, 300), T2021, 0),
    "replace.txt": (noise(3, 300), T2022, 0),
    "data/big.bin": (repeated(b"level 1 tiles; level 2 tiles; ", 100_000), T2022, 0),
    "always.bin": (noise(4, 200), T2020, 0),
    "always.txt": (repeated(b"always written\r\n", 5000), T2020, 0),
    "fresh.bin": (noise(5, 100), T2022, 0),
    "once.bin": (noise(6, 100), T2022, 0),
    "fresh.cfg": (repeated(b"fresh=1\r\n", 2700), T2022, 0),
    "once.cfg": (repeated(b"once=1\r\n", 2700), T2022, 0),
    "readonly.txt": (noise(7, 50), T2022, READONLY),
    "hidden.dat": (noise(8, 50), T2022, HIDDEN | SYSTEM),
    # Both characters end in the byte 0x5C in code page 932 (ソ 83 5C, 表 95 5C).
    "ソフト表.txt": (noise(9, 64), T2022, 0),
}
DELETE = ["old.dat", "gone.dat"]
PACK_OPTIONS = ["--always", "always.*", "--missing", "once.*", "--missing", "fresh.*"]

# The record kind rivar-pack must have chosen for each name.
KINDS = {
    "new.txt": 0, "keep.txt": 0, "replace.txt": 0, "readonly.txt": 0, "hidden.dat": 0,
    "ソフト表.txt": 0, "data/big.bin": 16, "always.bin": 1, "always.txt": 17, "fresh.bin": 2,
    "once.bin": 2, "fresh.cfg": 18, "once.cfg": 18, "old.dat": 32, "gone.dat": 32,
}

# The installed game before the update: name -> (content, last-write time).
INSTALLED = {
    "R5UDO.EXE": (b"MZ the game", T2019),
    "keep.txt": (b"installed, newer than the update's copy", T2024),
    "replace.txt": (b"installed, older", T2019),
    "data/big.bin": (b"installed level data", T2019),
    "always.bin": (b"installed, newer, replaced all the same", T2025),
    "always.txt": (b"installed, newer, replaced all the same", T2025),
    "once.bin": (b"installed, kept because present", T2019),
    "once.cfg": (b"installed=1\r\n", T2019),
    "old.dat": (b"obsolete", T2019),
    "data/required.dat": (b"needed by the run mode", T2019),
}

# Fates: written from the update, or left as installed; old.dat is deleted.
WRITTEN = ["new.txt", "replace.txt", "data/big.bin", "always.bin", "always.txt", "fresh.bin",
           "fresh.cfg", "readonly.txt", "hidden.dat", "ソフト表.txt"]
UNTOUCHED = ["R5UDO.EXE", "keep.txt", "once.bin", "once.cfg", "data/required.dat"]


def _remove_tree(path):
    def make_writable(function, target, _):
        os.chmod(target, stat.S_IWUSR | stat.S_IRUSR | stat.S_IXUSR)
        function(target)
    if os.path.lexists(path):
        shutil.rmtree(path, onerror=make_writable)


def write_file(path, content, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    os.utime(path, (mtime, mtime))


def install_game(wine, extra=None, name=GAME_FOLDER):
    """Lays out the installed game in C:\\<name>\\ (only INSTALLED, plus `extra`, a dict
    like INSTALLED). Answers its Unix path."""
    folder = wine.drive_c(*name.split("\\"))
    _remove_tree(folder)
    for name, (content, mtime) in {**INSTALLED, **(extra or {})}.items():
        write_file(os.path.join(folder, name), content, mtime)
    return folder


def make_source(root, files=UPDATE):
    """Writes the update's files into root (a fresh folder) with their times and
    attributes: read-only as a missing write permission, hidden and system in the
    user.DOSATTRIB attribute, as Samba and Wine keep them."""
    _remove_tree(root)
    for name, (content, mtime, attributes) in files.items():
        path = os.path.join(root, name)
        write_file(path, content, mtime)
        if attributes & (HIDDEN | SYSTEM):
            os.setxattr(path, "user.DOSATTRIB", b"0x%x" % (attributes & (HIDDEN | SYSTEM)))
        if attributes & READONLY:
            os.chmod(path, 0o444)
    return root


def pack(rivar_pack, stub, source, output, extra_kinds=None):
    """Builds the update program: the stub with the source folder appended. Checks that every
    record has the kind the tests expect (KINDS, plus extra_kinds for added files)."""
    if os.path.exists(output):
        os.chmod(output, 0o644)
        os.remove(output)
    os.makedirs(os.path.dirname(output), exist_ok=True)
    args = [rivar_pack, "create", "--stub", stub, "-o", output, "--tz", "Asia/Tokyo"]
    args += PACK_OPTIONS
    for name in DELETE:
        args += ["--delete", name]
    r = subprocess.run(args + [source], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"rivar-pack create failed: {r.stderr.strip()}")
    listing = subprocess.run([rivar_pack, "list", "--json", output], capture_output=True,
                             text=True, check=True)
    # The checksum record, folder records and the filler carry no file.
    kinds = {rec["name"].replace("\\", "/"): rec["kind"]
             for rec in json.loads(listing.stdout)["records"]
             if rec["kindName"] not in ("checksum", "folder", "filler")}
    wanted = {**KINDS, **(extra_kinds or {})}
    if kinds != wanted:
        raise AssertionError(f"rivar-pack chose other kinds: {kinds} != {wanted}")


def tree(folder):
    """{name with "/": (content, mtime in whole seconds, writable)} of a Unix folder tree."""
    result = {}
    for base, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(base, f)
            st = os.stat(path)
            with open(path, "rb") as fh:
                content = fh.read()
            result[os.path.relpath(path, folder)] = (content, int(st.st_mtime),
                                                     bool(st.st_mode & stat.S_IWUSR))
    return result


def filetime(unix_time):
    return EPOCH_AS_FILETIME + unix_time * 10_000_000


def check_updated(wine, file_info_exe, folder, written=WRITTEN, untouched=UNTOUCHED,
                  update=UPDATE, installed=INSTALLED):
    """Compares the game folder with the fates above: contents (Unix side), last-write
    times and attributes (as Windows programs see them). Raises AssertionError."""
    problems = []
    now = tree(folder)
    expected_names = set(written) | set(untouched)
    if set(now) != expected_names:
        problems.append(f"files {sorted(now)}, expected {sorted(expected_names)}")
    listing = wine.list_files(file_info_exe, folder)
    for name in written:
        content, mtime, attributes = update[name]
        if name not in now:
            continue
        if now[name][0] != content:
            problems.append(f"{name}: content is not the update's")
        entry = listing.get(name.replace("/", "\\"))
        if entry is None:
            problems.append(f"{name}: not seen by Windows programs")
            continue
        if entry[1] != filetime(mtime):
            problems.append(f"{name}: last-write time {entry[1]}, expected {filetime(mtime)}")
        if entry[0] & 0x7 != attributes & 0x7:
            problems.append(f"{name}: attributes {entry[0]:#x}, expected {attributes:#x}")
    for name in untouched:
        content, mtime = installed[name]
        if name in now and (now[name][0] != content or now[name][1] != mtime):
            problems.append(f"{name}: changed, expected as installed")
    if problems:
        raise AssertionError("game folder after the update:\n  " + "\n  ".join(problems))
