// Host entry: the program takes no arguments and starts in WinMain, as on Windows.
#include "platform/platform.h"
#include "platform/posix/control.h"

int main() {
    static char empty[1] = "";
    // Nobody reads the call record of the real program; do not let it grow.
    posix::SetCallRecording(false);
    return WinMain(nullptr, nullptr, empty, 1);
}
