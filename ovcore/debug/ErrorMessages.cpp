#include "ovcore/debug/ErrorMessages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/platform/toolbox/ToolboxResources.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/PString.h"

namespace tb = ovcore::platform::toolbox;

namespace {

constexpr const char* kSysError = "SYS_ERROR";
constexpr size_t kMaxTableLine = 279;

const XError& Current() {
    static const XError kEmpty;
    const XError* e = GetCurrentThreadXError();
    return e ? *e : kEmpty;
}

// The 16-bit code of an integer "OSErr". The value is read into a buffer the
// size of the whole parameter area, so no stored type can overrun it; it
// counts as an integer only when its first 32-bit word prints, in decimal,
// as exactly that number (strings, doubles and pointers do not).
bool ReadOSErr(int32_t level, int16_t* code) {
    alignas(8) unsigned char value[512] = {};
    if (!ESGetParm(value, level, "OSErr")) return false;
    int32_t word;
    std::memcpy(&word, value, sizeof word);
    char text[64];
    if (!ESGetParmAsString(text, sizeof text, level, "OSErr", "%ld")) return false;
    char* end = nullptr;
    const long printed = std::strtol(text, &end, 10);
    if (end == text || *end || printed != word) return false;
    *code = static_cast<int16_t>(word);
    return true;
}

// The message of the table line for code, which has no terminator of its own.
bool FindTableLine(std::string_view table, int16_t code, char* buf, int32_t bufSize) {
    size_t at = 0;
    const size_t size = table.size();
    while (at < size) {
        size_t end = at;
        while (end < size && table[end] != '\r') ++end;
        (void)DisplayWait(false, -1);  // keeps the wait cursor turning
        char line[kMaxTableLine + 1];
        const size_t length = std::min<size_t>(end - at, kMaxTableLine);
        std::memcpy(line, table.data() + at, length);
        line[length] = 0;
        if (static_cast<int16_t>(std::atoi(line)) == code) {
            // number, blank, symbolic name, blank, message
            const char* message = line;
            for (int word = 0; word < 2 && *message; ++word) {
                while (*message == ' ') ++message;
                while (*message && *message != ' ') ++message;
            }
            while (*message == ' ') ++message;
            std::snprintf(buf, static_cast<size_t>(bufSize), "System Error %d (%s)", code, message);
            return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

void ESInit() {}
void ESFinish() {}
void XDebug(const char*) {}

int32_t ESFindLevel(const char* code) { return Current().FindLevel(code); }
int32_t ESGetTopLevel() { return Current().GetTopLevel(); }
bool ESStackEmpty() { return Current().IsStackEmpty(); }
const char* ESGetLevelCode(int32_t level) { return Current().GetLevelCode(level); }
const char* ESGetCode() { return Current().GetCode(); }
bool ESGetParm(void* dest, int32_t level, const char* name) { return Current().GetParm(dest, level, name); }
bool ESGetParmAsString(char* dest, int32_t size, int32_t level, const char* name, const char* format) {
    return Current().GetParmAsString(dest, size, level, name, format);
}
void ESExpandString(char* buf, int32_t size, const char* templ, int32_t level) {
    Current().ExpandString(buf, size, templ, level);
}

bool EMGetSysErrorMsg(char* buf, int32_t size) {
    if (size <= 0) return false;
    try {
        const int32_t level = ESFindLevel(kSysError);
        int16_t code = 0;
        if (level <= 0 || !ReadOSErr(level, &code)) return false;
        char** table = tb::GetIndexedResource(tb::MakeResType("TEXT"), tb::kSystemErrorTableId);
        if (!table) return false;
        ovcore::ScopeExit release([table] { tb::ReleaseResource(table); });
        // The walk calls the host's waiting routine, which may remove the
        // messages (and with them the table): it reads a copy.
        const std::string copy(*table, static_cast<size_t>(std::max<int32_t>(tb::ResourceSize(table), 0)));
        return FindTableLine(copy, code, buf, size);
    } catch (...) {
        ovcore::detail::PassThreadKill();
        (void)OvCurrentExceptionAsXError();  // logs what is not an XError
        return false;
    }
}

void EMGetErrorMsg(char* buf, int32_t size) { EMGetErrorMsgLevel(buf, size, ESGetTopLevel()); }

void EMGetErrorMsgLevel(char* buf, int32_t size, int32_t level) {
    if (size <= 0) return;
    buf[0] = 0;
    if (ESStackEmpty()) return;
    const char* codePtr = ESGetLevelCode(level);
    if (!OV_CHECK(codePtr != NULL)) return;

    // The template is copied out at once: the system error table's walk
    // below calls the host's waiting routine, which may remove the messages.
    char templ[256];
    bool haveTemplate = false;
    {
        char name[256];
        std::snprintf(name, sizeof name, "%.255s", codePtr);
        char** resource = tb::GetNamedResource(tb::MakeResType("STR "), CtoPstr(name));
        const tb::ResultCode result = tb::ResError();
        ovcore::ScopeExit release([resource] {
            if (resource) tb::ReleaseResource(resource);
        });
        if (resource && result == tb::kNoError) {
            // The shared resource stays as it is: its characters are copied
            // out, never more than the resource holds.
            const auto* pascal = reinterpret_cast<const unsigned char*>(*resource);
            const int32_t available = tb::ResourceSize(resource);
            const int32_t length = available > 0 ? std::min<int32_t>(pascal[0], available - 1) : 0;
            std::memcpy(templ, pascal + 1, static_cast<size_t>(length));
            templ[length] = 0;
            haveTemplate = true;
        }
    }

    if ((codePtr == kSysError || std::strcmp(codePtr, kSysError) == 0) && EMGetSysErrorMsg(buf, size)) return;
    ESExpandString(buf, size, haveTemplate ? templ : nullptr, level);
}
