// A world for running the program's start-up in-process.
#pragma once

#include <string>
#include <vector>

#include "support/world.h"
#include "tests/startup/flows_stub.h"

// Code page 932 bytes of a UTF-8 text.
std::string Sjis(const std::string &utf8);

inline const char *kInstallKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\R5UDO.EXE";

class StartupTest : public WorldTest {
  protected:
    // Also forgets the flows run so far and names the program "C:\\Tools\\upd.exe".
    void Restart() override;
    // Sets the table (UTF-8 entries) and runs WinMain; answers its result.
    int Run(const std::vector<std::string> &table);
    int Run() { return Run(ShippedTable()); }
};
