// The install folder the walk target applies archives to, shared with the seed maker so
// that seeds can name the files that are already there.
#pragma once

namespace fuzz {

// Files present in the install folder before every run (names as an archive spells them),
// all with the local time 2003-07-10 19:51:00 and a few bytes of content.
constexpr const char *kExistingFiles[] = {"GAME.EXE", "DATA.PAK", "READONLY.DAT", "sub\\ITEM.TXT"};
// READONLY.DAT is read-only. Folders present: "sub" and "FOLDER.BIN".
constexpr const char *kExistingFolders[] = {"sub", "FOLDER.BIN"};
// The local time of the existing files, as seconds since 1970 with the time zone the target
// sets (UTC).
constexpr long long kExistingTime = 1057866660; // 2003-07-10 19:51:00

} // namespace fuzz
