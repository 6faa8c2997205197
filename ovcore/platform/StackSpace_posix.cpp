#include "ovcore/platform/StackSpace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ovcore::platform {

namespace {

// Where the process's first thread's stack starts (the C library's own
// record of it); weak, so that a C library without it leaves it null.
extern "C" void* __libc_stack_end __attribute__((weak));  // NOLINT(bugprone-reserved-identifier)

// The page above the start of the first thread's stack; 0 when not known.
uintptr_t FirstStackTop() noexcept {
    if (&__libc_stack_end == nullptr || __libc_stack_end == nullptr) return 0;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return (reinterpret_cast<uintptr_t>(__libc_stack_end) & ~(page - 1)) + page;
}

// The top of the first thread's stack mapping: the program's file name is
// the last thing the system put there (a pointer's width below the top).
uintptr_t FirstMappingTop(uintptr_t stackTop, uintptr_t page) noexcept {
    uintptr_t top = stackTop;
    const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (name != nullptr) {
        const uintptr_t end = reinterpret_cast<uintptr_t>(name) + std::strlen(name) + 1 + sizeof(void*);
        if (end > top) top = (end + page - 1) & ~(page - 1);
    }
    return top;
}

// The first thread's stack as the limit allows it: it may grow until the
// whole mapping (the environment and the arguments above where the stack
// starts too) reaches the stack size limit. {0, 0} when the caller is
// another thread or the limit is infinite.
StackRange FirstStackByLimit() noexcept {
    if (getpid() != gettid()) return {};
    const uintptr_t top = FirstStackTop();
    rlimit limit{};
    if (top == 0 || getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t mappingTop = FirstMappingTop(top, page);
    const uintptr_t size = static_cast<uintptr_t>(limit.rlim_cur) & ~(page - 1);
    if (size <= mappingTop - top || size >= mappingTop) return {};
    return {mappingTop - size, top};
}

// The pages the system keeps free between a growing stack and a mapping
// below it (its default; a boot option may widen it).
constexpr uintptr_t kStackGuardGapPages = 256;

// The most pages asked about below the first thread's stack: a few
// milliseconds, also where the stack size limit is large.
constexpr uintptr_t kMostProbedPages = uintptr_t{1} << 16;

enum class PageState { kMapped, kUnmapped, kUnknown };

// The pages this thread has asked about (for tests).
thread_local size_t tPagesAsked = 0;

// Whether a page is mapped, asked of the system without a descriptor.
PageState PageAt(uintptr_t page) noexcept {
    ++tPagesAsked;
    unsigned char resident = 0;
    if (::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0) return PageState::kMapped;
    return errno == ENOMEM ? PageState::kUnmapped : PageState::kUnknown;
}

// The lowest address of the first thread's stack range (byLimit) it can
// grow to: below its mapping (which runs down from the top), the first
// mapping within the limit keeps it a gap above that mapping, unless the
// stack's mapping already reaches lower (that mapping came after it grew).
// Asked page by page; past the pages asked, as if a mapping lay there. 0
// when the system cannot tell.
uintptr_t FirstStackFloor(StackRange byLimit, uintptr_t page) noexcept {
    const uintptr_t gap = kStackGuardGapPages * page;
    uintptr_t at = byLimit.high;
    uintptr_t bottom = 0;  // the low end of the stack's mapping, once passed
    for (uintptr_t asked = 0; at > byLimit.low; ++asked, at -= page) {
        const bool more = asked < kMostProbedPages;
        const PageState state = more ? PageAt(at - page) : PageState::kMapped;
        if (state == PageState::kUnknown) return 0;
        if (state == PageState::kUnmapped && bottom == 0) bottom = at;
        if (state == PageState::kMapped && (bottom != 0 || !more)) {
            const uintptr_t aboveGap = byLimit.high - at > gap ? at + gap : byLimit.high;
            return std::min(bottom != 0 ? bottom : at, aboveGap);
        }
    }
    return byLimit.low;
}

// The first thread's stack without opening a file, where position (the
// caller's frame) lies on it: as the limit allows it, above the gap the
// system keeps over a mapping within that limit. {0, 0} when the caller is
// another thread or on another stack (a fiber's: nothing is asked then), the
// limit is infinite or the system cannot tell.
StackRange FirstThreadStack(uintptr_t position) noexcept {
    StackRange stack = FirstStackByLimit();
    if (!stack.Holds(position)) return {};
    stack.low = FirstStackFloor(stack, static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)));
    if (!stack.Holds(position)) return {};
    return stack;
}

// The caller's own stack as its attributes say; {0, 0} on failure (for the
// first thread they open the list of mappings and allocate).
StackRange AttributesStack() noexcept {
    StackRange found;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return found;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        found.low = reinterpret_cast<uintptr_t>(base);
        found.high = found.low + size;
    }
    pthread_attr_destroy(&attr);
    return found;
}

// The first thread's stack as its attributes say, less the gap the system
// keeps above a mapping below it: where such a mapping is nearer than the
// stack size limit, the attributes stop at it, but the stack never grows
// into the gap (it keeps what it had grown into it before that mapping came).
StackRange FirstStackAboveGap(StackRange attributes) noexcept {
    if (getpid() != gettid() || attributes.high != FirstStackTop()) return attributes;
    const StackRange byLimit = FirstStackByLimit();
    if (byLimit.low != 0 && byLimit.low >= attributes.low) return attributes;  // the limit bounds it
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t gap = kStackGuardGapPages * page;
    uintptr_t low = attributes.high - attributes.low > gap ? attributes.low + gap : attributes.high;
    // Where the stack's mapping already reaches into the gap (the mapping
    // below came after it grew), it is the stack's to use down to its end.
    while (low > attributes.low && PageAt(low - page) == PageState::kMapped) low -= page;
    attributes.low = low;
    return attributes;
}

// The caller's own stack, read now; {0, 0} on failure. The attributes are
// the first thread's stack where they can be read; without a descriptor or
// memory its start, the limit and the mappings within that limit serve. A
// forked child's thread that was not the first keeps the stack it had: its
// frame is not on the first thread's.
StackRange ReadThreadStack() noexcept {
    const StackRange attributes = AttributesStack();
    if (attributes.low != 0) return FirstStackAboveGap(attributes);
    return FirstThreadStack(StackPosition());
}

// This thread's own stack once read; a failed read is not kept.
thread_local StackRange tThreadStack;

// Closes a descriptor when it goes.
class MapsFile {
public:
    MapsFile() noexcept {
        do fd_ = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
    }
    ~MapsFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MapsFile(const MapsFile&) = delete;
    MapsFile& operator=(const MapsFile&) = delete;
    [[nodiscard]] int Fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The "low-high" ranges that begin the lines of the process's list of
// mappings (lower-case hex), read one character at a time: the list comes
// in pieces.
class RangeReader {
public:
    /// Takes the next character; true when it ends a line's range (Range()).
    bool Take(char c) noexcept {
        if (c == '\n') {
            range_ = {};
            field_ = kLow;
            return false;
        }
        if (field_ == kRest) return false;
        if (field_ == kLow && c == '-') {
            field_ = kHigh;
            return false;
        }
        if (field_ == kHigh && c == ' ') {
            field_ = kRest;
            return true;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            field_ = kRest;  // not a line of the form: skipped
            return false;
        }
        uintptr_t& value = field_ == kLow ? range_.low : range_.high;
        value = value * 16 + static_cast<uintptr_t>(digit);
        return false;
    }
    [[nodiscard]] const StackRange& Range() const noexcept { return range_; }

private:
    enum Field { kLow, kHigh, kRest };
    StackRange range_;
    Field field_ = kLow;
};

// The mapping that holds address; {0, 0} when none. Read without
// allocating: the caller may be short of memory.
StackRange MappingHolding(uintptr_t address) noexcept {
    const MapsFile maps;
    if (maps.Fd() < 0) return {};
    RangeReader reader;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(maps.Fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        for (ssize_t i = 0; i < n; ++i)
            if (reader.Take(buffer[i]) && reader.Range().Holds(address)) return reader.Range();
    }
}

}  // namespace

uintptr_t StackPosition() noexcept {
    // The frame's own address: a local's may sit on a sanitizer's fake stack.
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

StackRange ThreadStack() noexcept {
    if (tThreadStack.low == 0) tThreadStack = ReadThreadStack();
    return tThreadStack;
}

void ForgetThreadStackForTesting() noexcept { tThreadStack = {}; }

size_t PagesAskedForTesting() noexcept { return tPagesAsked; }

StackRange StackHolding(uintptr_t address) noexcept {
    const StackRange own = ThreadStack();
    if (own.Holds(address)) return own;
    const StackRange mapping = MappingHolding(address);
    const uintptr_t firstTop = FirstStackTop();
    if (firstTop != 0 && mapping.Holds(firstTop - 1)) return {};
    return mapping;
}

size_t StackSpaceLeft() noexcept {
    const uintptr_t here = StackPosition();
    const StackRange stack = StackHolding(here);
    if (stack.low == 0) return SIZE_MAX;
    return static_cast<size_t>(here - stack.low);
}

}  // namespace ovcore::platform
