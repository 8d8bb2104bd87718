#!/usr/bin/env bash
# Every test of the project, from a fresh Debian machine:
#   - installs what the tests need (apt-get) when missing,
#   - builds the Linux host program and runs its tests under ASan and UBSan,
#   - builds the Windows product (i686) and the x86_64 executable with MinGW-w64
#     and runs them under Wine (Xvfb, code page 932),
#   - checks formatting and the layers of the program's includes, and runs each fuzz
#     target briefly.
# Ends with one line "tests: N passed, M failed"; exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
log_dir=build/test-logs
mkdir -p "$log_dir"

scripts/setup.sh all || { echo "tests: 0 passed, 1 failed"; exit 1; }

passed=0
failed=0
problems=()

# run NAME COMMAND...: one step; its output goes to the terminal and to a log.
run() {
    local name=$1
    shift
    echo "=== $name"
    if "$@" 2>&1 | tee "$log_dir/$name.log"; then
        return 0
    fi
    problems+=("$name")
    return 1
}

# Steps that are tests of their own count as one test each.
check() {
    if run "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

# Formatting, and the program's folders as layers whose includes only point down.
check format scripts/check-format.sh
check layers scripts/check-layers.py

# Host build and unit tests (ASan + UBSan).
if run host-build bash -c 'cmake --preset host >/dev/null && cmake --build --preset host -j2'; then
    run host-tests ctest --preset host -j2 --output-junit "$root/$log_dir/ctest.xml"
    if [ -f "$log_dir/ctest.xml" ]; then
        read -r p f < <(python3 - "$log_dir/ctest.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
cases = root.iter("testcase")
p = f = 0
for c in cases:
    status = c.get("status", "run")
    if c.find("failure") is not None or c.find("error") is not None or status == "fail":
        f += 1
    elif status != "notrun" and c.find("skipped") is None:
        p += 1
print(p, f)
PY
)
        passed=$((passed + p))
        failed=$((failed + f))
    else
        failed=$((failed + 1))
    fi
else
    failed=$((failed + 1))
fi

# Windows builds and the real program under Wine.
win_ok=1
for preset in mingw-i686 mingw-x64; do
    run "build-$preset" bash -c "cmake --preset $preset >/dev/null && cmake --build --preset $preset -j2" \
        || { win_ok=0; failed=$((failed + 1)); }
done
if [ $win_ok = 1 ]; then
    [ -x scripts/check-exe.sh ] && check exe-checks scripts/check-exe.sh build/mingw-i686/rivar.exe
    # The checks themselves: images with one flaw each put in must fail them.
    check exe-check-tests python3 tests/exe/check_exe_test.py build/mingw-i686 build/mingw-x64
    if [ -x tests/wine/run.sh ]; then
        run wine-tests tests/wine/run.sh
        line=$(grep -E '^wine: [0-9]+ passed, [0-9]+ failed' "$log_dir/wine-tests.log" | tail -1)
        if [ -n "$line" ]; then
            p=$(echo "$line" | sed -E 's/^wine: ([0-9]+) passed, ([0-9]+) failed.*/\1/')
            f=$(echo "$line" | sed -E 's/^wine: ([0-9]+) passed, ([0-9]+) failed.*/\2/')
            passed=$((passed + p))
            failed=$((failed + f))
        else
            failed=$((failed + 1))
        fi
    fi
fi

# Fuzz targets, briefly, on our own seed corpus.
[ -x scripts/fuzz/run.sh ] && check fuzz scripts/fuzz/run.sh "${RIVAR_FUZZ_SECONDS:-20}"

if [ ${#problems[@]} -gt 0 ]; then
    echo "steps with problems: ${problems[*]}"
fi
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ ${#problems[@]} -eq 0 ]
