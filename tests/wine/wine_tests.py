#!/usr/bin/env python3
"""Wine tests of the Windows program: the real executables, message boxes answered by key.

Run through tests/wine/run.sh. Every case runs on the i686 product build and on the x86-64
build (registry view 32 and 64). One Wine prefix serves all cases; each case resets the
registry keys and folders it uses. Closing line: "wine: N passed, M failed".
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "scripts", "wine"))

import game  # noqa: E402
import rivar_wine  # noqa: E402

# Captions and texts of the shipped configuration table.
MAIN_CAPTION = "【ミナトリ バージョンアッププログラム】"
SHORT_CAPTION = "K5RIVAR"
PRODUCT = "【ミナトリ】"

# Registry keys of the shipped table (strings 7 and 8) and of the test tables.
APP_PATHS_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\R5UDO.EXE"
VERSION_KEY = "HKLM\\SOFTWARE\\VELLACOR\\R5UDO\\1.0"
VENDOR_KEY = "HKLM\\SOFTWARE\\VELLACOR"
TEST_KEY = "HKLM\\SOFTWARE\\RIVARTEST"


class Target:
    """One Windows build: its folder, registry view and programs."""

    def __init__(self, name, build_dir, view):
        self.name = name
        self.build_dir = build_dir
        self.view = view

    @property
    def product(self):
        return os.path.join(self.build_dir, "rivar.exe")

    def program(self, name):
        """A program of the test folder: rivar-<config>.exe or a helper."""
        return os.path.join(self.build_dir, "wine-tests", name + ".exe")


CASES = []


def case(function):
    CASES.append(function)
    return function


def expect_boxes(result, expected):
    """expected: [(caption, text)] in order; caption None skips the caption check."""
    got = [(b.caption, b.text) for b in result.boxes]
    want_texts = [t for _, t in expected]
    ok = len(got) == len(expected) and all(
        g_text == w_text and (w_caption is None or g_caption == w_caption)
        for (g_caption, g_text), (w_caption, w_text) in zip(got, expected))
    if not ok:
        raise AssertionError("message boxes differ\n  expected:\n"
                             + "".join(f"    [{c}] {t}\n" for c, t in expected)
                             + "  got:\n" + "".join(f"    {b}\n" for b in result.boxes)
                             + f"  texts: {want_texts == [t for _, t in got]}")


def expect_exit(result, code=0):
    if result.timed_out or result.exit_code != code:
        raise AssertionError(f"expected exit code {code}; run: {result.describe()}")


def reset_product_registry(wine, target, install_dir=None, version=None):
    """Removes the shipped table's keys, then sets the install directory and version."""
    values = []
    if install_dir is not None:
        values.append((APP_PATHS_KEY, "Path", install_dir))
    if version is not None:
        values.append((VERSION_KEY, "VER", version))
    wine.reg_set(values, delete=[APP_PATHS_KEY, VENDOR_KEY], view=target.view)


def run(wine, target, exe, answers=()):
    return wine.run_program(exe, answers, box_text_exe=target.program("box_text"))


class Context:
    """What the cases share: the Wine prefix, rivar-pack, and update programs packed once
    per build."""

    def __init__(self, wine, rivar_pack):
        self.wine = wine
        self.rivar_pack = rivar_pack
        self.work = os.path.join(wine.root, "cases")
        self._packed = {}

    def packed(self, target, stub_name, extra=None):
        """Path (in the prefix) of an update program: the stub (rivar, or a test variant)
        with the test update appended. Built once per build and stub; copy before changing."""
        key = (target.name, stub_name, tuple(sorted(extra or {})))
        if key not in self._packed:
            if not self.rivar_pack or not os.path.isfile(self.rivar_pack):
                raise AssertionError(f"rivar-pack not found ({self.rivar_pack})")
            files = dict(game.UPDATE)
            files.update(extra or {})
            source = game.make_source(os.path.join(self.work, f"update-{stub_name}"), files)
            stub = target.product if stub_name in ("rivar", "deep") else target.program(stub_name)
            suffix = "-extra" + str(len(self._packed)) if extra else ""
            output = os.path.join(self.work, f"{target.name}-{stub_name}{suffix}.exe")
            game.pack(self.rivar_pack, stub, source, output,
                      extra_kinds={name: 0 for name in (extra or {})})
            self._packed[key] = output
        return self._packed[key]

    def place(self, target, stub_name, name, folder=game.DOWNLOAD_FOLDER, extra=None):
        """Copies an update program into C:\\<folder>\\<name>; answers its Unix path."""
        source = self.packed(target, stub_name, extra)
        destination = self.wine.drive_c(folder, name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(source, destination)
        return destination


# ----- start-up ----------------------------------------------------------------------------


@case
def startup_not_installed(ctx, target):
    """No registry entries: the upgrade flow reports the game as not installed, with the
    main caption; the Japanese table strings reach MessageBoxA through code page 932."""
    reset_product_registry(ctx.wine, target)
    result = run(ctx.wine, target, target.product, ["ok"])
    expect_boxes(result, [(MAIN_CAPTION, f"{PRODUCT}はインストールされていません")])
    expect_exit(result)


@case
def startup_key_without_value(ctx, target):
    """String 7 names a key that exists without a value of its last component's name:
    the existence test answers yes, the read fails in RegQueryValueEx. Retry shows the same
    dialog again; Cancel ends the program with exit code 0 and no further box."""
    ctx.wine.reg_set([(TEST_KEY + "\\KeyOnly", None, None)], delete=[TEST_KEY], view=target.view)
    result = run(ctx.wine, target, target.program("rivar-keyonly"), ["retry", "cancel"])
    # String 2 is "K5*テスト": the asterisk becomes the executable's base name.
    caption = "K5rivar-keyonlyテスト"
    text = "RegQueryValueExができません"
    expect_boxes(result, [(caption, text), (caption, text)])
    expect_exit(result)


@case
def startup_table_written_by_rivar_pack(ctx, target):
    """rivar-pack writes another table into the prebuilt product (--config): the program
    loads the new entries through LoadStringA, as if it had been built with that script."""
    if not ctx.rivar_pack or not os.path.isfile(ctx.rivar_pack):
        raise AssertionError(f"rivar-pack not found ({ctx.rivar_pack})")
    reset_product_registry(ctx.wine, target)
    source = os.path.join(ctx.work, "repacked-source")
    os.makedirs(source, exist_ok=True)
    with open(os.path.join(source, "README.TXT"), "w") as f:
        f.write("repacked\n")
    output = ctx.wine.drive_c(game.DOWNLOAD_FOLDER, f"repacked-{target.name}.exe")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    config = os.path.join(REPO, "tests", "wine", "pack", "repacked.rc")
    r = subprocess.run([ctx.rivar_pack, "create", "--stub", target.product, "--config", config,
                        "--force", "-o", output, source], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"rivar-pack create failed: {r.stderr.strip()}")
    result = run(ctx.wine, target, output, ["ok"])
    expect_boxes(result, [("【リパック 更新プログラム】", "【リパック】はインストールされていません")])
    expect_exit(result)


def _test_keys_installed(wine, target):
    # With these values a table that went on past start-up would show a box at once.
    wine.reg_set([(TEST_KEY, "Path", "C:\\rivar-game"), (TEST_KEY, "VER", "1.02")],
                 delete=[TEST_KEY], view=target.view)


@case
def startup_missing_entry_ends_silently(ctx, target):
    """Entry 50 of the table is missing: no box at all, exit code 0."""
    _test_keys_installed(ctx.wine, target)
    result = run(ctx.wine, target, target.program("rivar-missing"))
    expect_boxes(result, [])
    expect_exit(result)


@case
def startup_unknown_mode_ends_silently(ctx, target):
    """Mode 7 is neither mode: no box at all, exit code 0."""
    _test_keys_installed(ctx.wine, target)
    result = run(ctx.wine, target, target.program("rivar-badmode"))
    expect_boxes(result, [])
    expect_exit(result)


@case
def startup_version_key_missing(ctx, target):
    """The install directory is found, the version key is not: the registry read's retry
    dialog (short caption), then after Cancel the notice that registry data is missing."""
    reset_product_registry(ctx.wine, target, install_dir="C:\\rivar-game")
    result = run(ctx.wine, target, target.product, ["cancel", "ok"])
    expect_boxes(result, [(SHORT_CAPTION, "RegOpenKeyExができません"),
                          (MAIN_CAPTION, "レジストリー情報がありません")])
    expect_exit(result)


# ----- the program's own folder --------------------------------------------------------------

# DLLs that Wine loads by name only once the first message box is drawn: the display driver
# and the theme library. A copy planted beside the program under one of these names is found
# there by a program that leaves the DLL search as it is.
# Not planted: imm32.dll and version.dll, which Wine's user32 imports, are resolved before any
# code of the program runs (on Windows they are known DLLs, always taken from the system
# folder); and the COM DLLs (ole32, combase, rpcrt4) that Wine's imm32 loads later through
# its delay imports, which Wine 8 searches in the program's folder whatever the program set
# (on Windows these are known DLLs too).
LATE_DLLS = ["uxtheme.dll", "winex11.drv"]
PLANTED_FOLDER = "rivar-planted"
# Wine prefers its own code for the DLLs it implements even when it finds a file of that
# name; "n,b" makes it run the planted uxtheme.dll wherever the search finds one first.
PLANTED_OVERRIDE = "uxtheme=n,b"
_LOADED = re.compile(r'^([0-9a-f]+):trace:loaddll:\w+ Loaded L"(.*?)" at ')


def _dll_trace(wine, exe, answers, target):
    """Runs exe with the module loads and the DLL search call traced; answers (result, lines
    of the program's own thread)."""
    wine.reg_add("HKCU\\Software\\Wine\\Debug", "RelayInclude",
                 "ntdll.LdrSetDefaultDllDirectories;ntdll.LdrSetDllDirectory", view=None)
    result = wine.run_program(exe, answers, box_text_exe=target.program("box_text"),
                              debug_channels="+loaddll,+relay", dll_overrides=PLANTED_OVERRIDE)
    with open(result.trace_path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    own = os.path.basename(exe).lower()
    thread = next((m.group(1) for m in map(_LOADED.match, lines)
                   if m and m.group(2).lower().endswith("\\\\" + own)), None)
    if thread is None:
        raise AssertionError(f"the trace does not show {own} loaded ({result.trace_path})")
    return result, [line for line in lines if line.startswith(thread + ":")]


def _loaded_after(lines, start):
    """Windows paths of the modules the trace shows loaded from line `start` on."""
    return [m.group(2).replace("\\\\", "\\") for m in map(_LOADED.match, lines[start:]) if m]


@case
def startup_closes_dll_search_before_first_box(ctx, target):
    """DLLs named like late-loaded system DLLs lie beside the program in its download folder.
    The program limits the DLL search to the system folder as its first act: the trace shows
    the call before the first box, every module loaded after it comes from outside the
    program's folder (the display driver and the theme library among them), and the planted
    uxtheme.dll never runs. The box and the end are as without the planted files. A program
    that leaves the search as it is, started from the same folder, does run it."""
    folder = ctx.wine.drive_c(PLANTED_FOLDER)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in LATE_DLLS:
        shutil.copyfile(os.path.join(target.build_dir, "wine-tests", "planted_dll.dll"),
                        os.path.join(folder, name))
    windows_folder = f"C:\\{PLANTED_FOLDER}\\".lower()
    marker = os.path.join(folder, "uxtheme.dll.loaded")

    reset_product_registry(ctx.wine, target)
    exe = os.path.join(folder, "rivar.exe")
    shutil.copyfile(target.product, exe)
    result, lines = _dll_trace(ctx.wine, exe, ["ok"], target)
    expect_boxes(result, [(MAIN_CAPTION, f"{PRODUCT}はインストールされていません")])
    expect_exit(result)
    call = next((i for i, line in enumerate(lines)
                 if re.search(r"Call ntdll\.LdrSetDefaultDllDirectories\(0*800\)", line)), None)
    first_box = next((i for i, line in enumerate(lines) if "MSGBOX_OnInit" in line), None)
    if call is None or first_box is None or call > first_box:
        raise AssertionError(f"DLL search call at trace line {call}, first box at {first_box} "
                             f"({result.trace_path})")
    late = _loaded_after(lines, call)
    from_folder = [path for path in late if path.lower().startswith(windows_folder)]
    if from_folder:
        raise AssertionError(f"loaded from the program's folder: {from_folder}")
    names = {path.lower().rsplit("\\", 1)[-1] for path in late}
    if not {"uxtheme.dll", "winex11.drv"} <= names:
        raise AssertionError(f"the first box loaded {sorted(names)}; expected the display "
                             f"driver and the theme library ({result.trace_path})")
    if os.path.exists(marker):
        raise AssertionError("the planted uxtheme.dll was loaded")

    # The same folder with a program that does not limit the search: the planted DLL runs.
    control = os.path.join(folder, "plain_box.exe")
    shutil.copyfile(target.program("plain_box"), control)
    result, lines = _dll_trace(ctx.wine, control, ["ok"], target)
    expect_boxes(result, [("plain_box", "plain box")])
    loaded = [path.lower() for path in _loaded_after(lines, 0)]
    if windows_folder + "uxtheme.dll" not in loaded or not os.path.exists(marker):
        raise AssertionError(f"the planted uxtheme.dll was not taken by a program that leaves "
                             f"the search as it is ({result.trace_path})")


@case
def startup_declares_dpi_awareness(ctx, target):
    """The manifest declares the program DPI-aware: Wine's loader parses it (a manifest the
    system cannot parse keeps a program from starting at all) and user32 takes the
    per-monitor declaration from it; the box shows and answers as before."""
    reset_product_registry(ctx.wine, target)
    result = ctx.wine.run_program(target.product, ["ok"], box_text_exe=target.program("box_text"),
                                  debug_channels="+actctx,+graphics")
    expect_boxes(result, [(MAIN_CAPTION, f"{PRODUCT}はインストールされていません")])
    expect_exit(result)
    with open(result.trace_path, encoding="latin-1") as f:
        trace = f.read()
    for wanted in ['got L"dpiAware" L"true/pm"', 'got L"dpiAwareness" L"PerMonitorV2,PerMonitor"',
                   'got dpiAwareness=L"PerMonitorV2,PerMonitor"']:
        if wanted not in trace:
            raise AssertionError(f"the trace lacks {wanted} ({result.trace_path})")


@case
def update_carries_version_information(ctx, target):
    """rivar-pack create writes the version information of the update it builds: read back
    through GetFileVersionInfo/VerQueryValue, it holds the product name (string 3), the
    description and company given, the file version given and the target version of the
    range table as product version, and list shows the same. The prebuilt program's own
    entries are neutral. The rewritten image keeps the exploit mitigations and starts as
    before."""
    helper = target.program("version_info")
    stub = ctx.wine.read_version_info(helper, target.product)
    expected_stub = {"Translation": "041104b0", "FixedFileVersion": "0.0.0.0",
                     "FixedProductVersion": "0.0.0.0", "FileDescription": "rivar update program",
                     "FileVersion": "0.0.0.0", "InternalName": "rivar",
                     "OriginalFilename": "rivar.exe", "ProductName": "rivar",
                     "ProductVersion": "0.0.0.0"}
    if stub != expected_stub:
        raise AssertionError(f"the prebuilt program's version information: {stub}")

    source = os.path.join(ctx.work, "version-source")
    os.makedirs(source, exist_ok=True)
    with open(os.path.join(source, "README.TXT"), "w") as f:
        f.write("version information\n")
    output = ctx.wine.drive_c(game.DOWNLOAD_FOLDER, f"minatori-104-{target.name}.exe")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    description = "ミナトリ 1.04 アップデート"
    company = "ヴェラコール株式会社"
    r = subprocess.run([ctx.rivar_pack, "create", "--stub", target.product, "--force",
                        "--description", description, "--company", company,
                        "--file-version", "1.4.2.7", "-o", output, source],
                       capture_output=True, text=True)
    if r.returncode != 0 or r.stderr:
        raise AssertionError(f"rivar-pack create: {r.returncode} {r.stderr.strip()}")
    got = ctx.wine.read_version_info(helper, output)
    expected = dict(expected_stub, FixedFileVersion="1.4.2.7", FixedProductVersion="1.4.0.0",
                    FileDescription=description, CompanyName=company, FileVersion="1.4.2.7",
                    ProductName=PRODUCT, ProductVersion="1.04")
    if got != expected:
        raise AssertionError(f"version information read by Windows:\n  {got}\n"
                             f"expected:\n  {expected}")
    listing = subprocess.run([ctx.rivar_pack, "list", "--json", output], capture_output=True,
                             text=True, check=True)
    shown = json.loads(listing.stdout)["versionInfo"]
    if shown["strings"] != {k: v for k, v in got.items() if not k.startswith(("Fixed", "Trans"))} \
            or shown["fileVersion"] != "1.4.2.7" or shown["productVersion"] != "1.4.0.0":
        raise AssertionError(f"rivar-pack list shows {shown}")

    check = subprocess.run([sys.executable, os.path.join(REPO, "scripts", "check_exe.py"),
                            "--config", "", "--max-size", "0", output],
                           capture_output=True, text=True)
    if check.returncode != 0:
        raise AssertionError("the update fails the executable checks:\n" + check.stdout)
    reset_product_registry(ctx.wine, target)
    result = run(ctx.wine, target, output, ["ok"])
    expect_boxes(result, [(MAIN_CAPTION, f"{PRODUCT}はインストールされていません")])
    expect_exit(result)


# ----- end to end: the upgrade mode ---------------------------------------------------------

GAME_DIR = "C:\\rivar-game\\"
UPGRADE_CONFIRM = f"{PRODUCT}を1.02から1.04にバージョンアップします。"
UPGRADE_CONFIRM_DIR = f"{GAME_DIR}にインストールされている{PRODUCT}をバージョンアップします"
UPGRADE_DONE = f"{PRODUCT}のバージョンアップを完了しました。1.02から1.04にバージョンアップしました。"
RUNNING = f"{PRODUCT}が起動中です。終了した後にバージョンアップを行ってください"


def installed_game(ctx, target, version="1.02", name=game.GAME_FOLDER):
    """The game installed in C:\\<name>\\ at the given version; answers the folder."""
    folder = game.install_game(ctx.wine, name=name)
    reset_product_registry(ctx.wine, target, install_dir="C:\\" + name, version=version)
    return folder


def expect_version(ctx, target, version):
    got = ctx.wine.reg_query(VERSION_KEY, "VER", view=target.view)
    if got != version:
        raise AssertionError(f"registry version {got!r}, expected {version!r}")


def expect_unchanged(ctx, target, folder, before, version="1.02"):
    after = game.tree(folder)
    if after != before:
        changed = sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n))
        raise AssertionError(f"game folder changed: {changed}")
    expect_version(ctx, target, version)


@case
def upgrade_applies_update(ctx, target):
    """1.02 to 1.04: both confirmations and the completion notice with their exact texts;
    every record kind meets its case (written, replaced, skipped, deleted) with the recorded
    times and attributes; the registry then holds 1.04."""
    folder = installed_game(ctx, target)
    exe = ctx.place(target, "rivar", "rivar.exe")
    result = run(ctx.wine, target, exe, ["ok", "ok", "ok"])
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                          (MAIN_CAPTION, UPGRADE_DONE)])
    expect_exit(result)
    game.check_updated(ctx.wine, target.program("file_info"), folder)
    expect_version(ctx, target, "1.04")


@case
def upgrade_from_inside_game_folder(ctx, target):
    """Started from the install directory: the three self-location notices come before the
    completion notice, naming the program's own path."""
    folder = installed_game(ctx, target)
    ctx.place(target, "rivar", "rivar.exe", folder=game.GAME_FOLDER)
    result = run(ctx.wine, target, os.path.join(folder, "rivar.exe"), ["ok"] * 6)
    expect_boxes(result, [
        (MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
        (MAIN_CAPTION, f"このバージョンアッププログラム自身が{PRODUCT}のゲームのディレクトリーに入っています。"),
        (MAIN_CAPTION, "このバージョンアッププログラムを移動して保存することをおすすめします"),
        (MAIN_CAPTION, f"なお、このバージョンアッププログラムは{GAME_DIR}rivar.exeです"),
        (MAIN_CAPTION, UPGRADE_DONE)])
    expect_exit(result)
    expect_version(ctx, target, "1.04")


@case
def upgrade_into_japanese_folder(ctx, target):
    """An install directory of double-byte characters, two of them with the trail byte
    0x5C (ソ, 表): the registry value, the game executable's test, every path joined with a
    record name and the texts all carry them. The second confirmation is longer than Wine's
    trace shows, so its text is read from the box itself."""
    name = "ゲーム表示ソフト\\ミナトリ　バージョン管理テスト用フォルダ"
    folder = installed_game(ctx, target, name=name)
    exe = ctx.place(target, "rivar", "rivar.exe")
    result = run(ctx.wine, target, exe, ["ok", "ok", "ok"])
    confirm_dir = f"C:\\{name}\\にインストールされている{PRODUCT}をバージョンアップします"
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, confirm_dir),
                          (MAIN_CAPTION, UPGRADE_DONE)])
    if result.boxes[1].traced_text == confirm_dir:
        raise AssertionError("the trace was expected to cut the second confirmation")
    expect_exit(result)
    game.check_updated(ctx.wine, target.program("file_info"), folder)
    expect_version(ctx, target, "1.04")


@case
def upgrade_cancelled_changes_nothing(ctx, target):
    """Cancel at the first confirmation, then (second run) at the second: no further box,
    no file touched, the registry still 1.02."""
    folder = installed_game(ctx, target)
    before = game.tree(folder)
    exe = ctx.place(target, "rivar", "rivar.exe")
    result = run(ctx.wine, target, exe, ["cancel"])
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM)])
    expect_exit(result)
    expect_unchanged(ctx, target, folder, before)
    result = run(ctx.wine, target, exe, ["ok", "cancel"])
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR)])
    expect_exit(result)
    expect_unchanged(ctx, target, folder, before)


@case
def upgrade_refused_while_game_runs(ctx, target):
    """A window of the game's class (string 6) is open: the running notice, nothing else."""
    folder = installed_game(ctx, target)
    before = game.tree(folder)
    exe = ctx.place(target, "rivar", "rivar.exe")
    owner = ctx.wine.hold_window(target.program("window_owner"), "r5udo")
    try:
        result = run(ctx.wine, target, exe, ["ok", "ok", "ok"])
    finally:
        ctx.wine.kill(owner)
    expect_boxes(result, [(MAIN_CAPTION, RUNNING)])
    expect_exit(result)
    expect_unchanged(ctx, target, folder, before)


@case
def upgrade_retries_file_in_use(ctx, target):
    """A file the update replaces is held open by another process: its removal fails with
    the retry dialog; Retry while it is still held shows the dialog again; once it is
    released, Retry goes on and the upgrade completes. With Cancel instead, the walk stops:
    no completion notice, the registry keeps 1.02, the held file stays."""
    folder = installed_game(ctx, target)
    exe = ctx.place(target, "rivar", "rivar.exe")
    held = os.path.join(folder, "always.bin")
    in_use = f"{GAME_DIR}always.bin が削除できません。"
    holder = ctx.wine.hold_file(target.program("file_holder"), held)

    def release_at_second_retry(index, box):
        if index == 3:
            ctx.wine.kill(holder)

    try:
        result = ctx.wine.run_program(exe, ["ok", "ok", "retry", "retry", "ok"],
                                      box_text_exe=target.program("box_text"),
                                      on_box=release_at_second_retry)
    finally:
        ctx.wine.kill(holder)
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                          (MAIN_CAPTION, in_use), (MAIN_CAPTION, in_use),
                          (MAIN_CAPTION, UPGRADE_DONE)])
    expect_exit(result)
    game.check_updated(ctx.wine, target.program("file_info"), folder)
    expect_version(ctx, target, "1.04")

    folder = installed_game(ctx, target)
    holder = ctx.wine.hold_file(target.program("file_holder"), held)
    try:
        result = run(ctx.wine, target, exe, ["ok", "ok", "cancel", "ok"])
    finally:
        ctx.wine.kill(holder)
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                          (MAIN_CAPTION, in_use)])
    expect_exit(result)
    expect_version(ctx, target, "1.02")
    with open(held, "rb") as f:
        if f.read() != game.INSTALLED["always.bin"][0]:
            raise AssertionError("always.bin changed although its removal was cancelled")


HUGE = {"huge.bin": (game.noise(7, 64 << 20), game.T2022, 0)}
ALREADY_RUNNING = f"{PRODUCT}のバージョンアッププログラムはすでに実行中です。"


@case
def upgrade_killed_mid_write_then_rerun(ctx, target):
    """Killed with SIGKILL while a 64 MB new file is being written (under its temporary
    name): no partial file is left under the file's own name and the registry keeps 1.02.
    One complete rerun then gives exactly a clean run's folder, nothing extra in it."""
    folder = installed_game(ctx, target)
    exe = ctx.place(target, "rivar", "rivar.exe", extra=HUGE)
    temporary = os.path.join(folder, "~rivar.tmp")
    killed = {}

    def kill_while_writing(p):
        def watch():
            deadline = time.time() + 60
            while p.poll() is None and time.time() < deadline:
                # Wine writes fast: the first megabyte is the moment to strike.
                if os.path.exists(temporary) and os.path.getsize(temporary) > (1 << 20):
                    killed["size"] = os.path.getsize(temporary)
                    os.killpg(p.pid, signal.SIGKILL)
                    return
                time.sleep(0.0005)
        threading.Thread(target=watch, daemon=True).start()

    result = ctx.wine.run_program(exe, ["ok", "ok"], box_text_exe=target.program("box_text"),
                                  on_start=kill_while_writing)
    if "size" not in killed:
        raise AssertionError(f"the run was not killed while writing: {result.describe()}")
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR)])
    if os.path.exists(os.path.join(folder, "huge.bin")):
        raise AssertionError("huge.bin is there after the kill")
    expect_version(ctx, target, "1.02")

    result = run(ctx.wine, target, exe, ["ok", "ok", "ok"])
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                          (MAIN_CAPTION, UPGRADE_DONE)])
    expect_exit(result)
    game.check_updated(ctx.wine, target.program("file_info"), folder,
                       written=game.WRITTEN + ["huge.bin"], update={**game.UPDATE, **HUGE})
    expect_version(ctx, target, "1.04")


@case
def upgrade_second_copy_is_refused(ctx, target):
    """A second copy started while the first waits at its second confirmation (it holds the
    installation's lock from before the version check): one notice with the main caption,
    exit code 0, nothing changed; the first then completes."""
    folder = installed_game(ctx, target)
    before = game.tree(folder)
    exe = ctx.place(target, "rivar", "rivar.exe")
    second = ctx.place(target, "rivar", "second.exe")
    seconds = []

    def start_second(index, box):
        if index == 1:
            seconds.append(run(ctx.wine, target, second, ["ok", "ok", "ok"]))
            expect_unchanged(ctx, target, folder, before)

    result = ctx.wine.run_program(exe, ["ok", "ok", "ok"], box_text_exe=target.program("box_text"),
                                  on_box=start_second)
    expect_boxes(seconds[0], [(MAIN_CAPTION, ALREADY_RUNNING)])
    expect_exit(seconds[0])
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                          (MAIN_CAPTION, UPGRADE_DONE)])
    expect_exit(result)
    expect_version(ctx, target, "1.04")


@case
def upgrade_refuses_broken_archive(ctx, target):
    """A wrong magic in the trailer: after both confirmations the notice that the program
    file is abnormal; nothing written, the registry still 1.02. A record whose header length
    is impossible: one notice, no completion, nothing written."""
    folder = installed_game(ctx, target)
    before = game.tree(folder)
    exe = ctx.place(target, "rivar", "broken.exe")
    with open(exe, "r+b") as f:
        f.seek(-1, os.SEEK_END)  # last byte of the lower magic "rivar system    "
        f.write(b"!")
    result = run(ctx.wine, target, exe, ["ok", "ok", "ok"])
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                          (MAIN_CAPTION, f"C:\\rivar-dl\\broken.exe が異常です。")])
    expect_exit(result)
    expect_unchanged(ctx, target, folder, before)

    exe = ctx.place(target, "rivar", "broken.exe")
    listing = subprocess.run([ctx.rivar_pack, "list", "--json", exe], capture_output=True,
                             text=True, check=True)
    last = json.loads(listing.stdout)["records"][-1]
    with open(exe, "r+b") as f:
        f.seek(last["offset"])  # header length of the last record: below the 21 minimum
        f.write((5).to_bytes(2, "little"))
    result = run(ctx.wine, target, exe, ["ok", "ok", "ok", "ok"])
    texts = [b.text for b in result.boxes]
    if texts[:2] != [UPGRADE_CONFIRM, UPGRADE_CONFIRM_DIR] or len(texts) != 3 \
            or UPGRADE_DONE in texts:
        raise AssertionError("expected both confirmations and one notice:\n"
                             + result.describe())
    expect_exit(result)
    expect_unchanged(ctx, target, folder, before)


# ----- signed update programs, the checksum, folders -------------------------------------------


def sign(ctx, source, output):
    """Signs an update program with osslsigncode and a throw-away certificate made here."""
    key = os.path.join(ctx.work, "publisher.key")
    cert = os.path.join(ctx.work, "publisher.crt")
    if not os.path.exists(cert):
        os.makedirs(ctx.work, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "2",
                        "-subj", "/CN=rivar test publisher"], check=True, capture_output=True)
    os.makedirs(os.path.dirname(output), exist_ok=True)
    if os.path.exists(output):
        os.remove(output)
    r = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n",
                        "rivar test", "-in", source, "-out", output],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"osslsigncode failed: {r.stdout} {r.stderr}")
    return output


def abnormal(name):
    return f"C:\\{game.DOWNLOAD_FOLDER}\\{name} が異常です。"


@case
def upgrade_signed_update(ctx, target):
    """An update program signed after rivar-pack create: rivar-pack verify passes and says
    a signature is present; the program finds its archive before the certificate table and
    upgrades as an unsigned one does."""
    folder = installed_game(ctx, target)
    exe = sign(ctx, ctx.packed(target, "rivar"),
               ctx.wine.drive_c(game.DOWNLOAD_FOLDER, "signed.exe"))
    verify = subprocess.run([ctx.rivar_pack, "verify", exe], capture_output=True, text=True)
    if verify.returncode != 0 or "signature: present" not in verify.stdout:
        raise AssertionError(f"rivar-pack verify: {verify.stdout} {verify.stderr}")
    result = run(ctx.wine, target, exe, ["ok", "ok", "ok"])
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                          (MAIN_CAPTION, UPGRADE_DONE)])
    expect_exit(result)
    game.check_updated(ctx.wine, target.program("file_info"), folder)
    expect_version(ctx, target, "1.04")


@case
def upgrade_signed_broken_archive_refused(ctx, target):
    """A signed program whose trailer was damaged before signing: the notice that the
    program file is abnormal, nothing written, the registry still 1.02."""
    folder = installed_game(ctx, target)
    before = game.tree(folder)
    broken = os.path.join(ctx.work, f"{target.name}-broken-unsigned.exe")
    shutil.copyfile(ctx.packed(target, "rivar"), broken)
    with open(broken, "r+b") as f:
        f.seek(-1, os.SEEK_END)  # last byte of the lower magic
        f.write(b"!")
    exe = sign(ctx, broken, ctx.wine.drive_c(game.DOWNLOAD_FOLDER, "signedbad.exe"))
    result = run(ctx.wine, target, exe, ["ok", "ok", "ok"])
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                          (MAIN_CAPTION, abnormal("signedbad.exe"))])
    expect_exit(result)
    expect_unchanged(ctx, target, folder, before)


@case
def upgrade_refuses_flipped_byte(ctx, target):
    """One byte flipped in a compressed payload, in a stored payload and in a name: the
    checksum refuses each before anything is written."""
    source = ctx.packed(target, "rivar")
    listing = subprocess.run([ctx.rivar_pack, "list", "--json", source], capture_output=True,
                             text=True, check=True)
    records = json.loads(listing.stdout)["records"]

    def payload_at(rec):
        return rec["offset"] + 20 + len(rec["name"].encode("cp932")) + 1

    compressed = next(r for r in records if r["kindName"].startswith("compressed"))
    stored = next(r for r in records if r["kindName"].startswith("stored") and r["payloadSize"])
    named = next(r for r in records if r["kindName"].startswith("stored"))
    spots = [("compressed payload", payload_at(compressed) + compressed["payloadSize"] // 2),
             ("stored payload", payload_at(stored) + stored["payloadSize"] // 2),
             ("name", named["offset"] + 20)]
    for what, offset in spots:
        folder = installed_game(ctx, target)
        before = game.tree(folder)
        exe = ctx.place(target, "rivar", "flipped.exe")
        with open(exe, "r+b") as f:
            f.seek(offset)
            byte = f.read(1)[0]
            f.seek(offset)
            f.write(bytes([byte ^ 0x01]))
        verify = subprocess.run([ctx.rivar_pack, "verify", exe], capture_output=True, text=True)
        if verify.returncode == 0:
            raise AssertionError(f"{what}: rivar-pack verify passed a flipped byte")
        result = run(ctx.wine, target, exe, ["ok", "ok", "ok"])
        try:
            expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM),
                                  (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                                  (MAIN_CAPTION, abnormal("flipped.exe"))])
            expect_exit(result)
            expect_unchanged(ctx, target, folder, before)
        except AssertionError as e:
            raise AssertionError(f"{what}: {e}")


@case
def upgrade_creates_missing_folders(ctx, target):
    """A file two folders deep in folders the installation lacks: rivar-pack writes the
    folder records before it, the program creates both folders, and the file arrives."""
    deep = {"maps/extra/level9.dat": (game.noise(11, 500), game.T2022, 0)}
    folder = installed_game(ctx, target)
    exe = ctx.place(target, "deep", "deep.exe", extra=deep)
    result = run(ctx.wine, target, exe, ["ok", "ok", "ok"])
    expect_boxes(result, [(MAIN_CAPTION, UPGRADE_CONFIRM), (MAIN_CAPTION, UPGRADE_CONFIRM_DIR),
                          (MAIN_CAPTION, UPGRADE_DONE)])
    expect_exit(result)
    game.check_updated(ctx.wine, target.program("file_info"), folder,
                       written=game.WRITTEN + list(deep), update={**game.UPDATE, **deep})
    expect_version(ctx, target, "1.04")


# ----- end to end: the run mode --------------------------------------------------------------

RUN_TITLE = "【ミナトリ 追加データ】"  # string 4 of configs/runmode.rc, the main caption
MARKER = {"addon.DONE": (b"applied", game.T2022, 0)}  # the test's marker for addon.exe


@case
def run_mode_applies_once(ctx, target):
    """The run mode at version 1.04: its confirmation and completion notice; the update is
    applied and brings the marker file addon.DONE, so a second run is refused with the
    "already run" notice. The registry is never written."""
    folder = installed_game(ctx, target, version="1.04")
    exe = ctx.place(target, "rivar-runmode", "addon.exe", extra=MARKER)
    result = run(ctx.wine, target, exe, ["ok", "ok"])
    expect_boxes(result, [
        (RUN_TITLE, f"{GAME_DIR}に{PRODUCT}がインストールされています。{RUN_TITLE}を実行します"),
        (RUN_TITLE, f"{RUN_TITLE}の実行が完了しました。")])
    expect_exit(result)
    update = {**game.UPDATE, **MARKER}
    game.check_updated(ctx.wine, target.program("file_info"), folder,
                       written=game.WRITTEN + list(MARKER), update=update)
    expect_version(ctx, target, "1.04")

    before = game.tree(folder)
    result = run(ctx.wine, target, exe, ["ok", "ok"])
    expect_boxes(result, [(RUN_TITLE, f"すでに{RUN_TITLE}を実行済みです")])
    expect_exit(result)
    expect_unchanged(ctx, target, folder, before, version="1.04")


@case
def run_mode_requires_its_file(ctx, target):
    """The run mode's required file (data\\required.dat, in a subfolder) is missing: the
    notice names it as configured, the program title and the install directory; nothing
    is changed."""
    folder = installed_game(ctx, target, version="1.04")
    os.remove(os.path.join(folder, "data", "required.dat"))
    before = game.tree(folder)
    exe = ctx.place(target, "rivar-runmode", "addon.exe", extra=MARKER)
    result = run(ctx.wine, target, exe, ["ok", "ok"])
    expect_boxes(result, [(RUN_TITLE, f"data\\required.datがありません。{RUN_TITLE}の実行を中止し"
                                      f"ます（ディレクトリーは{GAME_DIR}です）")])
    expect_exit(result)
    expect_unchanged(ctx, target, folder, before, version="1.04")


# ----- running -----------------------------------------------------------------------------


def build(target, log_dir):
    """Configures (when needed) and builds the product and the test programs."""
    log = open(os.path.join(log_dir, f"build-{target.name}.log"), "w")
    preset = {"i686": "mingw-i686", "x64": "mingw-x64"}[target.name]
    if not os.path.isfile(os.path.join(target.build_dir, "CMakeCache.txt")):
        r = subprocess.run(["cmake", "--preset", preset, "-B", target.build_dir], cwd=REPO,
                           stdout=log, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            return False
    r = subprocess.run(["cmake", "--build", target.build_dir, "--target", "rivar",
                        "wine-test-programs", "-j2"], cwd=REPO, stdout=log,
                       stderr=subprocess.STDOUT)
    return r.returncode == 0


def find_rivar_pack(log_dir):
    """The host build's rivar-pack, else one built in build/wine-tools; None if neither."""
    for folder in ("host", "host-release", "wine-tools"):
        candidate = os.path.join(REPO, "build", folder, "tools", "pack", "rivar-pack")
        if os.path.isfile(candidate):
            return candidate
    folder = os.path.join(REPO, "build", "wine-tools")
    with open(os.path.join(log_dir, "build-rivar-pack.log"), "w") as log:
        ok = subprocess.run(["cmake", "--preset", "host", "-B", folder, "-DRIVAR_SANITIZE=OFF",
                             "-DCMAKE_BUILD_TYPE=Release"], cwd=REPO, stdout=log,
                            stderr=subprocess.STDOUT).returncode == 0
        ok = ok and subprocess.run(["cmake", "--build", folder, "--target", "rivar-pack",
                                    "-j2"], cwd=REPO, stdout=log,
                                   stderr=subprocess.STDOUT).returncode == 0
    candidate = os.path.join(folder, "tools", "pack", "rivar-pack")
    return candidate if ok and os.path.isfile(candidate) else None


def main(argv=None):
    ap = argparse.ArgumentParser(description="Wine tests of the Windows program.")
    ap.add_argument("--i686", default=os.environ.get("RIVAR_BUILD_I686",
                                                     os.path.join(REPO, "build", "mingw-i686")),
                    help="build folder of the i686 product (default build/mingw-i686)")
    ap.add_argument("--x64", default=os.environ.get("RIVAR_BUILD_X64",
                                                    os.path.join(REPO, "build", "mingw-x64")),
                    help="build folder of the x86-64 build (default build/mingw-x64)")
    ap.add_argument("--pack", default=os.environ.get("RIVAR_PACK"),
                    help="rivar-pack for the end-to-end cases (default: build/host's, else "
                         "built in build/wine-tools)")
    ap.add_argument("--targets", default="i686,x64", help="which builds to test")
    ap.add_argument("-k", dest="pattern", default="", help="run only cases whose name has this")
    ap.add_argument("--no-build", action="store_true", help="use the builds as they are")
    ap.add_argument("-v", "--verbose", action="store_true", help="show every box of every case")
    args = ap.parse_args(argv)

    wine = rivar_wine.Wine(verbose=args.verbose)
    targets = []
    for name in args.targets.split(","):
        folder = os.path.abspath({"i686": args.i686, "x64": args.x64}[name])
        targets.append(Target(name, folder, 32 if name == "i686" else 64))

    passed = failed = 0
    started = time.time()
    ready = []
    for target in targets:
        if args.no_build or build(target, wine.logs):
            ready.append(target)
        else:
            print(f"FAIL {target.name:5} build (log {wine.logs}/build-{target.name}.log)")
            failed += 1
    rivar_pack = args.pack or find_rivar_pack(wine.logs)
    ctx = Context(wine, rivar_pack)
    try:
        if ready:
            wine.setup(check_code_page=ready[0].program("acp_probe"))
            print(f"Wine prefix {wine.prefix}, display {wine.display}, "
                  f"set up in {time.time() - started:.0f} s", flush=True)
    except rivar_wine.WineError as e:
        print(f"FAIL Wine set-up: {e}")
        failed += 1
        ready = []
    try:
        for target in ready:
            for test in CASES:
                name = test.__name__
                if args.pattern and args.pattern not in name:
                    continue
                t0 = time.time()
                try:
                    test(ctx, target)
                    passed += 1
                    print(f"ok   {target.name:5} {name} ({time.time() - t0:.1f} s)", flush=True)
                except Exception as e:  # a failed expectation or a harness error
                    failed += 1
                    detail = str(e) if isinstance(e, AssertionError) else traceback.format_exc()
                    print(f"FAIL {target.name:5} {name} ({time.time() - t0:.1f} s)\n"
                          + "\n".join("     " + line for line in detail.splitlines()),
                          flush=True)
    finally:
        wine.stop()
    print(f"wine: {passed} passed, {failed} failed ({time.time() - started:.0f} s)")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
