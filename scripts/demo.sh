#!/usr/bin/env bash
# The main job, on Linux: a sample game installation is upgraded from 1.02 to 1.04 by an
# update program built exactly as a publisher would build one.
#
#   1. builds the host program with the shipped configuration and the packing tool,
#   2. lays out a sample installation: a registry file that records the install
#      directory and version 1.02, and a game folder with the game's executable,
#   3. packs a sample update holding every kind of record onto the program,
#   4. runs it, with its dialogs on the terminal (answered OK automatically when there
#      is no terminal), then runs it a second time to show the "already upgraded" notice.
#
# Everything lives in one folder (default ./demo, or $RIVAR_DEMO_DIR), named at the end;
# nothing outside it is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
demo=$(realpath -m "${RIVAR_DEMO_DIR:-$src/demo}")

scripts/setup.sh host

rm -rf "$demo/game" "$demo/update" "$demo/registry.reg" "$demo/dialogs.log" "$demo/MINATORI_UPDATE"
mkdir -p "$demo"

echo "== building the program and rivar-pack"
cmake -S "$src" -B "$demo/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$demo/build.log" 2>&1
cmake --build "$demo/build" -j2 --target rivar rivar-pack >>"$demo/build.log" 2>&1 ||
    { tail -30 "$demo/build.log"; exit 1; }

export TZ=${TZ:-Asia/Tokyo}
winpath() { printf '%s' "$1" | tr '/' '\\'; }

echo "== laying out the installed game (version 1.02) in $demo/game"
game=$demo/game
mkdir -p "$game/data"
printf 'game executable\n' >"$game/R5UDO.exe"
printf 'old stage data\n' >"$game/CHKK0D.PT1"
printf 'old readme\n' >"$game/readme.txt"
printf 'the player'"'"'s own settings\n' >"$game/config.ini"
printf 'obsolete library\n' >"$game/old.dll"
printf 'current music\n' >"$game/data/bgm01.wav"
touch -d '2003-06-01 12:00:00' "$game"/*.* "$game/data/bgm01.wav"

export RIVAR_REGISTRY=$demo/registry.reg
cat >"$RIVAR_REGISTRY" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\R5UDO.EXE]
"Path"="$(winpath "$game" | sed 's/\\/\\\\/g')"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELLACOR\\R5UDO\\1.0]
"VER"="1.02"
REG

echo "== packing the update"
update=$demo/update
mkdir -p "$update/data"
# Text compresses (compressed records); random bytes do not (stored records).
for i in $(seq 1 400); do echo "stage $i: enemies=$((i % 7)) items=$((i % 5)) music=bgm0$((i % 3))"; done \
    >"$update/CHKK0D.PT1"                                           # newer: replaces
for i in $(seq 1 40); do echo "version 1.04: fixed issue $i"; done >"$update/readme.txt" # always
for i in $(seq 1 30); do echo "option$i=default"; done >"$update/config.ini"  # only if missing: kept
head -c 30000 /dev/urandom >"$update/R5UDO.exe"                    # always: replaces
head -c 20000 /dev/urandom >"$update/data/se01.wav"                # only if missing: added
cp "$game/data/bgm01.wav" "$update/data/bgm01.wav"                 # newer, but same time: skipped
touch -d '2003-07-10 19:51:00' "$update"/*.* "$update/data/se01.wav"
touch -d '2003-06-01 12:00:00' "$update/data/bgm01.wav"
"$demo/build/tools/pack/rivar-pack" create --stub "$demo/build/resources/rivar" \
    --always 'readme.txt' --always 'R5UDO.exe' --missing 'config.ini' --missing 'data\se01.wav' \
    --delete 'old.dll' -o "$demo/MINATORI_UPDATE" "$update"
"$demo/build/tools/pack/rivar-pack" list "$demo/MINATORI_UPDATE"

export RIVAR_DIALOG_LOG=$demo/dialogs.log
answers() { [ -t 0 ] || export RIVAR_ANSWERS=ok,ok,ok,ok,ok,ok; }

echo
echo "== the game folder before"
(cd "$game" && find . -type f -printf '%TY-%Tm-%Td %TH:%TM  %8s  %p\n' | sort -k4)
echo
echo "== first run: the upgrade (answer OK to both confirmations)"
(answers; "$demo/MINATORI_UPDATE")
echo "exit code: $?"
echo
echo "== the game folder afterwards"
(cd "$game" && find . -type f -printf '%TY-%Tm-%Td %TH:%TM  %8s  %p\n' | sort -k4)
echo
echo "== the registry afterwards"
grep -A1 'R5UDO\\1.0' "$RIVAR_REGISTRY"
echo
echo "== second run: already upgraded"
(answers; "$demo/MINATORI_UPDATE")
echo
echo "Everything is in $demo (dialogs.log holds every dialog shown)."
