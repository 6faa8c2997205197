#include "ovcore/runtime/ErrorStackObj.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ovcore/base/HostCall.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/internal/MBCalls.h"

// The default allocator is constant-initialised, so error stacks can be made
// from the constructors of other static objects.
namespace {
constinit HeapAllocator gHeapAllocator;
constexpr int32_t kPrintBuf = 512;

// Codes are held by pointer; an equal text counts as the same code.
bool SameCode(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }
}  // namespace
CustomAllocator* ErrorStackObj::gAllocatorP = &gHeapAllocator;

static_assert(ErrorStackObj::BlockBytes() >= sizeof(ErrorStackObj) + kErrorStackHeader);

namespace {
// Marks a thread inside a host's allocator (its alloc or its dispose): an
// error the allocator raises is made without a stack rather than by the
// allocator again, and released without calling its dispose again, either
// of which would recurse until the thread's stack ran out.
struct StackAllocatorCall {};
}  // namespace

void* ErrorStackObj::operator new(size_t size) noexcept {
    CustomAllocator* allocator = gAllocatorP;
    if (!allocator) return nullptr;
    void* block = nullptr;
    if (allocator == &gHeapAllocator) {
        block = allocator->alloc(size + kErrorStackHeader);  // the library's own: never raises
    } else {
        if (ovcore::HostCallScope<StackAllocatorCall>::Active()) return nullptr;
        const ovcore::HostCallScope<StackAllocatorCall> inside;
        // Whatever the host's allocator throws (an XError, a standard or any
        // other exception) means no block: the error is made without a stack.
        try {
            block = ovcore::CallHost([&] { return allocator->alloc(size + kErrorStackHeader); });
        } catch (...) {
            return nullptr;
        }
    }
    if (!block) return nullptr;
    *static_cast<CustomAllocator**>(block) = allocator;
    return static_cast<unsigned char*>(block) + kErrorStackHeader;
}

void ErrorStackObj::operator delete(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<unsigned char*>(p) - kErrorStackHeader;
    CustomAllocator* const allocator = *static_cast<CustomAllocator**>(block);
    if (allocator == &gHeapAllocator) return allocator->dispose(block);
    // A host's dispose that raises loses the error: a release cannot fail.
    // Its error, made in here, has no stack to release through it again.
    const ovcore::HostCallScope<StackAllocatorCall> inside;
    try {
        ovcore::CallHost([&] { allocator->dispose(block); });
    } catch (...) {
        return;
    }
}

CustomAllocator* ErrorStackObj::SetAllocator(CustomAllocator* allocator) {
    CustomAllocator* previous = gAllocatorP;
    gAllocatorP = allocator;
    return previous;
}

CustomAllocator* ErrorStackObj::GetAllocator() { return gAllocatorP; }

const char* ErrorStackObj::GetLevelCode(int32_t level) const {
    if (level < 1) return nullptr;
    if (!OV_CHECK(level <= mTop)) return nullptr;
    return levels[level - 1].code;
}

int32_t ErrorStackObj::FindLevel(const char* code) const {
    for (int32_t level = mTop; level >= 1; --level) {
        if (SameCode(levels[level - 1].code, code)) return level;
    }
    return 0;
}

bool ErrorStackObj::GetNextParm(int32_t level, int32_t* cursor, const char** name, MBTypeID* type,
                                const unsigned char** value) const {
    if (level < 1 || level > mTop) return false;
    const int32_t end = levels[level - 1].parmEnd;
    const int32_t at = *cursor < 0 ? LevelStart(level) : *cursor;
    if (at >= end) return false;
    const char* n = reinterpret_cast<const char*>(area + at);
    const int32_t nameLength = static_cast<int32_t>(std::strlen(n));
    const int32_t valueAt = (at + nameLength + 2 + 7) & ~7;
    *name = n;
    *type = area[at + nameLength + 1];
    *value = area + valueAt;
    *cursor = valueAt + MBSizeOf(*value, *type);
    return true;
}

bool ErrorStackObj::FindParmByName(int32_t level, const char* name, const unsigned char** value,
                                   MBTypeID* type) const {
    if (!name) return false;
    int32_t cursor = -1;
    const char* n;
    while (GetNextParm(level, &cursor, &n, type, value))
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

bool ErrorStackObj::GetParm(void* dest, int32_t level, const char* name) const {
    const unsigned char* value;
    MBTypeID type;
    if (!FindParmByName(level, name, &value, &type)) return false;
    std::memcpy(dest, value, size_t(MBSizeOf(value, type)));
    return true;
}

bool ErrorStackObj::GetParmAsString(char* dest, int32_t size, int32_t level, const char* name,
                                    const char* format) const {
    return PrintParm(dest, size, level, name, format, true);
}

bool ErrorStackObj::PrintParm(char* dest, int32_t size, int32_t level, const char* name, const char* format,
                              bool assertFits) const {
    const unsigned char* value;
    MBTypeID type;
    if (!FindParmByName(level, name, &value, &type)) {
        // Too little room for the brackets: an empty text, not stale bytes.
        if (size > 3)
            std::snprintf(dest, size_t(size), "<%.*s>", int(size - 3), name ? name : "");
        else if (size > 0)
            dest[0] = '\0';
        return false;
    }
    char buf[kPrintBuf];
    // Bounded first, checked after: an over-long value trips the assertion
    // without writing past the work area.
    buf[0] = '\0';
    // A row may come without a print routine (0); a host's goes through the door.
    const int count = ovcore::detail::MBCallPrint(type, buf, dim(buf), format, value);
    if (assertFits) OV_ASSERT(count < dim(buf));
    buf[dim(buf) - 1] = '\0';
    if (size > 0) {
        const size_t n = std::min(std::strlen(buf), size_t(size - 1));
        std::memcpy(dest, buf, n);
        dest[n] = '\0';
    }
    return true;
}

namespace {
// Appends text to an output that always stays terminated within its size.
struct Out {
    char* buf;
    int32_t size;
    int32_t pos = 0;
    int32_t Room() const { return size - 1 - pos; }
    void Put(const char* s, size_t n) {
        const size_t k = std::min(n, size_t(std::max(Room(), 0)));
        std::memcpy(buf + pos, s, k);
        pos += int32_t(k);
        buf[pos] = '\0';
    }
    void Put(const char* s) { Put(s, std::strlen(s)); }
};

// Puts the text from p up to the next '<' or the end; answers where it stopped.
const char* PutPlain(Out& out, const char* p) {
    const char* next = std::strchr(p, '<');
    const size_t n = next ? size_t(next - p) : std::strlen(p);
    out.Put(p, n);
    return p + n;
}

// A template's tag "<name>" or "<name:format>".
struct Tag {
    char name[80];
    const char* format;  // into name; null when the tag has none
    bool overflow;       // 80 characters or more: name is not set
};

// Reads the tag that starts after a '<', up to its '>' or the end of the
// template; answers where reading goes on.
const char* ReadTag(const char* tagStart, Tag& tag) {
    const char* close = std::strchr(tagStart, '>');
    const size_t tagLength = close ? size_t(close - tagStart) : std::strlen(tagStart);
    const char* const after = close ? close + 1 : tagStart + tagLength;
    tag.format = nullptr;
    tag.overflow = tagLength >= sizeof tag.name;
    if (tag.overflow) return after;
    std::memcpy(tag.name, tagStart, tagLength);
    tag.name[tagLength] = '\0';
    char* format = std::strchr(tag.name, ':');
    if (format) {
        *format = '\0';
        tag.format = format + 1;
    }
    return after;
}
}  // namespace

void ErrorStackObj::DefaultExpand(char* buf, int32_t size, int32_t level) const {
    if (size <= 0) return;
    buf[0] = '\0';
    if (level < 1 || level > mTop) return;
    Out out{buf, size};
    char work[kPrintBuf];
    const char* code = levels[level - 1].code;
    const int count = std::snprintf(work, sizeof work, "Exception: %.255s", code ? code : "");
    OV_ASSERT(count < dim(work));
    out.Put(work);
    int32_t cursor = -1;
    const char* name;
    MBTypeID type;
    const unsigned char* value;
    while (out.Room() > 0 && GetNextParm(level, &cursor, &name, &type, &value)) {
        out.Put(", ");
        out.Put(name);
        out.Put(":");
        PrintParm(work, dim(work), level, name, nullptr, false);
        out.Put(work);
    }
}

void ErrorStackObj::ExpandString(char* buf, int32_t size, const char* templ, int32_t level) const {
    if (size <= 0) return;
    if (!templ) {
        DefaultExpand(buf, size, level);
        return;
    }
    Out out{buf, size};
    buf[0] = '\0';
    const char* p = templ;
    while (*p && out.Room() > 0) {
        if (*p != '<') {
            p = PutPlain(out, p);
            continue;
        }
        if (p[1] == '<') {
            out.Put("<", 1);
            p += 2;
            continue;
        }
        Tag tag;
        p = ReadTag(p + 1, tag);
        if (tag.overflow) {
            out.Put("<OVERFLOW>");
            continue;
        }
        char work[kPrintBuf];
        // A wide conversion is cut with the rest of the text, not fatal.
        PrintParm(work, std::min(out.Room() + 1, dim(work)), level, tag.name, tag.format, false);
        out.Put(work);
    }
}

void ErrorStackObj::Dump(PrintfRtn printf) const {
    if (mTop == 0) {
        ovcore::CallHost(printf, "(Empty)\n");
        return;
    }
    char line[256];
    for (int32_t level = mTop; level >= 1; --level) {
        DefaultExpand(line, dim(line), level);
        ovcore::CallHost(printf, "%s\n", line);
    }
}

bool ErrorStackObj::PushLevel(const char* code) {
    if (mTop >= kMaxLevels) return false;
    levels[mTop] = Level{code, mTop ? levels[mTop - 1].parmEnd : 0};
    ++mTop;
    return true;
}

bool ErrorStackObj::PushParm(const char* name, size_t nameLength, MBTypeID type, const void* value) {
    if (mTop == 0 || mTop == kMaxLevels || !value) return false;
    const int32_t at = levels[mTop - 1].parmEnd;
    const size_t valueAt = (size_t(at) + nameLength + 2 + 7) & ~size_t(7);
    const size_t valueSize = size_t(MBSizeOf(value, type));
    if (valueAt + valueSize > size_t(kAreaSize)) return false;
    std::memcpy(area + at, name, nameLength);
    area[at + nameLength] = 0;
    area[at + nameLength + 1] = type;
    std::memset(area + at + nameLength + 2, 0, valueAt - (size_t(at) + nameLength + 2));
    std::memcpy(area + valueAt, value, valueSize);
    levels[mTop - 1].parmEnd = int32_t(valueAt + valueSize);
    return true;
}

void ErrorStackObj::PushLevelAndParmList(const char* code, va_list* args) {
    if (mTop && SameCode(GetCode(), code)) return;
    PushLevel(code);
    if (!args) return;
    const char* first = va_arg(*args, const char*);
    AppendParmList(first, args);
}

void ErrorStackObj::AppendParmList(const char* descriptor, va_list* args) {
    if (!args) return;
    for (int32_t k = 1; descriptor; ++k, descriptor = va_arg(*args, const char*)) {
        MBTypeID type;
        const char* rest = MBScanTypeName(descriptor, &type);
        if (type == TIDunknown) return;
        if (!MBGetVaPullProc(type)) return;
        while (*rest == ' ') ++rest;
        size_t nameLength = std::strcspn(rest, " ");
        char number[16];
        const char* name = rest;
        if (nameLength == 0) {
            nameLength = size_t(std::snprintf(number, sizeof number, "%d", k));
            name = number;
        }
        const void* value = ovcore::detail::MBCallVaPull(type, args);
        PushParm(name, nameLength, type, value);
    }
}

void ErrorStackObj::PushStack(const ErrorStackObj& other) {
    for (int32_t level = 1; level <= other.mTop; ++level) {
        if (!PushLevel(other.levels[level - 1].code)) return;
        int32_t cursor = -1;
        const char* name;
        MBTypeID type;
        const unsigned char* value;
        while (other.GetNextParm(level, &cursor, &name, &type, &value))
            PushParm(name, std::strlen(name), type, value);
    }
}
