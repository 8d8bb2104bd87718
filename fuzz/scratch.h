// Scratch folders for the fuzz targets, and the checks that keep every run inside them.
#pragma once

#include <string>
#include <vector>

namespace fuzz {

// A fresh folder under $TMPDIR, else /dev/shm when it can be written, else /tmp; removed
// with everything in it at exit.
// Answers its host path without a trailing '/'.
std::string MakeScratchRoot(const char *tag);

// Names in a folder, sorted; "." and ".." left out.
std::vector<std::string> ListFolder(const std::string &path);

// Every file and folder under `path` with its size and modification time, one line each,
// sorted: a fingerprint that changes when anything below is written, added or removed.
std::string Fingerprint(const std::string &path);

void WriteFile(const std::string &path, const std::string &bytes);
bool ReadFile(const std::string &path, std::string &bytes);
void RemoveTree(const std::string &path);

// Prints the message and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const std::string &message);

} // namespace fuzz
