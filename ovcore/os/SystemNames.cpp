/*
 * Hands out three names as NUL-terminated text in the caller's buffer. User and computer names
 * arrive as strings and are cut by CopyName; the application name is unpacked from its
 * length-prefixed form.
 */
#include "ovcore/os/SystemNames.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ovcore/platform/HostNames.h"
#include "ovcore/platform/toolbox/ToolboxAppName.h"

namespace {

constexpr size_t kMaxName = 254;  // the system calls fill 255 bytes with the NUL

void CopyName(const std::string& name, char* buffer) {
    const size_t n = std::min(name.size(), kMaxName);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
}

}  // namespace

char* OVGetUserName(char* buffer) {
    std::string name;
    if (!ovcore::platform::UserName(&name)) name.clear();
    CopyName(name, buffer);
    return buffer;
}

char* OVGetSystemName(char* buffer) {
    std::string name;
    if (ovcore::platform::ComputerName(&name)) CopyName(name, buffer);
    return buffer;
}

char* OVGetApplName(char* buffer) {
    const unsigned char* name = ovcore::platform::toolbox::ApplicationNamePascal();
    // The text starts after the length byte; 255 characters and the NUL fill 256 bytes.
    std::memcpy(buffer, name + 1, name[0]);
    buffer[name[0]] = '\0';
    return buffer;
}
