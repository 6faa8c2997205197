/*
 * Cuts the executable's path down to its file name on the first call, then returns that one buffer
 * to every caller.
 */
#include "ovcore/platform/toolbox/ToolboxAppName.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ovcore/platform/Process.h"

namespace ovcore::platform::toolbox {

const unsigned char* ApplicationNamePascal() {
    // Made once, never destroyed: usable from static destructors too.
    static const unsigned char* const name = [] {
        const std::string module = ModuleFileName();
        // Either slash separates: "/opt/app/host" gives "host".
        const size_t sep = module.find_last_of("\\/");
        const std::string file = sep == std::string::npos ? module : module.substr(sep + 1);
        auto* text = new unsigned char[256]();
        // One byte holds the length, so it is capped; 300 would otherwise wrap to 44.
        text[0] = static_cast<unsigned char>(std::min<size_t>(file.size(), 255));
        std::memcpy(text + 1, file.data(), text[0]);
        return text;
    }();
    return name;
}

}  // namespace ovcore::platform::toolbox
