#!/usr/bin/env bash
# Wine tests of the Windows builds (needs wine, Xvfb and xdotool; see scripts/setup.sh).
# Builds the test programs in build/mingw-i686 and build/mingw-x64 (configured when
# missing), then runs every case of tests/wine/wine_tests.py on both under one Wine prefix
# in build/wine (RIVAR_WINE_DIR to change). Options: --help. Last line:
#   wine: N passed, M failed
set -uo pipefail
cd "$(dirname "$0")/../.."
exec python3 tests/wine/wine_tests.py "$@"
