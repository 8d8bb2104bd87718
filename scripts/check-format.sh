#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from clang-format's layout.
set -uo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r f; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "not clang-format clean: $f"
        bad=1
    fi
done < <(git ls-files '*.cpp' '*.h' '*.c' '*.cc')
[ $bad = 0 ] && echo "format: clean"
exit $bad
