#include "ovcore/debug/DebugFlags.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/debug/internal/DebugTesting.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/utils/CUtils.h"

namespace {

// ---- Debug subsystems -------------------------------------------------------

constexpr int MAX_SUBSYSTEMS = 50;
constexpr int SUBSYS_NAMESIZE = 16;

// Slot 0 is never handed out. Flag words are atomic: the console sets them
// while any thread tests them.
constinit std::atomic<uint16_t> dbgFlags[MAX_SUBSYSTEMS + 1];
constinit const char* subsysNames[MAX_SUBSYSTEMS + 1] = {};

// A name is written before nextID is raised past its id (release), so a
// reader that loads nextID (acquire) sees every name below it without a lock.
constinit std::atomic<int32_t> nextID{1};

// Components register lazily on first use, possibly from two threads at once;
// the lock keeps them from handing out two ids for one name.
constinit ovcore::detail::Mutex registerLock;

// The name pool.
constinit char* dbgNames OV_GUARDED_BY(registerLock) = nullptr;
constinit int32_t nextName OV_GUARDED_BY(registerLock) = 0;

// The declared tables, kept in registration order. Declarations are made
// by dynamic initialisation at load; the lock orders them for a library
// loaded while other threads walk.
constinit ovcore::detail::Mutex declaredLock;
constinit const DebugSubsystemDeclaration* gFirstDeclared OV_GUARDED_BY(declaredLock) = nullptr;

// The name a declared table sorts by ("" for an empty table).
const char* SortName(std::span<const DebugSubsystem> table) {
    return table.empty() || !table.front().name ? "" : table.front().name;
}

bool IsSubsystemId(int id) { return id >= 1 && id <= MAX_SUBSYSTEMS; }

int FindName(const char* name) {
    for (int id = nextID.load(std::memory_order_acquire) - 1; id >= 1; --id)
        if (CIstrcmp(subsysNames[id], name) == 0) return id;
    return 0;
}

int16_t AsSigned(uint32_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word)); }

// ---- dbgCstring -------------------------------------------------------------

constexpr char kEllipsis = static_cast<char>(0xC9);  // "..." in Mac Roman
constexpr int kHexEscapeLen = 6;                     // '\xNN' with its quotes

// The bytes that stand for `c` in a literal; answers their count.
int EscapeOf(char c, char (&piece)[kHexEscapeLen + 1]) {
    char escaped = 0;
    switch (c) {
        case '\'':
        case '"':
        case '\\': escaped = c; break;
        case '\n': escaped = 'n'; break;
        case '\r': escaped = 'r'; break;
        case '\t': escaped = 't'; break;
        default: break;
    }
    if (escaped) {
        piece[0] = '\\';
        piece[1] = escaped;
        return 2;
    }
    // Signed test on purpose: bytes from 0x80 up are escaped too. They print
    // as their byte value, not as a sign-extended int.
    if (static_cast<signed char>(c) < 32)
        return std::snprintf(piece, sizeof piece, "'\\x%02X'", static_cast<unsigned char>(c));
    piece[0] = c;
    return 1;
}

// Writes the escaped text into `buf` from `pos` up to `last` inclusive and
// advances `pos`; answers whether the text had to be cut.
bool WriteEscaped(const char* text, char* buf, int& pos, int last) {
    for (; *text; ++text) {
        if (pos > last) return true;
        char piece[kHexEscapeLen + 1];
        const int len = EscapeOf(*text, piece);
        // A hex escape that does not fit ends the text as though it were
        // whole; any other piece is cut with the ellipsis. Unlike writing
        // the piece anyway, this never passes the terminator's position.
        if (pos + len - 1 > last) return len != kHexEscapeLen;
        std::memcpy(buf + pos, piece, size_t(len));
        pos += len;
    }
    return false;
}

// ---- Disk fault injection ---------------------------------------------------

// Code in the high half, count in the low half of one atomic word, so a setter
// on one thread never meets half of a countdown made on another.
class ForcedError {
public:
    void Set(int32_t code, int32_t count) { word.store(Pack(code, count)); }

    int32_t Take() {
        uint64_t w = word.load();
        for (;;) {
            const int32_t code = static_cast<int32_t>(static_cast<uint32_t>(w >> 32));
            const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(w));
            if (count < 1) return 0;
            const bool fires = count == 1;
            if (word.compare_exchange_weak(w, Pack(fires ? 0 : code, count - 1))) return fires ? code : 0;
        }
    }

private:
    static uint64_t Pack(int32_t code, int32_t count) {
        return uint64_t(uint32_t(code)) << 32 | uint32_t(count);
    }
    std::atomic<uint64_t> word{0};
};

constinit ForcedError forcedRead, forcedWrite, forcedOpen, forcedDelete, forcedRename;

constinit std::atomic<OVReadLogTransferProc> readTransferProc{nullptr};

}  // namespace

namespace {
// A name pool made outside the registration lock, so that its failure is
// raised with no lock held; one a racing thread did not need goes back.
class SparePool {
public:
    SparePool() {
        bool missing;
        {
            ovcore::detail::MutexHeld lock(registerLock);
            missing = dbgNames == nullptr && nextID < dim(dbgFlags);
        }
        if (missing) pool_ = static_cast<char*>(OvNewPtr(MAX_SUBSYSTEMS * SUBSYS_NAMESIZE));
    }
    ~SparePool() {
        if (pool_) OvDisposePtr(pool_);
    }
    SparePool(const SparePool&) = delete;
    SparePool& operator=(const SparePool&) = delete;
    /// Hands the pool over (null when none was made).
    char* Take() { return std::exchange(pool_, nullptr); }

private:
    char* pool_ = nullptr;
};

// What a registration found wrong; its assertion fails after the lock.
enum class Refusal { kNone, kTableFull, kNoPool, kPoolFull };

// Registers under the lock; 0 and the refusal when it cannot.
int Register(const char* name, SparePool& spare, Refusal& refusal) OV_REQUIRES(registerLock) {
    // The table limit comes first: with 50 names even a known one is refused.
    if (nextID >= dim(dbgFlags)) {
        refusal = Refusal::kTableFull;
        return 0;
    }
    if (const int known = FindName(name)) return known;

    if (!dbgNames) dbgNames = spare.Take();
    if (!dbgNames) {
        refusal = Refusal::kNoPool;
        return 0;
    }
    const int32_t nameLen = static_cast<int32_t>(std::strlen(name)) + 1;
    if (!(nextName + nameLen < MAX_SUBSYSTEMS * SUBSYS_NAMESIZE)) {
        refusal = Refusal::kPoolFull;
        return 0;
    }

    char* stored = dbgNames + nextName;
    std::memcpy(stored, name, size_t(nameLen));
    nextName += nameLen;

    const int id = nextID.load(std::memory_order_relaxed);
    subsysNames[id] = stored;
    dbgFlags[id].store(0, std::memory_order_relaxed);
    nextID.store(id + 1, std::memory_order_release);
    return id;
}
}  // namespace

int dbgRegSubSystem(const char* name) {
    if (!name) return 0;
    SparePool spare;  // raises "MEM_OUT_OF_MEMORY" before anything changed
    Refusal refusal = Refusal::kNone;
    int id;
    {
        ovcore::detail::MutexHeld lock(registerLock);
        id = Register(name, spare, refusal);
    }
    // The host's fatal routine runs with the lock given back.
    switch (refusal) {
        case Refusal::kTableFull: OV_ASSERT_FAILED("nextID < dim(dbgFlags)"); break;
        case Refusal::kNoPool: OV_ASSERT_FAILED("dbgNames != NULL"); break;
        case Refusal::kPoolFull:
            OV_ASSERT_FAILED("nextName + nameLen < MAX_SUBSYSTEMS * SUBSYS_NAMESIZE");
            break;
        case Refusal::kNone: break;
    }
    return id;
}

int dbgRegSubSystems(std::span<const DebugSubsystem> table) {
    for (const DebugSubsystem& subsystem : table) {
        if (!subsystem.id) {
            (void)dbgRegSubSystem(subsystem.name);  // a name without a place for its id
            continue;
        }
        std::atomic_ref<int> id(*subsystem.id);
        if (id.load(std::memory_order_acquire) == 0)
            id.store(dbgRegSubSystem(subsystem.name), std::memory_order_release);
    }
    if (table.empty()) return 0;
    if (!table.front().id) return dbgGetSubSystemID(table.front().name);
    return std::atomic_ref<int>(*table.front().id).load(std::memory_order_acquire);
}

DebugSubsystemDeclaration::DebugSubsystemDeclaration(std::span<const DebugSubsystem> subsystems)
    : table(subsystems) {
    ovcore::detail::MutexHeld lock(declaredLock);
    // After the tables that sort before it or equal it: equal names keep
    // the order they were declared in.
    const DebugSubsystemDeclaration** at = &gFirstDeclared;
    while (*at && CIstrcmp(SortName((*at)->table), SortName(table)) <= 0) at = &(*at)->next;
    next = *at;
    *at = this;
}

const DebugSubsystemDeclaration* DebugSubsystemDeclaration::First() {
    ovcore::detail::MutexHeld lock(declaredLock);
    return gFirstDeclared;
}

// Names only: a component takes its id at its own first registration, as
// it would without this call, so flags set through a component's id before
// its first use still reach no one.
int dbgRegDeclaredSubSystems() {
    int count = 0;
    for (const DebugSubsystemDeclaration* d = DebugSubsystemDeclaration::First(); d; d = d->Next()) {
        for (const DebugSubsystem& subsystem : d->Table()) {
            dbgRegSubSystem(subsystem.name);
            ++count;
        }
    }
    return count;
}

void dbgResetSubSystemsForTesting() {
    {
        ovcore::detail::MutexHeld lock(registerLock);
        nextID.store(1, std::memory_order_release);
        for (int id = 1; id <= MAX_SUBSYSTEMS; ++id) {
            subsysNames[id] = nullptr;
            dbgFlags[id].store(0, std::memory_order_relaxed);
        }
        if (dbgNames) OvDisposePtr(dbgNames);
        dbgNames = nullptr;
        nextName = 0;
    }
    for (const DebugSubsystemDeclaration* d = DebugSubsystemDeclaration::First(); d; d = d->Next())
        for (const DebugSubsystem& subsystem : d->Table())
            if (subsystem.id) std::atomic_ref<int>(*subsystem.id).store(0, std::memory_order_release);
}

int dbgGetSubSystemID(const char* name) { return name ? FindName(name) : 0; }

int dbgNumSubSystems() { return nextID.load(std::memory_order_acquire) - 1; }

const char* dbgGetSubsysName(int id) {
    if (!OV_CHECK((id < dim(dbgFlags)) && (id >= 1))) return nullptr;
    if (id >= nextID.load(std::memory_order_acquire)) return nullptr;
    return subsysNames[id];
}

// Ids outside the table answer 0 and change nothing: an unregistered
// component keeps id 0, and flags set on it must reach no one.
int dbgTestFlag(int id, int mask) {
    if (!IsSubsystemId(id)) return 0;
    return dbgFlags[id].load(std::memory_order_relaxed) & mask;
}

int dbgSetFlag(int id, int mask) {
    if (!IsSubsystemId(id)) return 0;
    const auto bits = static_cast<uint16_t>(mask);
    return AsSigned(dbgFlags[id].fetch_or(bits) | bits);
}

int dbgClearFlag(int id, int mask) {
    if (!IsSubsystemId(id)) return 0;
    const auto keep = static_cast<uint16_t>(~mask);
    return AsSigned(dbgFlags[id].fetch_and(keep) & keep);
}

char* dbgTime(char* buf, int size) {
    if (!buf || size < 1) return buf;
    std::tm local{};
    (void)ovcore::platform::LocalBreakdownNow(&local);  // midnight when it cannot be had
    if (std::strftime(buf, size_t(size), "%H:%M:%S", &local) == 0) buf[0] = '\0';
    return buf;
}

char* dbgCstring(const char* text, char* buf, int size) {
    thread_local char ownBuf[256];
    if (!buf) {
        buf = ownBuf;
        size = sizeof ownBuf;
    }
    if (size < 1) return buf;
    // Two quotes and a terminator need 3 bytes; below that only the empty
    // string is safe (writing the quotes would run past the buffer).
    if (size < 3) {
        buf[0] = '\0';
        return buf;
    }
    if (!text) text = "";

    const int last = size - 2;  // last position for text; size - 1 is the terminator's
    int pos = 0;
    buf[pos++] = '"';
    bool cut = WriteEscaped(text, buf, pos, last);
    // A text that filled the last position leaves no room for the closing quote.
    if (!cut && pos > last) cut = true;

    if (cut) {
        buf[pos - 1] = kEllipsis;
    } else {
        buf[pos++] = '"';
    }
    buf[pos] = '\0';
    return buf;
}

void SetForceDiskReadErr(int32_t errorCode, int32_t count) { forcedRead.Set(errorCode, count); }
void SetForceDiskWriteErr(int32_t errorCode, int32_t count) { forcedWrite.Set(errorCode, count); }
void SetForceDiskOpenErr(int32_t errorCode, int32_t count) { forcedOpen.Set(errorCode, count); }
void SetForceDiskDeleteErr(int32_t errorCode, int32_t count) { forcedDelete.Set(errorCode, count); }
void SetForceDiskRenameErr(int32_t errorCode, int32_t count) { forcedRename.Set(errorCode, count); }

int32_t GetForceDiskReadErr() { return forcedRead.Take(); }
int32_t GetForceDiskWriteErr() { return forcedWrite.Take(); }
int32_t GetForceDiskOpenErr() { return forcedOpen.Take(); }
int32_t GetForceDiskDeleteErr() { return forcedDelete.Take(); }
int32_t GetForceDiskRenameErr() { return forcedRename.Take(); }

void SetOVReadLogTransferCB(OVReadLogTransferProc routine) { readTransferProc.store(routine); }

void OVReadLogTransfer(int32_t size) {
    if (OVReadLogTransferProc routine = readTransferProc.load())
        ovcore::CallHost(routine, static_cast<uint32_t>(size));
}
