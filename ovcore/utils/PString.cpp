#include "ovcore/utils/PString.h"

#include <algorithm>
#include <cstring>

#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/platform/toolbox/ToolboxHandles.h"
#include "ovcore/runtime/XError.h"

namespace {

unsigned char FoldUpper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

char* PtoCstr(unsigned char* s) {
    if (!s) return nullptr;
    const size_t n = s[0];
    std::memmove(s, s + 1, n);
    s[n] = 0;
    return reinterpret_cast<char*>(s);
}

unsigned char* CtoPstr(char* s) {
    if (!s) return nullptr;
    // A length byte cannot count more than 255; storing a longer count modulo
    // 256 would leave a string that no longer matches its text.
    const size_t n = std::min<size_t>(std::strlen(s), 255);
    std::memmove(s + 1, s, n);
    auto* p = reinterpret_cast<unsigned char*>(s);
    p[0] = static_cast<unsigned char>(n);
    return p;
}

unsigned char* ctopcpy(unsigned char* dst, const char* src) {
    const size_t n = src ? strnlen(src, 254) : 0;
    std::memcpy(dst + 1, src ? src : "", n);
    dst[0] = static_cast<unsigned char>(n);
    dst[n + 1] = 0;  // at most byte 255; callers also read the copy as a C string
    return dst;
}

char* ptoccpy(char* dst, const unsigned char* src) {
    if (!src) {
        dst[0] = '\0';
        return dst;
    }
    const size_t n = src[0];
    std::memmove(dst, src + 1, n);
    dst[n] = '\0';
    return dst;
}

unsigned char* pstrcpy(unsigned char* dst, const unsigned char* src) {
    std::memmove(dst, src, size_t(src[0]) + 1);
    return dst;
}

unsigned char pstreq(const unsigned char* a, const unsigned char* b) {
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

unsigned char pstricmp(const unsigned char* a, const unsigned char* b) {
    if (a[0] != b[0]) return 0;
    for (size_t i = 1; i <= a[0]; ++i) {
        if (FoldUpper(a[i]) != FoldUpper(b[i])) return 0;
    }
    return 1;
}

unsigned char* pstrindex(unsigned char* list, int32_t index) {
    if (!list || index < 1) return nullptr;
    unsigned char* s = list;
    // Stepping over the terminator would read past the list.
    for (int32_t i = 1; i < index && s[0] != 0; ++i) s += s[0] + 1;
    return s[0] != 0 ? s : nullptr;
}

unsigned char* pstrset(unsigned char** list, int32_t index, unsigned char* s) {
    int32_t offset = 0;
    if (index != 1) {
        const unsigned char* before = pstrindex(*list, index - 1);
        if (!before) return nullptr;
        offset = static_cast<int32_t>(before - *list) + before[0] + 1;
    }
    // s may lie in the list itself, whose data moves when the handle grows.
    unsigned char bytes[256];
    const int32_t count = s[0] + 1;
    std::memcpy(bytes, s, size_t(count));

    Handle h = reinterpret_cast<Handle>(list);
    if (OrunHandleMgr::IsOrunHandle(h)) {
        // The library's own handles have no byte-range replacement: grow, then shift.
        const int32_t size = OvGetHandleSize(h);
        OvSetHandleSize(h, size + count);
        std::memmove(*list + offset + count, *list + offset, size_t(size - offset));
        std::memcpy(*list + offset, bytes, size_t(count));
        return s;
    }
    OvMemLock();  // every call into the runtime's handles runs inside the memory mutex
    const int32_t result = ovcore::platform::toolbox::Munger(h, offset, nullptr, 0, bytes, count);
    OvMemUnlock();
    if (result < 0) +XError("MEM_OUT_OF_MEMORY", 0);
    return s;
}
