#!/usr/bin/env python3
"""scripts/check-layers.py on the real tree and on small made-up trees."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers.py")


def run(root=None):
    args = [sys.executable, SCRIPT] + ([root] if root else [])
    done = subprocess.run(args, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        # A clean little program: one file per layer, each including the one below.
        self.write("platform/platform.h", '#include <windows.h>\n#include "posix/win32.h"\n')
        self.write("platform/posix/win32.h", "")
        self.write("common/text.h", '#include "platform/platform.h"\n')
        self.write("registry/registry.cpp", '#include "common/text.h"\n')
        self.write("archive/archive.cpp", '#include "common/text.h"\n')
        self.write("modes/flow.cpp", '#include "archive/archive.h"\n#include "common/text.h"\n')
        self.write("archive/archive.h", '#include "platform/platform.h"\n')
        self.write("startup/winmain.cpp", '#include "modes/modes.h"\n')
        self.write("modes/modes.h", "")
        self.write("tools/format_user.cpp", '#include "archive/archive.h"\n')

    def tearDown(self):
        self.dir.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def test_the_real_tree_is_clean_and_drawn(self):
        code, out = run()
        self.assertEqual(code, 0, out)
        self.assertIn("layers: clean", out)
        for folder in ("startup/", "modes/", "registry/", "archive/", "common/", "platform/"):
            self.assertIn(folder, out)

    def test_a_clean_tree_passes_whatever_the_tests_include(self):
        # Tests may use every layer, the top one included; they are not looked at.
        self.write("tests/startup/winmain_test.cpp",
                   '#include "startup/startup.h"\n#include "tests/startup/world.h"\n')
        self.write("tests/startup/world.h", '#include "tests/startup/winmain_test.cpp"\n')
        code, out = run(self.root)
        self.assertEqual(code, 0, out)
        self.assertIn("layer 3  modes/     -> archive/ (1), common/ (1)", out)

    def test_an_include_pointing_up_fails(self):
        self.write("common/state.cpp", '#include "common/text.h"\n#include "modes/modes.h"\n')
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn('common/state.cpp:2: #include "modes/modes.h": points up', out)

    def test_folders_side_by_side_do_not_include_each_other(self):
        self.write("registry/registry.cpp", '#include "archive/archive.h"\n')
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn("registry/ and archive/ stand side by side", out)

    def test_files_including_each_other_fail(self):
        self.write("archive/io.h", '#include "archive/lzss.h"\n')
        self.write("archive/lzss.h", '#include "io.h"\n')
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn("files include each other in a loop: archive/io.h -> archive/lzss.h -> "
                      "archive/io.h", out)

    def test_includes_outside_the_program_or_missing_fail(self):
        self.write("archive/archive.cpp",
                   '#include "tools/writer.h"\n#include "archive/missing.h"\n#include <cstdio>\n')
        self.write("tools/writer.h", "")
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn('archive/archive.cpp:1: #include "tools/writer.h": reaches outside', out)
        self.assertIn('archive/archive.cpp:2: #include "archive/missing.h": no such file', out)
        self.assertNotIn("cstdio", out)


if __name__ == "__main__":
    unittest.main()
