#!/usr/bin/env python3
"""Wine tests of the Windows program: the real executables, message boxes answered by key.

Run through tests/wine/run.sh. Every case runs on the i686 product build and on the x86-64
build (registry view 32 and 64). One Wine prefix serves all cases; each case resets the
registry keys and folders it uses. Closing line: "wine: N passed, M failed".
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "scripts", "wine"))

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


# ----- start-up ----------------------------------------------------------------------------


@case
def startup_not_installed(wine, target):
    """No registry entries: the upgrade flow reports the game as not installed, with the
    main caption; the Japanese table strings reach MessageBoxA through code page 932."""
    reset_product_registry(wine, target)
    result = run(wine, target, target.product, ["ok"])
    expect_boxes(result, [(MAIN_CAPTION, f"{PRODUCT}はインストールされていません")])
    expect_exit(result)


@case
def startup_key_without_value(wine, target):
    """String 7 names a key that exists without a value of its last component's name:
    the existence test answers yes, the read fails in RegQueryValueEx. Retry shows the same
    dialog again; Cancel ends the program with exit code 0 and no further box."""
    wine.reg_set([(TEST_KEY + "\\KeyOnly", None, None)], delete=[TEST_KEY], view=target.view)
    result = run(wine, target, target.program("rivar-keyonly"), ["retry", "cancel"])
    # String 2 is "K5*テスト": the asterisk becomes the executable's base name.
    caption = "K5rivar-keyonlyテスト"
    text = "RegQueryValueExができません"
    expect_boxes(result, [(caption, text), (caption, text)])
    expect_exit(result)


def _test_keys_installed(wine, target):
    # With these values a table that went on past start-up would show a box at once.
    wine.reg_set([(TEST_KEY, "Path", "C:\\rivar-game"), (TEST_KEY, "VER", "1.02")],
                 delete=[TEST_KEY], view=target.view)


@case
def startup_missing_entry_ends_silently(wine, target):
    """Entry 50 of the table is missing: no box at all, exit code 0."""
    _test_keys_installed(wine, target)
    result = run(wine, target, target.program("rivar-missing"))
    expect_boxes(result, [])
    expect_exit(result)


@case
def startup_unknown_mode_ends_silently(wine, target):
    """Mode 7 is neither mode: no box at all, exit code 0."""
    _test_keys_installed(wine, target)
    result = run(wine, target, target.program("rivar-badmode"))
    expect_boxes(result, [])
    expect_exit(result)


@case
def startup_version_key_missing(wine, target):
    """The install directory is found, the version key is not: the registry read's retry
    dialog (short caption), then after Cancel the notice that registry data is missing."""
    reset_product_registry(wine, target, install_dir="C:\\rivar-game")
    result = run(wine, target, target.product, ["cancel", "ok"])
    expect_boxes(result, [(SHORT_CAPTION, "RegOpenKeyExができません"),
                          (MAIN_CAPTION, "レジストリー情報がありません")])
    expect_exit(result)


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


def main(argv=None):
    ap = argparse.ArgumentParser(description="Wine tests of the Windows program.")
    ap.add_argument("--i686", default=os.environ.get("RIVAR_BUILD_I686",
                                                     os.path.join(REPO, "build", "mingw-i686")),
                    help="build folder of the i686 product (default build/mingw-i686)")
    ap.add_argument("--x64", default=os.environ.get("RIVAR_BUILD_X64",
                                                    os.path.join(REPO, "build", "mingw-x64")),
                    help="build folder of the x86-64 build (default build/mingw-x64)")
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
                    test(wine, target)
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
