#include "tests/startup/startup_world.h"

#include "platform/platform.h"

std::vector<std::string> ShippedTable() {
    std::vector<std::string> table = {
        "0",
        "K5RIVAR",
        "【ミナトリ】",
        "【ミナトリ バージョンアッププログラム】",
        "R5UDO",
        "r5udo",
        "2:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\R5UDO.EXE\\Path",
        "2:\\SOFTWARE\\VELLACOR\\R5UDO\\1.0\\VER",
        "\\",
        "\\",
        "1.00",
        "1.04",
        "1.04",
        "1.99",
    };
    table.resize(50, "\\");
    return table;
}

std::string Sjis(const std::string &utf8) {
    return posix::Utf8ToCp932(utf8);
}

void StartupTest::SetUp() {
    WorldTest::SetUp();
    g_flowLog = FlowLog{};
    posix::SetModulePath("C:\\Tools\\upd.exe");
}

int StartupTest::Run(const std::vector<std::string> &table) {
    posix::SetStringTable(table);
    static char empty[1] = "";
    return WinMain(nullptr, nullptr, empty, 1);
}
