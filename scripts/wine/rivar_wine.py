#!/usr/bin/env python3
"""Runs the Windows build of rivar under Wine and answers its message boxes.

Used by the Wine tests (tests/wine/) and by hand, to try a built update:

    scripts/wine/rivar_wine.py setup                      # prefix, locale, check code page 932
    scripts/wine/rivar_wine.py reg-add 'HKLM\\SOFTWARE\\VELLACOR\\R5UDO\\1.0' VER 1.02
    scripts/wine/rivar_wine.py run build/mingw-i686/rivar.exe --answers ok,ok
    scripts/wine/rivar_wine.py shell                      # print the environment to use wine by hand
    scripts/wine/rivar_wine.py stop                       # end the wineserver

Everything lives under one folder (default build/wine, or --root / RIVAR_WINE_DIR): the prefix
(never ~/.wine), the ja_JP.UTF-8 locale when the system lacks it, and logs. Wine takes the
program's ANSI code page from the Unix locale, so programs run with LANG=ja_JP.UTF-8 and see
code page 932.

Message boxes are found through Wine's msgbox trace (WINEDEBUG=trace+msgbox prints the text
of each box when it opens), their captions through the X window's name, and they are answered
with key presses to the focused window: Return takes the default button (OK, Retry), Escape
Cancel. The trace cuts texts near 290 escaped characters (a Japanese character takes five),
so a long text is read from the box itself with the box_text helper when one is given. The
display is a private Xvfb; the X11 driver runs unmanaged (Managed=N) so boxes open and close
without a window manager's delay. Wine's helper processes inherit the output streams, so
every command writes into a log file under the root's logs/ folder, never into a pipe.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LOCALE = "ja_JP.UTF-8"

# Answers to message boxes and the key that gives each.
KEYS = {
    "ok": "Return",  # default button: OK, Retry
    "retry": "Return",
    "return": "Return",
    "cancel": "Escape",
    "escape": "Escape",
}


class WineError(Exception):
    pass


@dataclass
class Box:
    caption: str  # from the X window name; None if it could not be read
    text: str  # whole text (from the trace, or read from the box when the trace cut it)
    answer: str  # "ok" or "cancel" (the key pressed), "unscripted" when no answer was left
    presses: int = 1
    traced_text: str = ""  # text as the trace showed it (may be cut)

    def __str__(self):
        return f"[{self.caption}] {self.text}  -> {self.answer}"


@dataclass
class RunResult:
    exit_code: int  # None when the program was killed
    boxes: list = field(default_factory=list)
    timed_out: bool = False
    trace_path: str = ""

    @property
    def texts(self):
        return [b.text for b in self.boxes]

    def describe(self):
        lines = [str(b) for b in self.boxes]
        status = "timed out, killed" if self.timed_out else f"exit code {self.exit_code}"
        lines.append(status)
        return "\n".join(lines)


TRACE_CUT_LENGTH = 270
_TRACE_LINE = re.compile(r'trace:msgbox:MSGBOX_OnInit L"(.*)"(\.\.\.)?\s*$')


def decode_trace_text(escaped):
    """Turns the escaped text of a Wine trace (\\3010 for U+3010, \\n, \\", \\\\) into str."""
    units = []
    i = 0
    n = len(escaped)
    simple = {"n": 0x0A, "r": 0x0D, "t": 0x09, '"': 0x22, "\\": 0x5C}
    while i < n:
        c = escaped[i]
        if c != "\\":
            units.append(ord(c))
            i += 1
            continue
        nxt = escaped[i + 1] if i + 1 < n else ""
        if nxt in simple:
            units.append(simple[nxt])
            i += 2
        elif re.match(r"[0-9a-fA-F]{4}", escaped[i + 1:i + 5]):
            units.append(int(escaped[i + 1:i + 5], 16))
            i += 5
        else:  # a cut escape at the end of a shortened line
            break
    data = b"".join(u.to_bytes(2, "little") for u in units)
    return data.decode("utf-16-le", errors="surrogatepass")


def parse_trace(path):
    """Answers [(text, maybe_cut)] for every message box the trace shows, in order."""
    boxes = []
    try:
        with open(path, "r", encoding="latin-1") as f:
            for line in f:
                m = _TRACE_LINE.search(line)
                if m:
                    # Wine cuts the text near 290 escaped characters, with or without a
                    # closing "...: a text that long may be cut.
                    cut = m.group(2) is not None or len(m.group(1)) >= TRACE_CUT_LENGTH
                    boxes.append((decode_trace_text(m.group(1)), cut))
    except FileNotFoundError:
        pass
    return boxes


def write_reg_file(path, text):
    """Writes a .reg file as Windows' registry editor does: UTF-16 with a byte order mark."""
    body = "Windows Registry Editor Version 5.00\r\n\r\n" + text.replace("\r\n", "\n").replace(
        "\n", "\r\n")
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + body.encode("utf-16-le"))


def reg_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reg_key_name(key):
    """HKLM\\X -> HKEY_LOCAL_MACHINE\\X for .reg files."""
    roots = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER",
             "HKCR": "HKEY_CLASSES_ROOT", "HKU": "HKEY_USERS", "HKCC": "HKEY_CURRENT_CONFIG"}
    head, _, rest = key.partition("\\")
    head = roots.get(head.upper(), head)
    return head + ("\\" + rest if rest else "")


class Wine:
    """A Wine prefix with the Japanese locale and a private X display."""

    def __init__(self, root=None, verbose=False):
        root = root or os.environ.get("RIVAR_WINE_DIR") or os.path.join(REPO, "build", "wine")
        self.root = os.path.abspath(root)
        self.prefix = os.path.join(self.root, "prefix")
        # One log folder per session; the five newest are kept.
        sessions = os.path.join(self.root, "logs")
        os.makedirs(sessions, exist_ok=True)
        for old in sorted(os.listdir(sessions))[:-4]:
            shutil.rmtree(os.path.join(sessions, old), ignore_errors=True)
        self.logs = os.path.join(sessions, time.strftime("%Y%m%d-%H%M%S") + f"-{os.getpid()}")
        self.locale_dir = None
        self.display = None
        self.xvfb = None
        self.verbose = verbose
        self._serial = 0
        self._server_started = False
        os.makedirs(self.logs, exist_ok=True)

    # ----- environment -------------------------------------------------------------------

    def log(self, message):
        if self.verbose:
            print(f"[wine] {message}", file=sys.stderr, flush=True)

    def _log_path(self, name):
        self._serial += 1
        return os.path.join(self.logs, f"{self._serial:04d}-{name}")

    def env(self, debug="-all", dll_overrides=""):
        """The environment of Wine commands; dll_overrides adds WINEDLLOVERRIDES entries
        (e.g. "uxtheme=n,b": a copy of uxtheme.dll on the search path before Wine's own)."""
        env = dict(os.environ)
        env["WINEPREFIX"] = self.prefix
        if not env.get("HOME"):
            env["HOME"] = os.path.expanduser("~")  # Wine needs one; CI may not set it
        env["WINEDEBUG"] = debug
        env["LANG"] = LOCALE
        env["LC_ALL"] = LOCALE
        env.pop("LANGUAGE", None)
        # Archive times are local times; a zone without daylight saving keeps the local
        # offset the same all year, so written files' times are predictable.
        env["TZ"] = os.environ.get("RIVAR_WINE_TZ", "Asia/Tokyo")
        if self.locale_dir:
            env["LOCPATH"] = self.locale_dir
        if self.display:
            env["DISPLAY"] = self.display
        # No menu entries, file associations or desktop links in the user's home.
        env["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d;mscoree,mshtml=" + (
            ";" + dll_overrides if dll_overrides else "")
        return env

    def ensure_locale(self):
        """Uses the system's ja_JP.UTF-8, or builds it under the root with localedef."""
        listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        if any(name.lower().replace("-", "") == "ja_jp.utf8" for name in listed):
            self.locale_dir = None
            return
        folder = os.path.join(self.root, "locale")
        if not os.path.isdir(os.path.join(folder, LOCALE)):
            os.makedirs(folder, exist_ok=True)
            self.log("building the ja_JP.UTF-8 locale")
            r = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                                os.path.join(folder, LOCALE)], capture_output=True, text=True)
            # localedef warns (exit code 1) about some harmless points; the folder is what counts
            if not os.path.isfile(os.path.join(folder, LOCALE, "LC_CTYPE")):
                raise WineError("localedef failed: " + r.stderr.strip())
        self.locale_dir = folder

    def start_display(self):
        """Starts Xvfb on a free display number (Xvfb picks it: -displayfd)."""
        if self.display:
            return
        if os.environ.get("RIVAR_WINE_DISPLAY"):
            self.display = os.environ["RIVAR_WINE_DISPLAY"]
            return
        read_end, write_end = os.pipe()
        err = open(os.path.join(self.logs, "xvfb.log"), "w")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stdout=err, stderr=err,
            start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise WineError("Xvfb did not start (see " + err.name + ")")
        self.display = ":" + number.decode().strip()
        self.log(f"Xvfb on display {self.display}")

    def ensure_prefix(self):
        """Creates the prefix once (wineboot -i), then makes the X11 driver unmanaged."""
        marker = os.path.join(self.prefix, ".rivar-ready")
        if os.path.isfile(marker):
            return
        self.log(f"creating the prefix {self.prefix}")
        os.makedirs(self.prefix, exist_ok=True)
        rc = self.run_quiet(["wineboot", "-i"], "wineboot", timeout=300)
        if rc != 0:
            raise WineError(f"wineboot -i failed with {rc}")
        self.reg_add("HKCU\\Software\\Wine\\X11 Driver", "Managed", "N", view=None)
        with open(marker, "w") as f:
            f.write("prefix made by scripts/wine/rivar_wine.py\n")

    def start_server(self):
        """Keeps one wineserver for the whole session, so each program starts quickly."""
        if self._server_started:
            return
        out = open(self._log_path("wineserver.log"), "w")
        subprocess.Popen(["wineserver", "-p"], env=self.env(), stdout=out, stderr=out,
                         stdin=subprocess.DEVNULL)
        self._server_started = True

    def setup(self, check_code_page=None):
        """Locale, display, prefix and server; optionally checks code page 932 with a probe."""
        self.ensure_locale()
        self.start_display()
        self.start_server()
        self.ensure_prefix()
        if check_code_page:
            rc = self.run_quiet(["wine", check_code_page], "acp-probe")
            if rc != 0:
                meaning = {1: "932 without lead bytes", 2: "not 932"}.get(rc, f"probe failed {rc}")
                raise WineError(f"ANSI code page under Wine: {meaning}")

    def stop(self):
        if self._server_started or os.path.isdir(self.prefix):
            self.run_quiet(["wineserver", "-k"], "wineserver-k", timeout=30)
            self._server_started = False
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
            self.xvfb = None
            self.display = None

    # ----- running things ----------------------------------------------------------------

    def run_quiet(self, args, name, timeout=120, debug="-all", cwd=None):
        """Runs a command with its output in a log file (Wine's helpers inherit the streams,
        so pipes could stay open after the command ends). Answers the exit code."""
        path = self._log_path(name + ".log")
        with open(path, "w") as out:
            p = subprocess.Popen(args, env=self.env(debug), stdout=out, stderr=out,
                                 stdin=subprocess.DEVNULL, start_new_session=True, cwd=cwd)
            try:
                return p.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
                raise WineError(f"{name} did not end within {timeout} s (log {path})")

    def windows_path(self, path):
        """A Unix path as the programs see it (drive Z: is the Unix root)."""
        path = os.path.abspath(path)
        drive_c = os.path.join(self.prefix, "drive_c")
        if path == drive_c or path.startswith(drive_c + os.sep):
            return "C:" + (path[len(drive_c):].replace("/", "\\") or "\\")
        return "Z:" + path.replace("/", "\\")

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    # ----- registry ----------------------------------------------------------------------

    @staticmethod
    def _view_flag(view):
        return [] if view is None else [f"/reg:{view}"]

    def reg_add(self, key, name, data, view=32):
        """Sets a REG_SZ value (name None: the key's default value); view 32 or 64."""
        args = ["wine", "reg", "add", key]
        args += ["/ve"] if name is None else ["/v", name]
        args += ["/t", "REG_SZ", "/d", data, "/f"] + self._view_flag(view)
        if self.run_quiet(args, "reg-add") != 0:
            raise WineError(f"reg add {key} {name} failed")

    def reg_import(self, text, view=32):
        """Imports .reg text (without the header line)."""
        path = self._log_path("import.reg")
        write_reg_file(path, text)
        if self.run_quiet(["wine", "reg", "import", self.windows_path(path)]
                          + self._view_flag(view), "reg-import") != 0:
            raise WineError("reg import failed: " + path)

    def reg_set(self, values, delete=(), view=32):
        """Deletes the key trees in `delete`, then sets string values in one import:
        values is a list of (key, name, data); name None is the default value, data None
        makes only the key."""
        # "[-KEY]" lines of an import do not delete in the 64-bit view (Wine 8): reg delete.
        for key in delete:
            self.run_quiet(["wine", "reg", "delete", key, "/f"] + self._view_flag(view),
                           "reg-delete")  # fails harmlessly when the key is absent
        lines = []
        by_key = {}
        for key, name, data in values:
            by_key.setdefault(key, [])
            if data is not None:
                by_key[key].append((name, data))
        for key, entries in by_key.items():
            lines.append(f"[{reg_key_name(key)}]")
            for name, data in entries:
                lines.append(("@" if name is None else reg_quote(name)) + "=" + reg_quote(data))
            lines.append("")
        if lines:
            self.reg_import("\n".join(lines) + "\n", view)

    def reg_export(self, key, view=32):
        """Answers the .reg text of a key tree, or None when the key does not exist."""
        path = self._log_path("export.reg")
        rc = self.run_quiet(["wine", "reg", "export", key, self.windows_path(path), "/y"]
                            + self._view_flag(view), "reg-export")
        if rc != 0:
            return None
        with open(path, "rb") as f:
            data = f.read()
        return data.decode("utf-16" if data[:2] == b"\xff\xfe" else "latin-1")

    def reg_query(self, key, name, view=32):
        """Answers the string value (name None: default value) or None when it is absent."""
        text = self.reg_export(key, view)
        if text is None:
            return None
        section = None
        want = "@" if name is None else reg_quote(name)
        for line in text.splitlines():
            if line.startswith("["):
                section = line.strip()[1:-1]
            elif section and section.lower() == reg_key_name(key).lower():
                head, sep, value = line.partition("=")
                if sep and head.lower() == want.lower() and value.startswith('"'):
                    return value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        return None

    # ----- X display ---------------------------------------------------------------------

    def xdotool(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True,
                           timeout=10)
        return r.returncode, r.stdout.decode("utf-8", "replace").strip()

    def program_windows(self, exe_name):
        """Visible X windows of a program: Wine gives them the class "<name>.exe"."""
        pattern = "^" + re.sub(r"([\\.\[\](){}*+?|^$])", r"\\\1", exe_name) + "$"
        rc, out = self.xdotool("search", "--onlyvisible", "--classname", pattern)
        return set(out.split()) if rc == 0 and out else set()

    def focused_window(self):
        rc, out = self.xdotool("getwindowfocus")
        return out if rc == 0 else None

    def click_window(self, window):
        self.xdotool("mousemove", "--window", window, "5", "5", "click", "1")

    def window_name(self, window):
        rc, out = self.xdotool("getwindowname", window)
        return out if rc == 0 else None

    # ----- programs ----------------------------------------------------------------------

    def start(self, exe, args=(), name=None, debug="-all", cwd=None, dll_overrides=""):
        """Starts a Windows program in the background; answers the Popen (own session)."""
        path = self._log_path((name or os.path.basename(exe)) + ".log")
        out = open(path, "w")
        if exe.startswith(self.drive_c() + os.sep):
            exe = self.windows_path(exe)  # so that the program sees itself on drive C:
        p = subprocess.Popen(["wine", exe, *args], env=self.env(debug, dll_overrides),
                             stdout=out, stderr=out,
                             stdin=subprocess.DEVNULL, start_new_session=True, cwd=cwd)
        p.log_path = path
        p.exe_name = exe.replace("\\", "/").rsplit("/", 1)[-1]
        return p

    def kill(self, process):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()

    def start_helper(self, exe, args, timeout=30):
        """Starts a helper that creates a ready file (its last argument, a Windows path)
        once it holds what it was asked to; waits for that. Answers the process; end it
        with kill()."""
        name = os.path.splitext(os.path.basename(exe))[0]
        ready = self._log_path(name + "-ready")
        p = self.start(exe, [*args, self.windows_path(ready)], name=name)
        deadline = time.time() + timeout
        while not os.path.exists(ready):
            if p.poll() is not None or time.time() > deadline:
                self.kill(p)
                raise WineError(f"{name} did not start (log {p.log_path})")
            time.sleep(0.05)
        return p

    def hold_window(self, window_owner_exe, class_name):
        """A hidden top-level window of class_name, held by the window_owner helper."""
        return self.start_helper(window_owner_exe, [class_name])

    def hold_file(self, file_holder_exe, path):
        """The file at path (Unix path) held open without sharing by the file_holder helper."""
        return self.start_helper(file_holder_exe, [self.windows_path(path)])

    def list_files(self, file_info_exe, folder):
        """{relative path: (attributes, last-write FILETIME, size)} of a folder tree as
        Windows programs see it, through the file_info helper. Paths use backslashes."""
        path = self._log_path("files.txt")
        rc = self.run_quiet(["wine", file_info_exe, self.windows_path(path),
                             self.windows_path(folder)], "file-info")
        if rc != 0:
            raise WineError(f"file_info failed with {rc}")
        entries = {}
        with open(path, "rb") as f:
            for line in f.read().decode("cp932").splitlines():
                attributes, time_, size, name = line.split(" ", 3)
                entries[name] = (int(attributes, 16), int(time_), int(size))
        return entries

    def read_box_texts(self, box_text_exe):
        """Reads (caption, text) of every open message box with the box_text helper."""
        path = self._log_path("boxes.txt")
        self.run_quiet(["wine", box_text_exe, self.windows_path(path)], "box-text")
        try:
            with open(path, "rb") as f:
                parts = f.read().split(b"\0")
        except FileNotFoundError:
            return []
        parts = [p.decode("utf-8", "replace") for p in parts]
        return [(parts[i], parts[i + 1]) for i in range(0, len(parts) - 1, 2)]

    def read_version_info(self, version_info_exe, program):
        """{name: text} of a program's version information as Windows reads it, through the
        version_info helper: Translation, FixedFileVersion, FixedProductVersion and the
        string entries; None when the program has none."""
        path = self._log_path("version.txt")
        rc = self.run_quiet(["wine", version_info_exe, self.windows_path(path),
                             self.windows_path(program)], "version-info")
        if rc != 0:
            return None
        with open(path, "rb") as f:
            parts = [p.decode("utf-8", "replace") for p in f.read().split(b"\0")]
        return {parts[i]: parts[i + 1] for i in range(0, len(parts) - 1, 2)}

    def run_program(self, exe, answers=(), timeout=60, max_boxes=12, box_text_exe=None,
                    cwd=None, read_every_box=False, on_box=None, debug_channels="",
                    dll_overrides="", on_start=None):
        """Runs exe, answering its message boxes in turn with `answers` ("ok"/"retry" press
        Return, "cancel" Escape; once they run out, boxes get Escape and count as
        unscripted). Stops the program after max_boxes boxes or timeout seconds.
        on_box(index, box), when given, is called while each box is up, before the answer
        (box.window is its X window). debug_channels adds Wine debug channels to the trace
        (e.g. "+loaddll"); the trace is at result.trace_path. dll_overrides: see env().
        on_start(process), when given, is called once the program has started (its process
        group is process.pid), e.g. to kill it from another thread."""
        answers = list(answers)
        debug = "fixme-all,trace+msgbox" + ("," + debug_channels if debug_channels else "")
        p = self.start(exe, name="run-" + os.path.basename(exe), cwd=cwd, debug=debug,
                       dll_overrides=dll_overrides)
        result = RunResult(exit_code=None, trace_path=p.log_path)
        if on_start:
            on_start(p)
        deadline = time.time() + timeout
        last_window = None
        try:
            while True:
                traced = parse_trace(p.log_path)
                if len(traced) > len(result.boxes):
                    if len(result.boxes) >= max_boxes:
                        result.timed_out = True
                        break
                    text, cut = traced[len(result.boxes)]
                    box = self._answer_box(p, len(result.boxes), text, cut, answers,
                                           last_window, deadline, box_text_exe, read_every_box,
                                           on_box)
                    result.boxes.append(box)
                    last_window = box.window
                    if box.answer == "missed" and p.poll() is None:
                        result.timed_out = True  # a box that never took the focus
                        break
                    continue
                if p.poll() is not None:
                    # A box may have opened just before the end: read the trace once more.
                    if len(parse_trace(p.log_path)) > len(result.boxes):
                        continue
                    result.exit_code = p.returncode
                    break
                if time.time() > deadline:
                    result.timed_out = True
                    break
                time.sleep(0.05)
        finally:
            self.kill(p)
        return result

    def _answer_box(self, p, index, text, cut, answers, last_window, deadline, box_text_exe,
                    read_every_box, on_box):
        """Answers box number `index` (0-based), whose text the trace has just shown."""
        box = Box(caption=None, text=text, answer="missed", presses=0, traced_text=text)
        box.window = None
        # The box is the program's visible X window (Wine names the window class after the
        # executable). The previous box has closed by now, unless X still shows it for a
        # moment: a window other than the last box's is taken at once, the same one (X may
        # hand out its number again) only once it stays alone for a while.
        found_since = None
        while time.time() < deadline:
            windows = self.program_windows(p.exe_name)
            fresh = windows - {last_window}
            if len(fresh) == 1:
                box.window = next(iter(fresh))
                break
            if windows == {last_window}:
                found_since = found_since or time.time()
                if time.time() - found_since > 0.5:
                    box.window = last_window
                    break
            else:
                found_since = None
            if p.poll() is not None:
                return box  # closed before it could be seen: "missed"
            time.sleep(0.05)
        if box.window is None:
            return box
        # The box should take the keyboard focus as it opens. Now and then the focus stays on
        # a window of Wine's own; then the box is clicked on near its top left corner, off
        # its buttons (setting the X focus alone does not make Wine pass the box the keys).
        focus_deadline = min(deadline, time.time() + 0.5)
        while self.focused_window() != box.window:
            if time.time() > focus_deadline:
                self.click_window(box.window)
                break
            time.sleep(0.05)
        # The X window's name (the caption, in UTF-8) can lag behind the window a little.
        name_deadline = min(deadline, time.time() + 2.0)
        while True:
            box.caption = self.window_name(box.window)
            if box.caption or time.time() > name_deadline:
                break
            time.sleep(0.05)
        if (cut or read_every_box) and box_text_exe:
            read = self.read_box_texts(box_text_exe)
            if read:
                box.text = read[0][1]
        if on_box:
            on_box(index, box)
        box.answer = answers.pop(0) if answers else "unscripted"
        key = KEYS.get(box.answer, "Escape")

        def closed():
            return (p.poll() is not None or len(parse_trace(p.log_path)) > index + 1
                    or box.window not in self.program_windows(p.exe_name))

        # Press; press again while the box is still up after a few seconds (a key press can
        # be lost while the box is still opening), giving it the focus first if needed.
        while time.time() < deadline:
            if self.focused_window() != box.window:
                self.click_window(box.window)
                time.sleep(0.1)
            self.xdotool("key", key)
            box.presses += 1
            wait_until = time.time() + 3.0
            while time.time() < wait_until:
                if closed():
                    return box
                time.sleep(0.05)
        return box


# ----- command line ----------------------------------------------------------------------


def is_64bit(exe):
    """True for a PE32+ image."""
    with open(exe, "rb") as f:
        data = f.read(4096)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    return data[pe + 24:pe + 26] == b"\x0b\x02"


def _default_box_text(wine_helpers):
    for candidate in wine_helpers:
        if candidate and os.path.isfile(candidate):
            return candidate
    return None


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", help="folder for the prefix and logs (default build/wine)")
    ap.add_argument("-v", "--verbose", action="store_true")
    sub = ap.add_subparsers(dest="command", required=True)
    s = sub.add_parser("setup", help="make the prefix and check code page 932")
    s.add_argument("--probe", help="acp_probe.exe to check the code page with")
    sub.add_parser("shell", help="print export lines for using this prefix by hand")
    sub.add_parser("stop", help="end the prefix's wineserver")
    r = sub.add_parser("run", help="run a program and answer its message boxes")
    r.add_argument("exe")
    r.add_argument("--answers", default="", help="comma-separated: ok, retry, cancel")
    r.add_argument("--timeout", type=float, default=60)
    r.add_argument("--box-text", help="box_text.exe, to read texts the trace cuts")
    r.add_argument("--cwd", help="working folder")
    a = sub.add_parser("reg-add", help="set a string value")
    a.add_argument("key")
    a.add_argument("name", help="value name, or '@' for the default value")
    a.add_argument("data")
    a.add_argument("--view", type=int, default=32, choices=(32, 64))
    q = sub.add_parser("reg-query", help="print a string value")
    q.add_argument("key")
    q.add_argument("name")
    q.add_argument("--view", type=int, default=32, choices=(32, 64))
    d = sub.add_parser("reg-delete", help="delete a key tree")
    d.add_argument("key")
    d.add_argument("--view", type=int, default=32, choices=(32, 64))
    args = ap.parse_args(argv)

    wine = Wine(args.root, verbose=args.verbose)
    if args.command == "stop":
        wine.stop()
        return 0
    if args.command == "shell":
        wine.ensure_locale()
        env = wine.env()
        for name in ("WINEPREFIX", "LANG", "LC_ALL", "LOCPATH", "WINEDEBUG"):
            if name in env:
                print(f"export {name}='{env[name]}'")
        print("# start a display too, e.g.: Xvfb :91 & export DISPLAY=:91")
        return 0
    # A display of our own unless the caller gives one (RIVAR_WINE_DISPLAY). The wineserver
    # is persistent while the command runs and is ended afterwards, with Xvfb.
    try:
        wine.setup(check_code_page=getattr(args, "probe", None))
        if args.command == "setup":
            print(f"prefix {wine.prefix} ready, display {wine.display}")
        elif args.command == "run":
            answers = [a for a in args.answers.split(",") if a]
            if is_64bit(args.exe):
                print("note: a 64-bit program reads the registry's 64-bit view "
                      "(reg-add --view 64)")
            box_text = args.box_text or _default_box_text(
                [os.path.join(REPO, "build", b, "wine-tests", "box_text.exe")
                 for b in ("mingw-i686", "mingw-x64")])
            result = wine.run_program(os.path.abspath(args.exe), answers, timeout=args.timeout,
                                      box_text_exe=box_text, cwd=args.cwd)
            for i, box in enumerate(result.boxes, 1):
                print(f"box {i}: caption {box.caption!r}")
                print(f"       text    {box.text!r}")
                print(f"       answer  {box.answer}")
            print("timed out, program killed" if result.timed_out
                  else f"exit code {result.exit_code}")
            return 0 if not result.timed_out else 1
        elif args.command == "reg-add":
            wine.reg_add(args.key, None if args.name == "@" else args.name, args.data, args.view)
        elif args.command == "reg-query":
            value = wine.reg_query(args.key, None if args.name == "@" else args.name, args.view)
            print("(absent)" if value is None else value)
        elif args.command == "reg-delete":
            wine.reg_set([], delete=[args.key], view=args.view)
        return 0
    finally:
        wine.stop()


if __name__ == "__main__":
    sys.exit(main())
