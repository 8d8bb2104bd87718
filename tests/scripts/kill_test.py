#!/usr/bin/env python3
"""The Linux program killed with SIGKILL in the middle of a large write, then run again.

Usage: kill_test.py RIVAR_STUB RIVAR_PACK

A game at version 1.02 holds old copies of two large files; the update carries newer
ones (one stored, one compressed, both "write when newer"). The first run is killed while
the first file is being written: neither destination may then hold a partial file, and the
version stays 1.02. A second copy started meanwhile must refuse with the notice that the
update program is already running and change nothing. One complete rerun then gives the
new files with the archive's time and version 1.04, with nothing extra in the folder.
"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

NOTICE = "【ミナトリ】のバージョンアッププログラムはすでに実行中です。"
RECORD_TIME = "2003-07-10 19:51:00"


def touch(path, when):
    subprocess.run(["touch", "-d", when, path], check=True, env=dict(os.environ, TZ="JST-9"))


def winpath(path):
    return path.replace("/", "\\")


def main():
    stub, pack = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory(prefix="rivar-kill-") as top:
        env = dict(os.environ, TZ="JST-9", RIVAR_REGISTRY=f"{top}/registry.reg",
                   RIVAR_ANSWERS="ok,ok,ok,ok,ok,ok")
        game = f"{top}/game"
        update = f"{top}/update"
        os.makedirs(game)
        os.makedirs(update)
        with open(f"{game}/R5UDO.exe", "w") as f:
            f.write("game\n")
        for name in ("BIG.DAT", "TEXT.DAT"):
            with open(f"{game}/{name}", "w") as f:
                f.write(f"old {name}\n")
            touch(f"{game}/{name}", "2003-06-01 12:00:00")
        rng = random.Random(9)
        big = rng.randbytes(int(os.environ.get('KILL_TEST_MB', '48')) << 20)  # does not compress: stored
        text = "".join(f"line {i}: {i % 97} {i % 13}\n" for i in range(600000)).encode()
        with open(f"{update}/BIG.DAT", "wb") as f:
            f.write(big)
        with open(f"{update}/TEXT.DAT", "wb") as f:
            f.write(text)
        for name in ("BIG.DAT", "TEXT.DAT"):
            touch(f"{update}/{name}", RECORD_TIME)
        program = f"{top}/UPDATE"
        subprocess.run([pack, "create", "--stub", stub, "--tz", "JST-9", "-o", program,
                        update], check=True, env=env, stdout=subprocess.DEVNULL)
        game_win = winpath(game).replace("\\", "\\\\")
        with open(env["RIVAR_REGISTRY"], "w") as f:
            f.write("REGEDIT4\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                    "App Paths\\R5UDO.EXE]\n"
                    f'"Path"="{game_win}"\n\n'
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELLACOR\\R5UDO\\1.0]\n"
                    '"VER"="1.02"\n')

        def version():
            with open(env["RIVAR_REGISTRY"], encoding="cp932", errors="replace") as f:
                for line in f:
                    if line.startswith('"VER"='):
                        return line.split("=", 1)[1].strip().strip('"')
            return None

        def run(log, **kwargs):
            return subprocess.Popen([program], env=dict(env, RIVAR_DIALOG_LOG=log),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, **kwargs)

        # The first run, killed while the temporary file grows.
        first = run(f"{top}/first.log")
        temporary = f"{game}/~rivar.tmp"
        deadline = time.time() + 120
        while time.time() < deadline and first.poll() is None:
            if os.path.exists(temporary) and os.path.getsize(temporary) > (8 << 20):
                break
            time.sleep(0.002)
        if first.poll() is not None:
            failures.append("the first run ended before it could be killed")
        else:
            # Meanwhile, a second copy.
            second = run(f"{top}/second.log")
            second.wait(timeout=60)
            with open(f"{top}/second.log", encoding="utf-8", errors="replace") as f:
                shown = f.read()
            if NOTICE not in shown:
                failures.append(f"the second copy did not refuse: {shown!r}")
            if second.returncode != 0:
                failures.append(f"the second copy ended with {second.returncode}")
            os.kill(first.pid, signal.SIGKILL)
            first.wait()
            size = os.path.getsize(temporary) if os.path.exists(temporary) else 0
            print(f"killed with {size} bytes in the temporary file")
            for name in ("BIG.DAT", "TEXT.DAT"):
                path = f"{game}/{name}"
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        content = f.read()
                    if content not in (f"old {name}\n".encode(), big if name == "BIG.DAT"
                                       else text):
                        failures.append(f"{name} is partly written ({len(content)} bytes)")
            if version() != "1.02":
                failures.append(f"the killed run recorded version {version()}")

        # One complete rerun.
        rerun = run(f"{top}/rerun.log")
        rerun.wait(timeout=600)
        expected_time = int(subprocess.run(["date", "-d", RECORD_TIME, "+%s"], env=env,
                                           capture_output=True, text=True,
                                           check=True).stdout)
        for name, content in (("BIG.DAT", big), ("TEXT.DAT", text)):
            path = f"{game}/{name}"
            with open(path, "rb") as f:
                if f.read() != content:
                    failures.append(f"{name} differs after the rerun")
            if int(os.stat(path).st_mtime) != expected_time:
                failures.append(f"{name} has the time {os.stat(path).st_mtime}, not "
                                f"{expected_time}, after the rerun")
        if sorted(os.listdir(game)) != ["BIG.DAT", "R5UDO.exe", "TEXT.DAT"]:
            failures.append(f"the game folder holds {sorted(os.listdir(game))}")
        if version() != "1.04":
            failures.append(f"the rerun recorded version {version()}")
    for failure in failures:
        print("FAIL:", failure)
    print("kill test:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
