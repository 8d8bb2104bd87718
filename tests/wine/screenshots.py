#!/usr/bin/env python3
"""Takes pictures of the real program's message boxes under Wine for the README.

Runs the i686 product with the test update of the Wine tests (the game installed at 1.02
in C:\\rivar-game\\), answers OK to every box, and saves each box as a PNG:
    docs/images/upgrade-confirm.png        the first confirmation (1.02 to 1.04)
    docs/images/upgrade-confirm-folder.png the second confirmation (the install directory)
    docs/images/upgrade-done.png           the completion notice

Usage: tests/wine/screenshots.py [--build build/mingw-i686] [--pack PATH] [--out DIR]
Needs ImageMagick's import (or xwd and convert), and a Japanese font with Latin letters
(fonts-ipafont-gothic): with only Droid Sans Fallback, Wine draws digits and letters of the
Japanese UI font as empty boxes.
"""

import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "scripts", "wine"))

import rivar_wine  # noqa: E402
import wine_tests  # noqa: E402

NAMES = ["upgrade-confirm", "upgrade-confirm-folder", "upgrade-done"]


def capture(wine, window, path):
    """Saves one X window as PNG."""
    env = wine.env()
    if shutil.which("import"):
        subprocess.run(["import", "-window", window, path], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        dump = subprocess.run(["xwd", "-id", window, "-silent"], env=env, check=True,
                              capture_output=True).stdout
        subprocess.run(["convert", "xwd:-", path], input=dump, check=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(REPO, "build", "mingw-i686"))
    ap.add_argument("--pack", default=os.environ.get("RIVAR_PACK"))
    ap.add_argument("--out", default=os.path.join(REPO, "docs", "images"))
    args = ap.parse_args(argv)

    wine = rivar_wine.Wine()
    target = wine_tests.Target("i686", os.path.abspath(args.build), 32)
    ctx = wine_tests.Context(wine, args.pack or wine_tests.find_rivar_pack(wine.logs))
    os.makedirs(args.out, exist_ok=True)
    try:
        wine.setup(check_code_page=target.program("acp_probe"))
        wine_tests.installed_game(ctx, target)
        exe = ctx.place(target, "rivar", "rivar.exe")

        def shoot(index, box):
            if index < len(NAMES):
                path = os.path.join(args.out, NAMES[index] + ".png")
                capture(wine, box.window, path)
                print(f"{path}: [{box.caption}] {box.text}")

        result = wine.run_program(exe, ["ok"] * 3, on_box=shoot)
        if result.timed_out or len(result.boxes) != 3:
            print(result.describe(), file=sys.stderr)
            return 1
        return 0
    finally:
        wine.stop()


if __name__ == "__main__":
    sys.exit(main())
