#include "tests/startup/startup_world.h"

#include "platform/platform.h"
#include "hostlib/cp932.h"
#include "startup/startup.h"

std::string Sjis(const std::string &utf8) {
    return cp932::FromUtf8Replacing(utf8);
}

void StartupTest::Restart() {
    WorldTest::Restart();
    posix::SetModulePath("C:\\Tools\\upd.exe");
}

int StartupTest::Run(const std::vector<std::string> &table) {
    posix::SetStringTable(table);
    return StartUp(nullptr);
}

int StartupTest::RunProgram(const std::vector<std::string> &table) {
    posix::SetStringTable(table);
    // WinMain receives a writable empty command line that outlives the call.
    static char empty[1] = "";
    return WinMain(nullptr, nullptr, empty, 1);
}
