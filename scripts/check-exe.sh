#!/usr/bin/env bash
# Checks a built Windows executable (size, GUI subsystem, imports, manifest, icon and the
# configuration table); see scripts/check_exe.py. Usage: scripts/check-exe.sh [options] EXE
exec python3 "$(dirname "$0")/check_exe.py" "$@"
