// A world for running the program's start-up in-process.
#pragma once

#include <string>
#include <vector>

#include "support/world.h"

// Code page 932 bytes of a UTF-8 text.
std::string Sjis(const std::string &utf8);

inline const char *kInstallKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\R5UDO.EXE";

class StartupTest : public WorldTest {
  protected:
    // Also names the program "C:\\Tools\\upd.exe".
    void Restart() override;
    // Sets the table (UTF-8 entries) and runs start-up; answers its result: 1 when WinMain
    // would go on to the configured mode's flow, 0 when the program ends there.
    int Run(const std::vector<std::string> &table);
    int Run() { return Run(ShippedTable()); }
    // Sets the table and runs the whole program, the real mode flows included; answers
    // WinMain's result.
    int RunProgram(const std::vector<std::string> &table);
};
