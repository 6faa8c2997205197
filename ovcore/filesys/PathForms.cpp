#include "ovcore/filesys/PathForms.h"

#include <cstring>
#include <string>

#include "ovcore/filesys/internal/StartupDir.h"
#include "ovcore/platform/Process.h"
#include "ovcore/runtime/Fatal.h"

namespace {

constexpr char kEsc = 0x1B;
// The longest module file name the start-up directory is taken from, with its
// NUL; a longer name is cut, as the system call that reports it does.
constexpr size_t kMaxModulePath = 260;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Characters that no component of a native name may hold.
bool IsIllegalInName(char c) { return c != '\0' && std::strchr("\\:/*?\"<>|", c) != nullptr; }

}  // namespace

std::string ovcore::detail::StartupDriveAndDir() {
    std::string module = ovcore::platform::ModuleFileName();
    if (module.size() >= kMaxModulePath) module.resize(kMaxModulePath - 1);
    size_t driveLength = module.size() >= 2 && module[1] == ':' ? 2 : 0;
    size_t sep = module.find_last_of("\\/");
    if (sep == std::string::npos || sep < driveLength) return module.substr(0, driveLength);
    return module.substr(0, sep + 1);
}

void CanonicalPathToNative(char* pname, char** namePart) {
    if (!OV_CHECK(pname != NULL)) return;

    char* out = pname;
    for (const char* in = pname; *in != '\0'; ++in) {
        char c = *in;
        if (c == '/') {
            *out++ = '\\';
            continue;
        }
        if (c == kEsc) {
            if (*++in == '\0') break;  // an ESC at the very end is dropped
            c = *in;
        }
        *out++ = IsIllegalInName(c) ? '~' : c;
    }
    *out = '\0';

    if (namePart) {
        char* start = pname;
        for (char* p = out; p-- != pname;) {
            if (*p == '\\' && p[1] != '\0' && p[1] != '\\') {
                start = p + 1;
                break;
            }
        }
        *namePart = start;
    }

    bool unc = (pname[0] == '\\' && pname[1] == '\\') || (pname[0] == '/' && pname[1] == '/');
    if (!unc && IsAsciiLetter(pname[0]) && pname[1] == '\\') pname[1] = ':';
}

void NativePathToCanonical(char* pathName, int32_t bufferLength) {
    if (!OV_CHECK(pathName != NULL)) return;
    NativeNameToCanonical(pathName, bufferLength);
    if (bufferLength < 1) return;  // nothing of the buffer is ours to touch
    for (char* p = pathName; *p != '\0'; ++p)
        if (*p == '\\' || *p == ':') *p = '/';
}

void NativeNameToCanonical(char* name, int32_t length) {
    char* pathNameBuffer = name;
    if (!OV_CHECK(pathNameBuffer != NULL)) return;
    const char* tempBuf = pathNameBuffer;
    const size_t bufferLength = length > 0 ? static_cast<size_t>(length) : 0;
    // The assertion text is kept as written, spacing included.
    // clang-format off
    if (OV_CHECK(strlen( tempBuf ) < bufferLength)) return;
    // clang-format on
    if (bufferLength > 0) pathNameBuffer[bufferLength - 1] = '\0';
}
