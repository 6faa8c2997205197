// The console host. Until the command language arrives it brings the
// foundation up, shows that errors and the fatal path work, and says so.
#include <cstdio>

#include <ovcore/ovcore.h>

int main() {
    MBInit();
    xSetLogFunc(nullptr);
    try {
        +XError("OVCONSOLE_SELF_CHECK", "str what", "raise and catch", "long val", 42, 0);
    } catch (const XError& e) {
        char text[256];
        e.ExpandString(text, sizeof text, nullptr);
        std::printf("ovcore foundation is up: %s\n", text);
    }
    std::printf("The console command language arrives with a later release; nothing more to run yet.\n");
    return 0;
}
