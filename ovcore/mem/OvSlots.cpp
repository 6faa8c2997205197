#include "ovcore/mem/OvSlots.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/internal/MemHotPath.h"
#include "ovcore/mem/internal/MemTesting.h"
#include "ovcore/platform/StackTrace.h"
#include "ovcore/platform/toolbox/Toolbox.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace ovcore::detail {
constinit std::atomic<bool> gDebugAllocsSwitch{false};
}  // namespace ovcore::detail

namespace {

// One slot of the table, fields in the original's order. Links are pointers
// into the table; return addresses are pointer-sized here.
struct Slot {
    Slot* next;  // used list: towards older records
    Slot* prev;  // used list: towards newer records; free slots chain through it
    void* frames[kOvSlotFrames];
    void* address;
    int32_t size;
    int32_t serial;
};

std::atomic<bool>& gDebugAllocs = ovcore::detail::gDebugAllocsSwitch;
std::atomic<bool> gDebugLocks{false};

// The table and its lists change only inside the memory mutex.
Slot* gTable = nullptr;
Slot* gFreeHead = nullptr;
Slot* gUsedHead = nullptr;
bool gMakingTable = false;  // OvNewPtr of the table must not record itself

// Counters: changed inside the memory mutex, read by the printers without it.
std::atomic<int32_t> gSerial{0}, gInUse{0}, gHiWater{0}, gNotFounds{0}, gDonts{0}, gRepeats{0};

int32_t Get(const std::atomic<int32_t>& c) { return c.load(std::memory_order_relaxed); }
void Set(std::atomic<int32_t>& c, int32_t v) { c.store(v, std::memory_order_relaxed); }
void AddRelaxed(std::atomic<int32_t>& c, int32_t d) { c.fetch_add(d, std::memory_order_relaxed); }

// ---- Address index ----------------------------------------------------------
// The original walks the used list to find an address (for a repeat and on
// release). With 32,768 records that is slow, so an open-addressing index
// (linear probing, twice the slots, backward-shift deletion) answers the same
// question; the used list keeps the order. Entries are slot number + 1; 0 is
// empty. It lives in static storage and allocates nothing.
constexpr uint32_t kIndexSize = 2 * kOvSlotCount;  // a power of two
int32_t gIndex[kIndexSize];

uint32_t Home(const void* address) {
    uint64_t h = reinterpret_cast<uintptr_t>(address);
    h ^= h >> 29;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & (kIndexSize - 1);
}

Slot* IndexFind(const void* address) {
    if (!gTable) return nullptr;
    for (uint32_t i = Home(address);; i = (i + 1) & (kIndexSize - 1)) {
        const int32_t e = gIndex[i];
        if (e == 0) return nullptr;
        if (gTable[e - 1].address == address) return &gTable[e - 1];
    }
}

void IndexInsert(Slot* slot) {
    uint32_t i = Home(slot->address);
    while (gIndex[i] != 0) i = (i + 1) & (kIndexSize - 1);
    gIndex[i] = static_cast<int32_t>(slot - gTable) + 1;
}

void IndexErase(const Slot* slot) {
    uint32_t i = Home(slot->address);
    const int32_t entry = static_cast<int32_t>(slot - gTable) + 1;
    while (gIndex[i] != entry) i = (i + 1) & (kIndexSize - 1);
    // Backward shift: move later entries of the run into the hole when the
    // hole lies between their home and their place.
    uint32_t hole = i;
    for (uint32_t j = (hole + 1) & (kIndexSize - 1); gIndex[j] != 0; j = (j + 1) & (kIndexSize - 1)) {
        const uint32_t home = Home(gTable[gIndex[j] - 1].address);
        const uint32_t distJ = (j - home) & (kIndexSize - 1);
        const uint32_t distHole = (j - hole) & (kIndexSize - 1);
        if (distJ >= distHole) {
            gIndex[hole] = gIndex[j];
            hole = j;
        }
    }
    gIndex[hole] = 0;
}

// ---- Default stack services (glibc) -------------------------------------------
// Stand-ins for the stack walker's sampler functions: a thread can
// read its own stack here, so no sampler thread is needed. "Running" is kept
// only so that the slots behave as documented (no addresses before a start).
std::atomic<bool> gSamplerRunning{false};

void DefaultStartSampler() { gSamplerRunning.store(true, std::memory_order_relaxed); }

// The walk starts behind the return address into OvSlotAdd (which calls this
// directly), so the first address kept lies in OvSlotAdd's caller. The frame
// is found by value: the platform's capture and a sanitizer's interceptor of
// it add frames of their own in front, as many as the compiler leaves.
[[gnu::noinline]] int32_t DefaultGetCallerStack(void** out, int32_t max, int32_t skip) {
    if (!gSamplerRunning.load(std::memory_order_relaxed) || max <= 0) return 0;
    constexpr int kDepth = 64;
    void* buf[kDepth];
    skip = std::max<int32_t>(skip, 0);
    const int got = ovcore::platform::CaptureStack(buf, kDepth);
    void* const intoSlotAdd = __builtin_return_address(0);
    int first = 2;  // this function and OvSlotAdd, when the frame is not seen
    for (int i = 0; i < got && i < 8; ++i) {
        if (buf[i] == intoSlotAdd) {
            first = i + 1;
            break;
        }
    }
    first += skip;
    int32_t n = 0;
    for (int i = first; i < got && n < max; ++i) out[n++] = buf[i];
    return n;
}

// "name+DISP" (demangled, without the parameter list) for an address with a
// dynamic symbol; null otherwise (and for a null address).
const char* DefaultGetSymbolName(void* address) {
    thread_local char text[512];
    if (!address) return nullptr;
    ovcore::platform::CodeSymbol symbol;
    if (!ovcore::platform::FindCodeSymbol(address, &symbol)) return nullptr;
    std::string demangled;
    const char* name =
        ovcore::platform::DemangleName(symbol.name, &demangled) ? demangled.c_str() : symbol.name;
    size_t len = std::strlen(name);
    // Drop a trailing parameter list: from the '(' that matches the last ')'.
    if (len > 0 && name[len - 1] == ')') {
        int depth = 0;
        for (size_t i = len; i-- > 0;) {
            if (name[i] == ')')
                ++depth;
            else if (name[i] == '(' && --depth == 0) {
                if (i > 0) len = i;
                break;
            }
        }
    }
    const unsigned long disp = static_cast<unsigned long>(static_cast<const char*>(address) -
                                                          static_cast<const char*>(symbol.start));
    std::snprintf(text, sizeof text, "%.*s+%lX", static_cast<int>(std::min<size_t>(len, 490)), name, disp);
    return text;
}

// The calling thread's stack, one frame a line: "%08lX  " with the code
// address, then the symbol and "\n" (or "\n" alone).
[[gnu::noinline]] void DefaultPrintStack(PrintfRtn printf) {
    void* buf[64];
    const int got = ovcore::platform::CaptureStack(buf, 64);
    // Frames of the capture itself (not inlined, so at least one) come first.
    void* const intoCaller = __builtin_return_address(0);
    int first = 1;
    for (int i = 0; i < got && i < 8; ++i) {
        if (buf[i] == intoCaller) {
            first = i;  // this function's own frame is the one before it
            break;
        }
    }
    for (int i = first; i < got; ++i) {
        ovcore::CallHost(printf, "%08lX  ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buf[i])));
        if (const char* name = DefaultGetSymbolName(buf[i]))
            ovcore::CallHost(printf, "%s\n", name);
        else
            ovcore::CallHost(printf, "\n");
    }
}

constexpr OvSlotStackServices kDefaultServices{DefaultStartSampler, DefaultGetCallerStack,
                                               DefaultGetSymbolName, DefaultPrintStack};
OvSlotStackServices gServices = kDefaultServices;

// ---- Table -------------------------------------------------------------------

// Inside the memory mutex. Raises nothing (not even on the way, where the
// host's raise log would run under the mutex): when the table cannot be
// made, it stays missing (the lists empty) and the next recording tries again.
void ResetTable() {
    if (!gTable) {
        gMakingTable = true;
        gTable =
            static_cast<Slot*>(ovcore::detail::TryNewPtr(static_cast<int32_t>(sizeof(Slot) * kOvSlotCount)));
        gMakingTable = false;
    }
    gFreeHead = nullptr;
    gUsedHead = nullptr;
    std::memset(gIndex, 0, sizeof gIndex);
    Set(gSerial, 0);
    Set(gInUse, 0);
    Set(gHiWater, 0);
    Set(gNotFounds, 0);
    Set(gDonts, 0);
    Set(gRepeats, 0);
    gServices.startSampler();
    if (!gTable) return;
    std::memset(static_cast<void*>(gTable), 0, sizeof(Slot) * kOvSlotCount);
    for (int32_t i = 0; i + 1 < kOvSlotCount; ++i) gTable[i].prev = &gTable[i + 1];
    gFreeHead = &gTable[0];
}

void PrintCount(PrintfRtn printf, const char* format, int32_t value) {
    ovcore::CallHost(printf, format, static_cast<long>(value));
}

// Moves the first free slot to the head of the used list with the address,
// its size and the first count frames (the rest null), under the next serial.
void Record(void* address, int32_t size, void* const (&frames)[kOvSlotFrames], int32_t count) {
    Slot* s = gFreeHead;
    gFreeHead = s->prev;
    s->address = address;
    s->size = size;
    for (int32_t i = 0; i < kOvSlotFrames; ++i) s->frames[i] = i < count ? frames[i] : nullptr;
    s->prev = nullptr;
    s->next = gUsedHead;
    if (gUsedHead) gUsedHead->prev = s;
    gUsedHead = s;
    IndexInsert(s);
    AddRelaxed(gInUse, 1);
    AddRelaxed(gSerial, 1);
    s->serial = Get(gSerial);
    if (Get(gInUse) > Get(gHiWater)) Set(gHiWater, Get(gInUse));
}

}  // namespace

Boolean DebugAllocs() { return gDebugAllocs.load(std::memory_order_relaxed); }
Boolean DebugLocks() { return gDebugLocks.load(std::memory_order_relaxed); }

void OvSlotsDebugInit() {
    OvMemLockGuard lock;
    ResetTable();
}

void OvAllocDebugToggle() {
    if (!gDebugAllocs.load(std::memory_order_relaxed)) {
        OvSlotsDebugInit();  // the table is ready before the switch turns on
        dprintf("Alloc debugging gear is now on.\n");
    } else {
        dprintf("Alloc debugging gear is now off.\n");
    }
    OvMemLockGuard lock;
    gDebugAllocs.store(!gDebugAllocs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    Set(gSerial, 0);
}

void OvHLockDebugToggle() {
    const bool on = !gDebugLocks.load(std::memory_order_relaxed);
    gDebugLocks.store(on, std::memory_order_relaxed);
    if (on) {
        OvSlotsDebugInit();
        dprintf("OvHLock debugging gear is now on.\n");
    } else {
        dprintf("OvHLock debugging gear is now off.\n");
    }
}

void ovcore::detail::RestartSlotsForTesting() {
    gDebugAllocs.store(false, std::memory_order_relaxed);
    gDebugLocks.store(false, std::memory_order_relaxed);
    if (gTable) OvDisposePtr(gTable);
    gTable = nullptr;
    gFreeHead = nullptr;
    gUsedHead = nullptr;
    std::memset(gIndex, 0, sizeof gIndex);
    for (std::atomic<int32_t>* c : {&gSerial, &gInUse, &gHiWater, &gNotFounds, &gDonts, &gRepeats})
        Set(*c, 0);
    gServices = kDefaultServices;
    gSamplerRunning.store(false, std::memory_order_relaxed);
}

void OvSlotAdd(void* address, int32_t size, int16_t framesToSkip) {
    OvMemLockGuard lock;
    if (gMakingTable) return;  // the table's own block
    // 1. The stack first, as the original asked the sampler before anything else.
    void* frames[kOvSlotFrames] = {};
    int32_t count = 0;
    {
        // The memory mutex stays held across the stack services (docs/callouts.md, "mem").
        const ovcore::detail::HeldAcrossCallOuts byDesign(ovcore::detail::gMemoryMutex.HoldsOfThisThread());
        count = gServices.getCallerStack(frames, kOvSlotFrames, framesToSkip);
    }
    count = std::clamp<int32_t>(count, 0, kOvSlotFrames);
    // 2. A full table (or none yet) is reset; every earlier record is lost.
    if (!gFreeHead) {
        if (gTable) ovcore::platform::toolbox::SlotTableFullNotice(5);
        ResetTable();
        if (!gFreeHead) return;  // no table could be made
    }
    // 3. An address already recorded counts a repeat.
    if (IndexFind(address)) {
        AddRelaxed(gRepeats, 1);
        return;
    }
    // 4. Record at the head of the used list.
    Record(address, size, frames, count);
}

void OvSlotRemove(void* address) {
    OvMemLockGuard lock;
    Slot* s = IndexFind(address);
    if (!s) {
        if (gDebugLocks.load(std::memory_order_relaxed) && !gDebugAllocs.load(std::memory_order_relaxed)) {
            // As the stack services in OvSlotAdd.
            const ovcore::detail::HeldAcrossCallOuts byDesign(
                ovcore::detail::gMemoryMutex.HoldsOfThisThread());
            gServices.printStack(dprintf);
        }
        AddRelaxed(gNotFounds, 1);
        return;
    }
    IndexErase(s);
    if (s->next) s->next->prev = s->prev;
    if (s->prev)
        s->prev->next = s->next;
    else
        gUsedHead = s->next;
    s->next = nullptr;
    s->prev = gFreeHead;  // null when the chain was empty: the chain's only slot
    gFreeHead = s;
    AddRelaxed(gInUse, -1);
}

void OvSlotDont() {
    OvMemLockGuard lock;
    AddRelaxed(gDonts, 1);
}

void OvSlotsPrintCounts(PrintfRtn printf) {
    ovcore::CallHost(printf, "slots:        %05ld (hiWater=%05ld)\n", static_cast<long>(Get(gInUse)),
                     static_cast<long>(Get(gHiWater)));
    PrintCount(printf, "slotNotFounds:%05ld\n", Get(gNotFounds));
    PrintCount(printf, "slotDonts:    %05ld\n", Get(gDonts));
    PrintCount(printf, "slotRepeats:  %05ld\n", Get(gRepeats));
}

void OvSlotShortenSymbolName(const char* name, char* out) {
    constexpr size_t kWidth = 22;
    char work[512];
    std::snprintf(work, sizeof work, "%s", name ? name : "");
    const size_t len = std::strlen(work);
    if (len > kWidth) {
        if (char* colon = std::strchr(work, ':')) {
            const size_t colonPos = static_cast<size_t>(colon - work);
            const size_t tail = len - colonPos;  // colon included
            if (tail <= kWidth) {
                const size_t cut = std::max<size_t>(kWidth - tail, 9);
                if (cut < colonPos) std::memmove(work + cut, colon + 1, tail);  // with the terminator
            }
        }
        work[21] = '\0';  // a shortened name keeps at most 21 characters
    }
    std::memcpy(out, work, std::strlen(work) + 1);
}

void OvSlotsPrintState(PrintfRtn printf) {
    ovcore::CallHost(printf, "\n");
    OvMemPrintCounterLines(printf);
    OvSlotsPrintCounts(printf);
    // The records are copied inside the memory mutex and printed after it:
    // the host's printf may wait for a thread that allocates.
    std::vector<Slot> used;
    {
        OvMemLockGuard lock;
        for (const Slot* s = gUsedHead; s; s = s->next) used.push_back(*s);
    }
    for (const Slot& s : used) {
        ovcore::CallHost(printf, "%08lx:%08lx  size: %08lx  ",
                         static_cast<unsigned long>(static_cast<uint32_t>(s.serial)),
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s.address)),
                         static_cast<unsigned long>(static_cast<uint32_t>(s.size)));
        for (void* frame : s.frames) {
            const char* name = ovcore::CallHost(gServices.getSymbolName, frame);
            if (name) {
                char shortName[23];
                OvSlotShortenSymbolName(name, shortName);
                ovcore::CallHost(printf, "%-23s", shortName);
            } else {
                ovcore::CallHost(printf, "0x%08lX ",
                                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(frame)));
            }
        }
        ovcore::CallHost(printf, "\n");
    }
}

void OvSlotsPrintStats() { OvSlotsPrintState(dprintf); }

OvSlotCounters OvSlotsGetCounters() {
    return {Get(gSerial), Get(gInUse), Get(gHiWater), Get(gNotFounds), Get(gDonts), Get(gRepeats)};
}

bool OvSlotsTableExists() {
    OvMemLockGuard lock;
    return gTable != nullptr;
}

bool OvSlotFind(const void* address, int32_t* size, int32_t* serial, void** frames) {
    OvMemLockGuard lock;
    const Slot* s = IndexFind(address);
    if (!s) return false;
    if (size) *size = s->size;
    if (serial) *serial = s->serial;
    if (frames) std::copy(std::begin(s->frames), std::end(s->frames), frames);
    return true;
}

OvSlotStackServices OvSlotsSetStackServices(const OvSlotStackServices& services) {
    OvMemLockGuard lock;
    const OvSlotStackServices previous = gServices;
    gServices.startSampler = services.startSampler ? services.startSampler : kDefaultServices.startSampler;
    gServices.getCallerStack =
        services.getCallerStack ? services.getCallerStack : kDefaultServices.getCallerStack;
    gServices.getSymbolName =
        services.getSymbolName ? services.getSymbolName : kDefaultServices.getSymbolName;
    gServices.printStack = services.printStack ? services.printStack : kDefaultServices.printStack;
    return previous;
}

OvSlotStackServices OvSlotsDefaultStackServices() { return kDefaultServices; }
