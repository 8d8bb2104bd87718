// Shared test fixture: a fresh platform state and a private scratch folder per test.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/posix/control.h"

// A scratch folder, removed with everything in it when the object goes.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string host;    // host path, no trailing '/'
    std::string windows; // the same folder as the program spells it, ending in '\\'
    std::string Host(const std::string &relative) const { return host + "/" + relative; }
};

// Every test starts with the platform reset, dialogs answering Cancel, and the registry
// in a file of its own scratch folder; and ends with no handle left open.
class WorldTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Puts the platform back as the test found it: no calls, faults or dialogs recorded,
    // dialogs answering Cancel, the test's own registry file. Files stay as they are. A
    // fixture that sets more up for every test adds it here.
    virtual void Restart();
    ScratchDir scratch;
    std::string registryFile;
};

// Helpers on host files.
void WriteHostFile(const std::string &path, const std::string &bytes);
std::string ReadHostFile(const std::string &path);
bool HostFileExists(const std::string &path);

// The shipped configuration table (resources/config.rc) in UTF-8, entry i+1 at index i.
std::vector<std::string> ShippedTable();
