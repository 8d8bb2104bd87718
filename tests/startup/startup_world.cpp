#include "tests/startup/startup_world.h"

#include "platform/platform.h"

std::string Sjis(const std::string &utf8) {
    return posix::Utf8ToCp932(utf8);
}

void StartupTest::Restart() {
    WorldTest::Restart();
    g_flowLog = FlowLog{};
    posix::SetModulePath("C:\\Tools\\upd.exe");
}

int StartupTest::Run(const std::vector<std::string> &table) {
    posix::SetStringTable(table);
    static char empty[1] = "";
    return WinMain(nullptr, nullptr, empty, 1);
}
