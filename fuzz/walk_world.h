// The world the walk targets apply archives in: a scratch folder holding the program file,
// an install folder with a few files and folders already in it, and a canary folder beside
// it; and the checks made after every run.
#pragma once

#include <functional>
#include <string>

namespace fuzz {

// Files present in the install folder before every run (names as an archive spells them),
// all with the local time 2003-07-10 19:51:00 and a few bytes of content. READONLY.DAT is
// read-only.
constexpr const char *kExistingFiles[] = {"GAME.EXE", "DATA.PAK", "READONLY.DAT", "sub\\ITEM.TXT"};
constexpr const char *kExistingFolders[] = {"sub", "FOLDER.BIN"};
// That time as seconds since 1970: the targets run with TZ=UTC.
constexpr long long kExistingTime = 1057866660; // 2003-07-10 19:51:00

// Sets up the scratch folder (once per process).
void InitWalkWorld(const char *tag);

// Puts the install folder back into its starting state, writes `file` as the program
// file, resets the platform, lets `script` script it (dialog answers, faults), applies the
// archive with ApplyUpdateArchive and checks:
//   - nothing was written outside the install folder: the scratch folder holds only the
//     program file, the install folder and the untouched canary folder; the program file
//     and the working folder are unchanged;
//   - no handle stays open;
//   - the walk answers 1 or 0; 1 only when no dialog was answered Cancel, 0 only after a
//     dialog;
//   - every file of a record whose name no other record and no existing file shares holds,
//     if it exists, exactly the record's content (the payload for stored kinds, the tools'
//     reference decoding for compressed ones): a walk that gave up leaves no partly
//     written file; after success each such file exists.
// Fails (aborts) at the first check that does not hold; answers the walk's result.
int RunAndCheckWalk(const std::string &file, const std::function<void()> &script);

} // namespace fuzz
