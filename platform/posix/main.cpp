// Host entry: the program takes no arguments and starts in WinMain, as on Windows.
#include "platform/platform.h"

int main() {
    static char empty[1] = "";
    return WinMain(nullptr, nullptr, empty, 1);
}
