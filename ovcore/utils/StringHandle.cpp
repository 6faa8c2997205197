#include "ovcore/utils/StringHandle.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/internal/UtilsTesting.h"

namespace {

// The tests' stand-in for strlen: reaches lengths past 32 bits without
// gigabytes of text.
std::atomic<size_t (*)(const char*)> gMeasureForTesting{nullptr};

size_t Length(const char* s) {
    const auto measure = gMeasureForTesting.load(std::memory_order_relaxed);
    return measure ? measure(s) : std::strlen(s);
}

// A handle holds at most INT32_MAX bytes: a size past that, summed wide, is
// refused before the handle changes (a 32-bit cast would wrap it).
int32_t HandleSize(uint64_t bytes) {
    if (bytes > uint64_t{INT32_MAX}) +XError("MEM_OUT_OF_MEMORY", 0);
    return static_cast<int32_t>(bytes);
}

int32_t BlockSize(char** h) { return *h ? OvGetHandleSize(h) : 0; }

// The string in h: up to its NUL or the end of the block.
size_t StringLength(char** h) {
    const int32_t size = BlockSize(h);
    return size > 0 ? strnlen(*h, static_cast<size_t>(size)) : 0;
}

// s may lie inside h's block: then its text ends at the block's end.
bool Inside(char** h, const char* s) {
    const int32_t size = BlockSize(h);
    return size > 0 && s >= *h && s < *h + size;
}
size_t TextLength(char** h, const char* s) {
    return Inside(h, s) ? strnlen(s, static_cast<size_t>(*h + BlockSize(h) - s)) : Length(s);
}

// At most size - 1 characters of s, then a NUL in the block's last byte. A
// block of 0 bytes has no room even for the NUL and is left alone.
void CopyInto(char** h, const char* s, size_t length) {
    const int32_t size = BlockSize(h);
    if (size <= 0) return;
    const size_t room = static_cast<size_t>(size) - 1;
    const size_t n = length < room ? length : room;
    std::memmove(*h, s, n);
    std::memset(*h + n, 0, static_cast<size_t>(size) - n);  // as strncpy pads
}

template <class Work>
char** Guarded(Work&& work) {
    char** result = nullptr;
    OvCatchGuard([&] { result = work(); }, [] {});
    return result;
}

}  // namespace

void SetStringLengthForTesting(size_t (*measure)(const char* s)) { gMeasureForTesting.store(measure); }

char** OvNewSHdl(const char* s) {
    if (!s) {
        Handle h = OvNewHandleOrun(1);
        **h = 0;
        return h;
    }
    Handle h = nullptr;
    OvPtrToHandOrun(s, &h, HandleSize(uint64_t{Length(s)} + 1));
    return h;
}

void OvDisposeSHdl(char** h) {
    if (h) OvDisposeHandle(h);
}

uint32_t OvSHdlLength(char** h) { return h ? static_cast<uint32_t>(StringLength(h)) : 0; }

char** OvStrToSHdl(char** h, const char* s) {
    if (!h) return nullptr;
    if (!s) s = "";
    CopyInto(h, s, Length(s));
    return h;
}

char** OvStrToSHdlGrow(char** h, const char* s) {
    if (!h) return nullptr;
    const size_t length = s ? TextLength(h, s) : 0;
    const int32_t size = HandleSize(uint64_t{length} + 1);
    const std::string text = s ? std::string(s, length) : std::string();  // a resize may move s
    OvSetHandleSize(h, size);
    std::memcpy(*h, text.c_str(), text.size() + 1);
    return h;
}

char** OvStrToSHdlUpdate(char** h, const char* s) {
    if (!s) {
        if (h) OvDisposeHandle(h);
        return nullptr;
    }
    if (!h) {
        Handle fresh = nullptr;
        OvPtrToHand(s, &fresh, HandleSize(uint64_t{Length(s)} + 1));
        return fresh;
    }
    return OvStrToSHdlGrow(h, s);
}

char** OvSHdlToSHdl(char** dst, char** src) {
    if (!dst) return nullptr;
    if (!src) return OvStrToSHdl(dst, "");
    if (src == dst) {
        CopyInto(dst, *dst, StringLength(dst));  // only the terminator can change
        return dst;
    }
    CopyInto(dst, BlockSize(src) > 0 ? *src : "", StringLength(src));
    return dst;
}

char** OvSHdlToSHdlGrow(char** dst, char** src) {
    return Guarded([&]() -> char** {
        if (!dst) return nullptr;
        if (!OV_CHECK(src)) return dst;
        const std::string text(BlockSize(src) > 0 ? *src : "", StringLength(src));
        return OvStrToSHdlGrow(dst, text.c_str());
    });
}

char* OvSHdlToStr(char* buf, char** src, int32_t len) {
    if (!buf || len <= 0) return buf;
    const size_t room = static_cast<size_t>(len) - 1;
    size_t n = src ? StringLength(src) : 0;
    if (n > room) n = room;
    if (n) std::memcpy(buf, *src, n);
    std::memset(buf + n, 0, static_cast<size_t>(len) - n);  // as strncpy pads
    return buf;
}

char** OvAppendStrToSHdl(char** h, const char* s) {
    if (!s) return h;
    if (!h) return OvNewSHdl(s);
    const size_t length = TextLength(h, s);
    const size_t head = StringLength(h);
    const int32_t size = HandleSize(uint64_t{head} + length + 1);
    const std::string tail(s, length);  // s may lie in h's block, which a resize may move
    OvSetHandleSize(h, size);
    std::memcpy(*h + head, tail.c_str(), tail.size() + 1);
    return h;
}

char** OvAppendSHdlToSHdl(char** dst, char** src) {
    return Guarded([&]() -> char** {
        if (!src) return dst;
        const std::string text(BlockSize(src) > 0 ? *src : "", StringLength(src));
        if (!dst) return OvNewSHdl(text.c_str());
        return OvAppendStrToSHdl(dst, text.c_str());
    });
}
