#include "ovcore/filesys/DiskRtns.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/OsLog.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/SharedStorage.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/filesys/internal/OpenFiles.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/OvSema.h"

namespace pf = ovcore::platform;

namespace {

constexpr int32_t kChunk = 0xC00000;  // 12 MiB per host call

struct OpenFileEntry {
    // The whole path: two paths that agree in their first 260 bytes are two
    // files, and must not share a record.
    std::string path;
    uint16_t permission;
    uint32_t flags;
    fileRec_t** record;
    int32_t useCount;
};

// Sorted by path (unsigned bytes; std::string compares char_traits<char>,
// which compares as unsigned char), then permission.
bool Less(const OpenFileEntry& e, const std::string& path, uint16_t permission) {
    int c = e.path.compare(path);
    return c < 0 || (c == 0 && e.permission < permission);
}

// The lists and counters are process-wide; callers on several threads open
// and close at once, so one mutex guards them all.
struct Lists {
    ovcore::detail::Mutex lock;
    std::vector<OpenFileEntry> byClass[4] OV_GUARDED_BY(lock);
    int32_t openCount OV_GUARDED_BY(lock) = 0;
    // The entries each open record has: a handle is used only while it is
    // here, so a closed one is never read.
    std::unordered_map<fileRec_t**, int32_t> entriesOf OV_GUARDED_BY(lock);
    // Records OVCloseAllFiles closed under their holders, with the closes
    // still owed. Such a record stays allocated (closed, magic 0) until the
    // last holder's own close: until then no new record can be handed its
    // handle, and a stale holder's write cannot land in another file.
    struct Held {
        int32_t owed;  // closes its holders still owe
        bool closing;  // OVCloseAllFiles is closing its file now
    };
    std::unordered_map<fileRec_t**, Held> closedHeld OV_GUARDED_BY(lock);
    // The uses in flight of each record (a transfer, a seek, a lock ...). A
    // record closed under them (its last close, or OVCloseAllFiles) keeps
    // its file and its memory until the last use ends, which then releases
    // it: a transfer never reads a freed record, nor moves bytes through a
    // descriptor number the host has meanwhile given to another file.
    struct InUse {
        int32_t uses;
        bool releaseOwed;  // closed under its uses
        bool held;         // the owed release is OVCloseAllFiles's
    };
    std::unordered_map<fileRec_t**, InUse> inUse OV_GUARDED_BY(lock);
    uint64_t lastId OV_GUARDED_BY(lock) = 0;
};
Lists& TheLists() {
    static Lists* lists = new Lists;  // lives until the process ends
    return *lists;
}

int ClassOf(uint16_t p) {
    if (p == 17) return 0;
    if (p == 1) return 1;
    if (!(p & 8) && (p & 6)) return 2;
    return 3;
}

std::atomic<uint32_t> gDbgFlags{0};
std::atomic<uint32_t> gLastWriteCount{0};
thread_local uint32_t tLastWriteCount = 0;

std::atomic<int32_t> gLockAttempts{120};
std::atomic<int32_t> gLockSleepMs{1000};

fileRec_t* Rec(fileRec_t** h) { return *h; }

[[noreturn]] void RaiseBadHandle() {
    pf::SetLastError(pf::kErrorInvalidHandle);
    xraiseWinFileError(static_cast<int>(pf::kErrorInvalidHandle), "");
}

void ReleaseOwed(fileRec_t** fileHdl, bool held) noexcept;

// One use of an open record, from its check to its end. Every use first
// finds the handle among the open records, before it reads the record: a
// record that OVCloseAllFiles closed, or a handle that never named one, is a
// bad handle and nothing of it is read or changed. While the use lasts the
// record and its file stay (Lists::inUse). The assertion texts are kept as
// written.
class RecordUse {
public:
    explicit RecordUse(fileRec_t** fileHdl) : record_(fileHdl) {
        OV_ASSERT(fileHdl != NULL);
        bool open = false;
        {
            Lists& l = TheLists();
            ovcore::detail::MutexHeld g(l.lock);
            if (l.entriesOf.contains(fileHdl)) {
                OV_ASSERT((*fileHdl)->magic == DISK_MAGIC);
                ++l.inUse.try_emplace(fileHdl, Lists::InUse{0, false, false}).first->second.uses;
                open = true;
            }
        }
        if (!open) RaiseBadHandle();
    }
    ~RecordUse() {
        bool owed = false, held = false;
        {
            Lists& l = TheLists();
            ovcore::detail::MutexHeld g(l.lock);
            auto it = l.inUse.find(record_);
            if (--it->second.uses > 0) return;
            owed = it->second.releaseOwed;
            held = it->second.held;
            l.inUse.erase(it);
        }
        if (owed) ReleaseOwed(record_, held);
    }
    RecordUse(const RecordUse&) = delete;
    RecordUse& operator=(const RecordUse&) = delete;

private:
    fileRec_t** record_;
};

[[noreturn]] void RaiseCode(fileRec_t** h, uint32_t code) {
    pf::SetLastError(code);
    xraiseWinFileError(static_cast<int>(code), Rec(h)->name);
}

// The record's open file; a record whose close failed has none.
pf::File& FileOf(fileRec_t** h) {
    if (!Rec(h)->file) RaiseCode(h, pf::kErrorInvalidHandle);
    return *Rec(h)->file;
}

pf::SeekFrom Whence(uint16_t posMode, int32_t offset, bool checkOffset) {
    switch (posMode) {
        case kFromStart:
            if (checkOffset) OV_ASSERT(offset >= 0);
            return pf::SeekFrom::kStart;
        case kFromEnd: return pf::SeekFrom::kEnd;
        case kFromMark: return pf::SeekFrom::kCurrent;
        default: OV_FATAL("Unexpected posMode"); return pf::SeekFrom::kCurrent;
    }
}

// Moves the file's position; answers the new one.
uint64_t Seek(fileRec_t** h, int64_t offset, pf::SeekFrom from) {
    uint64_t at = 0;
    if (uint32_t code = FileOf(h).Seek(offset, from, &at)) RaiseCode(h, code);
    return at;
}

// A pause of the disk routines (a lock retry, a volume's test latency). It
// watches the calling server thread's kill, as every wait of sync does:
// deleting a thread that waits here raises "KILL_THREAD_SIGNAL" at once
// rather than after minutes. The semaphore is never released: only the
// time or the kill ends the wait. The longest pause is one short of the
// infinite wait.
void PauseWatchingKill(int64_t ms) {
    if (ms <= 0) return;
    OvSema never(1);
    (void)never.Lock(static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX - 1)), __FILE__, __LINE__);
}

void SleepLatency(fileRec_t** h, unsigned char isWrite) {
    OSVolID volume;
    uint16_t id = Rec(h)->volume;
    volume.Set(&id);
    PauseWatchingKill(OvGetAdditionalIOLatency(volume, isWrite, 0));
}

// The library's catch guard around one blocking transfer: the thread server
// hears DoneBlocking also when the transfer fails, then the error leaves.
template <class Core>
void Blocking(Core&& core) {
    XError kept;
    bool failed = false;
    OvCoreThreadServer::AboutToBlock();
    try {
        core();
    } catch (const XError& e) {
        failed = true;
        kept = e;
    } catch (...) {
        failed = true;
        kept = OvCurrentExceptionAsXError();
        xHandleNonXraiseException();
    }
    {
        StSetCurrentException scope(failed ? &kept : nullptr);
        OvCoreThreadServer::DoneBlocking();
    }
    if (failed) xraisexerror(kept);
}

void TraceRead(fileRec_t** fileHdl, int64_t offset, uint16_t posMode, int32_t requestLen) {
    if (gDbgFlags & kDiskTraceRead)
        OsPrintf("<<<<READING<<FILEHDL:0x%lx Offset:%9.9ld PosMode: %d requestLen:%9.9ld [%s]",
                 reinterpret_cast<unsigned long>(fileHdl), static_cast<long>(offset), posMode,
                 static_cast<long>(requestLen), Rec(fileHdl)->name);
}

// Reads requestLen bytes at the file's pointer (`offset` below 0) or at
// `offset` without using or moving the pointer; *done counts the bytes
// read, also of a read that fails.
void ReadRun(fileRec_t** fileHdl, int64_t offset, void* data, int32_t requestLen, int32_t* done) {
    auto* at = static_cast<std::byte*>(data);
    int32_t remaining = requestLen;
    while (remaining > 0) {
        const auto chunk = static_cast<size_t>(std::min(remaining, kChunk));
        SleepLatency(fileHdl, 0);
        size_t got = 0;
        const std::span bytes(at, chunk);
        const uint32_t code =
            offset < 0 ? FileOf(fileHdl).Read(bytes, &got)
                       : FileOf(fileHdl).ReadAt(static_cast<uint64_t>(offset + *done), bytes, &got);
        if (code) RaiseCode(fileHdl, code);
        remaining -= static_cast<int32_t>(got);
        *done += static_cast<int32_t>(got);
        at += got;
        if (got < chunk) {
            XError eof("DISK_EOF", "str filename", Rec(fileHdl)->name, 0);
            +eof;
        }
    }
}

void ReadCore(fileRec_t** fileHdl, void* data, int32_t offset, uint16_t posMode, int32_t requestLen) {
    OV_ASSERT(data != NULL);
    const RecordUse use(fileHdl);
    TraceRead(fileHdl, offset, posMode, requestLen);
    const pf::SeekFrom from = Whence(posMode, offset, true);
    if (int32_t forced = GetForceDiskReadErr()) RaiseCode(fileHdl, static_cast<uint32_t>(forced));
    OVReadLogTransfer(0);
    Seek(fileHdl, offset, from);
    int32_t done = 0;
    ReadRun(fileHdl, -1, data, requestLen, &done);
    OVReadLogTransfer(requestLen);
}

// Writes length bytes at the file's pointer (`offset` below 0) or at
// `offset` without using or moving the pointer; a short write goes on with
// the rest, counted.
void WriteRun(fileRec_t** fileHdl, int64_t offset, int32_t length, const void* data) {
    const auto* at = static_cast<const std::byte*>(data);
    int32_t remaining = length;
    do {
        const auto chunk = static_cast<size_t>(std::min(remaining, kChunk));
        SleepLatency(fileHdl, 1);
        size_t wrote = 0;
        const std::span bytes(at, chunk);
        const uint32_t code = offset < 0
                                  ? FileOf(fileHdl).Write(bytes, &wrote)
                                  : FileOf(fileHdl).WriteAt(
                                        static_cast<uint64_t>(offset + (length - remaining)), bytes, &wrote);
        if (code) RaiseCode(fileHdl, code);
        remaining -= static_cast<int32_t>(wrote);
        gLastWriteCount += static_cast<uint32_t>(wrote);
        tLastWriteCount += static_cast<uint32_t>(wrote);
        at += wrote;
        // A host that takes nothing of a non-empty chunk would loop forever.
        if (wrote == 0 && chunk > 0) RaiseCode(fileHdl, pf::kErrorDiskFull);
    } while (remaining > 0);
}

void WriteCore(fileRec_t** fileHdl, int32_t offset, uint16_t posMode, int32_t length, const void* data) {
    const RecordUse use(fileHdl);
    // A negative length would be taken as a size past the caller's data.
    if (length < 0) RaiseCode(fileHdl, pf::kErrorInvalidParameter);
    const pf::SeekFrom from = Whence(posMode, offset, false);
    if (int32_t forced = GetForceDiskWriteErr()) RaiseCode(fileHdl, static_cast<uint32_t>(forced));
    Seek(fileHdl, offset, from);
    WriteRun(fileHdl, -1, length, data);
}

pf::FileInfo StatOpen(fileRec_t** h) {
    pf::FileInfo info;
    if (uint32_t code = FileOf(h).Stat(&info)) RaiseCode(h, code);
    return info;
}

// ---- latency table -----------------------------------------------------------
struct Latency {
    ovcore::detail::Mutex lock;
    bool made OV_GUARDED_BY(lock) = false;
    int16_t low OV_GUARDED_BY(lock) = 0, high OV_GUARDED_BY(lock) = 0;
    std::vector<int64_t> values OV_GUARDED_BY(lock);
};
Latency& TheLatency() {
    static Latency* table = new Latency;
    return *table;
}
int16_t IdOf(const OSVolID& volume) {
    uint16_t id = 0;
    volume.Get(&id);
    return static_cast<int16_t>(id);
}

}  // namespace

// ---- open-file lists ---------------------------------------------------------

namespace {
// Whether the record's open file is the file the path names now: a path
// renamed over or deleted and made again names another file, whose opens
// must not share the old record.
bool SameFile(fileRec_t** record, const pf::FileInfo& atPath) {
    const pf::File* file = (*record)->file;
    pf::FileInfo info;
    return file && file->Stat(&info) == pf::kErrorSuccess && info.device == atPath.device &&
           info.fileIndex == atPath.fileIndex;
}
}  // namespace

fileRec_t** OVGetFileFromOpenFileList(const char* path, uint16_t permission, uint32_t /*flags*/) {
    const std::string key(path);
    pf::FileInfo atPath;
    const bool exists = pf::GetFileAttributesEx(key, &atPath) == pf::kErrorSuccess;
    Lists& l = TheLists();
    ovcore::detail::MutexHeld g(l.lock);
    if (!exists) return nullptr;
    auto& list = l.byClass[ClassOf(permission)];
    auto it = std::lower_bound(list.begin(), list.end(), 0,
                               [&](const OpenFileEntry& e, int) { return Less(e, key, permission); });
    // Records of files once at this path may stand beside the present one.
    for (; it != list.end() && it->path == key && it->permission == permission; ++it) {
        if (!SameFile(it->record, atPath)) continue;
        ++it->useCount;
        return it->record;
    }
    return nullptr;
}

void OVAddToOpenFileList(const char* path, uint16_t permission, uint32_t flags, fileRec_t** record) {
    OpenFileEntry entry{std::string(path), permission, flags, record, 1};
    Lists& l = TheLists();
    ovcore::detail::MutexHeld g(l.lock);
    auto& list = l.byClass[ClassOf(permission)];
    auto it = std::lower_bound(list.begin(), list.end(), 0,
                               [&](const OpenFileEntry& e, int) { return Less(e, entry.path, permission); });
    // All or nothing: what may fail to allocate comes before any change.
    const auto at = it - list.begin();
    list.reserve(list.size() + 1);
    ++l.entriesOf[record];
    list.insert(list.begin() + at, std::move(entry));
    if ((*record)->id == 0) (*record)->id = ++l.lastId;
    ++l.openCount;
    if (gDbgFlags & kDiskTraceOpenClose)
        OsPrintf("%2.2ld--OPENING--FILEHDL:0x%lx FLAGS:0x%lx PERMS:0x%lx for %s",
                 static_cast<long>(l.openCount), reinterpret_cast<unsigned long>(record),
                 static_cast<unsigned long>(permission), static_cast<unsigned long>(flags), (*record)->name);
}

uint64_t OVGetFileRecordId(fileRec_t** fileHdl) {
    Lists& l = TheLists();
    ovcore::detail::MutexHeld g(l.lock);
    return fileHdl && l.entriesOf.contains(fileHdl) ? (*fileHdl)->id : 0;
}

bool ovcore::detail::IsHeldInOpenFileList(uint64_t device, uint64_t fileIndex) {
    Lists& l = TheLists();
    ovcore::detail::MutexHeld g(l.lock);
    for (auto& list : l.byClass)
        for (const OpenFileEntry& e : list) {
            const pf::File* file = (*e.record)->file;
            pf::FileInfo info;
            if (file && file->Stat(&info) == pf::kErrorSuccess && info.device == device &&
                info.fileIndex == fileIndex)
                return true;
        }
    return false;
}

int32_t OVOpenFileEntryCountForTesting() {
    Lists& l = TheLists();
    ovcore::detail::MutexHeld g(l.lock);
    size_t n = 0;
    for (auto& list : l.byClass) n += list.size();
    return static_cast<int32_t>(n);
}

namespace {

void TraceClosing(int32_t openCount, const OpenFileEntry& e) {
    if (gDbgFlags & kDiskTraceOpenClose)
        OsPrintf("%2.2ld**CLOSING**FILEHDL:0x%lx FLAGS:0x%lx PERMS:0x%lx for %s",
                 static_cast<long>(openCount), reinterpret_cast<unsigned long>(e.record),
                 static_cast<unsigned long>(e.permission), static_cast<unsigned long>(e.flags),
                 Rec(e.record)->name);
}

// Closes the file of a record whose entries are gone and frees the record,
// unless holders still owe closes (`held`: OVCloseAllFiles closes it). The
// file is closed whatever the close answers; after a failure the record
// stays (without a file), as a failed host close leaves it. The record is
// freed under the lists' lock, so a use that checks it there sees it whole
// or not at all.
void Release(fileRec_t** fileHdl, bool held) {
    {
        Lists& l = TheLists();
        ovcore::detail::MutexHeld g(l.lock);
        // No use can start now (the record has no entries); one still in
        // flight releases it when it ends.
        if (auto it = l.inUse.find(fileHdl); it != l.inUse.end()) {
            it->second.releaseOwed = true;
            it->second.held = held;
            return;
        }
    }
    const std::string name = Rec(fileHdl)->name;
    const std::unique_ptr<pf::File> file(std::exchange(Rec(fileHdl)->file, nullptr));
    const uint32_t code = file ? file->Close() : pf::kErrorSuccess;
    {
        Lists& l = TheLists();
        ovcore::detail::MutexHeld g(l.lock);
        Rec(fileHdl)->magic = 0;
        bool free = code == pf::kErrorSuccess;
        if (held) {
            // Holders that closed meanwhile were counted; once none is
            // left, nobody can use the handle again.
            auto it = l.closedHeld.find(fileHdl);
            it->second.closing = false;
            free = it->second.owed <= 0;
            if (free) l.closedHeld.erase(it);
        }
        if (free) OvDisposeHandle(reinterpret_cast<Handle>(fileHdl));
    }
    if (code != pf::kErrorSuccess) {
        pf::SetLastError(code);
        xraiseWinFileError(static_cast<int>(code), name.c_str());
    }
}

// The release a record's last use owed: its close's failure has nobody left
// to hear it.
void ReleaseOwed(fileRec_t** fileHdl, bool held) noexcept {
    try {
        Release(fileHdl, held);
    } catch (const XError&) {
    } catch (...) {
        xHandleNonXraiseException();
    }
}

// Takes the entries of a record out of the entry count; answers whether it
// still has some.
bool DropEntry(Lists& l, fileRec_t** record) OV_REQUIRES(l.lock) {
    auto it = l.entriesOf.find(record);
    if (it == l.entriesOf.end() || --it->second > 0) return it != l.entriesOf.end();
    l.entriesOf.erase(it);
    return false;
}

// A holder of a record OVCloseAllFiles closed gives its use back: the last
// one frees the record, whose handle no other record could take meanwhile.
void GiveBackClosedUse(Lists& l, fileRec_t** fileHdl) OV_REQUIRES(l.lock) {
    if (auto held = l.closedHeld.find(fileHdl);
        held != l.closedHeld.end() && --held->second.owed <= 0 && !held->second.closing) {
        l.closedHeld.erase(held);
        OvDisposeHandle(reinterpret_cast<Handle>(fileHdl));
    }
}

// Takes one use of the record from each of its entries; emptied entries
// leave the lists. Answers whether that emptied one (the record's last use).
bool DropUses(Lists& l, fileRec_t** fileHdl) OV_REQUIRES(l.lock) {
    bool last = false;
    int32_t emptied = 0;
    for (auto& list : l.byClass) {
        for (auto& e : list) {
            if (e.record != fileHdl) continue;
            if (--e.useCount == 0) {
                --l.openCount;
                ++emptied;
                last = true;
            }
            TraceClosing(l.openCount, e);
        }
        std::erase_if(list, [](const OpenFileEntry& e) { return e.useCount <= 0; });
    }
    // Only this record's entries were emptied.
    while (emptied-- > 0) (void)DropEntry(l, fileHdl);
    return last;
}

}  // namespace

void OVCloseFile(fileRec_t** fileHdl) {
    OV_ASSERT(fileHdl != NULL);
    bool last = false;
    bool closed = false;
    {
        Lists& l = TheLists();
        ovcore::detail::MutexHeld g(l.lock);
        // The record is found by its address before it is read: only the
        // lists can tell a record that OVCloseAllFiles (or a failed close)
        // took out of them.
        closed = !l.entriesOf.contains(fileHdl);
        if (closed) {
            GiveBackClosedUse(l, fileHdl);
        } else {
            OV_ASSERT((*fileHdl)->magic == DISK_MAGIC);
            last = DropUses(l, fileHdl);
        }
    }
    if (closed) RaiseBadHandle();  // once the lists' lock is given back
    if (last) Release(fileHdl, false);
}

void OVCloseOnce(fileRec_t** fileHdl) { OVCloseFile(fileHdl); }

void OVCloseAllFiles() {
    // Every entry leaves the lists under the lock, so a close on another
    // thread can no longer free one of these records: it finds no entry,
    // and its close is counted against what the record's holders owe.
    std::vector<fileRec_t**> records;
    {
        Lists& l = TheLists();
        ovcore::detail::MutexHeld g(l.lock);
        records.reserve(l.entriesOf.size());
        l.closedHeld.reserve(l.closedHeld.size() + l.entriesOf.size());
        for (auto& list : l.byClass) {
            for (const OpenFileEntry& e : list) {
                --l.openCount;
                TraceClosing(l.openCount, e);
                auto [it, made] = l.closedHeld.try_emplace(e.record, Lists::Held{0, true});
                if (made) records.push_back(e.record);
                it->second.owed += e.useCount;
            }
            list.clear();
        }
        l.entriesOf.clear();
    }
    for (fileRec_t** r : records) {
        try {
            Release(r, true);
        } catch (const XError&) {
        } catch (...) {
            xHandleNonXraiseException();
        }
    }
}

// ---- transfers -----------------------------------------------------------------

void OVReadFile(fileRec_t** fileHdl, void* data, int32_t offset, uint16_t posMode, int32_t requestLen) {
    const int32_t curlen = requestLen;
    // The assertion text is kept as written.
    // clang-format off
    OV_ASSERT(curlen>0);
    // clang-format on
    Blocking([&] { ReadCore(fileHdl, data, offset, posMode, requestLen); });
}

namespace {
// Call with the record in use: the trace reads its name.
void TraceWrite(fileRec_t** fileHdl, int64_t offset, uint16_t posMode, int32_t length) {
    if (gDbgFlags & kDiskTraceWrite)
        OsPrintf(">>>>WRITING>>FILEHDL:0x%lx Offset:%9.9ld PosMode: %d length:%9.9ld [%s]",
                 reinterpret_cast<unsigned long>(fileHdl), static_cast<long>(offset), posMode,
                 static_cast<long>(length), fileHdl && *fileHdl ? Rec(fileHdl)->name : "");
}
}  // namespace

void OVWriteFile(fileRec_t** fileHdl, int32_t offset, uint16_t posMode, int32_t length, const void* data) {
    // Counted from nothing before anything can raise: a caller keeps what
    // the count says this write did not take.
    gLastWriteCount = 0;
    tLastWriteCount = 0;
    const RecordUse use(fileHdl);
    TraceWrite(fileHdl, offset, posMode, length);
    Blocking([&] { WriteCore(fileHdl, offset, posMode, length, data); });
}

void ovcore::detail::WriteFileAt(fileRec_t** fileHdl, int64_t offset, int32_t length, const void* data) {
    gLastWriteCount = 0;
    tLastWriteCount = 0;
    const RecordUse use(fileHdl);
    TraceWrite(fileHdl, offset, kFromStart, length);
    Blocking([&] {
        if (length < 0 || offset < 0) RaiseCode(fileHdl, pf::kErrorInvalidParameter);
        if (int32_t forced = GetForceDiskWriteErr()) RaiseCode(fileHdl, static_cast<uint32_t>(forced));
        // The pointer ends behind the bytes the file took, as OVWriteFile
        // leaves it, for a host that goes on from it; a failed write raises
        // its own error whatever the move answers.
        OvCatchGuard([&] { WriteRun(fileHdl, offset, length, data); },
                     [&] {
                         (void)FileOf(fileHdl).Seek(offset + int64_t{tLastWriteCount}, pf::SeekFrom::kStart,
                                                    nullptr);
                     });
        Seek(fileHdl, offset + length, pf::SeekFrom::kStart);
    });
}

void ovcore::detail::ReadFileAt(fileRec_t** fileHdl, int64_t offset, void* data, int32_t requestLen) {
    // The assertion text is kept as written.
    // clang-format off
    OV_ASSERT(requestLen>0);
    // clang-format on
    OV_ASSERT(data != NULL);
    Blocking([&] {
        const RecordUse use(fileHdl);
        TraceRead(fileHdl, offset, kFromStart, requestLen);
        if (offset < 0) RaiseCode(fileHdl, pf::kErrorInvalidParameter);
        if (int32_t forced = GetForceDiskReadErr()) RaiseCode(fileHdl, static_cast<uint32_t>(forced));
        OVReadLogTransfer(0);
        // The pointer ends behind the bytes read, as OVReadFile leaves it.
        int32_t done = 0;
        OvCatchGuard([&] { ReadRun(fileHdl, offset, data, requestLen, &done); },
                     [&] { (void)FileOf(fileHdl).Seek(offset + done, pf::SeekFrom::kStart, nullptr); });
        Seek(fileHdl, offset + requestLen, pf::SeekFrom::kStart);
        OVReadLogTransfer(requestLen);
    });
}

uint32_t OVGetLastWriteCount() { return gLastWriteCount; }

uint32_t ovcore::detail::ThreadLastWriteCount() { return tLastWriteCount; }

void OVGetFPos(fileRec_t** fileHdl, int32_t* pos) {
    const RecordUse use(fileHdl);
    const uint64_t at = Seek(fileHdl, 0, pf::SeekFrom::kCurrent);
    if (pos) *pos = static_cast<int32_t>(static_cast<uint32_t>(at));
}

void OVSetFPos(fileRec_t** fileHdl, int32_t offset, uint16_t posMode) {
    const RecordUse use(fileHdl);
    Seek(fileHdl, offset, Whence(posMode, offset, true));
}

int32_t OVGetLength(fileRec_t** fileHdl) {
    const RecordUse use(fileHdl);
    return static_cast<int32_t>(static_cast<uint32_t>(StatOpen(fileHdl).size));
}

int64_t OVGetLength64(fileRec_t** fileHdl) {
    const RecordUse use(fileHdl);
    return static_cast<int64_t>(StatOpen(fileHdl).size);
}

char* OVGetFileName(fileRec_t** fileHdl, char* buffer, int32_t len) {
    const RecordUse use(fileHdl);
    if (!buffer || len <= 0) return buffer;
    // Split as the C runtime splits a path: only a drive's colon ends a part,
    // so a named stream ("clip.wav:meta") stays in the file's name.
    const char* name = Rec(fileHdl)->name;
    const char* base = name[0] && name[1] == ':' ? name + 2 : name;
    for (const char* p = base; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    size_t n = std::min(std::strlen(base), static_cast<size_t>(len - 1));
    std::memcpy(buffer, base, n);
    buffer[n] = '\0';
    return buffer;
}

void OVGetFileCreationDateTime(fileRec_t** fileHdl, struct tm* out) {
    if (!fileHdl || !*fileHdl || !out) return;
    const RecordUse use(fileHdl);
    // The open file itself: the record's name is cut to 255 characters and
    // may name another file or none.
    const pf::FileInfo info = StatOpen(fileHdl);
    struct tm t {};
    (void)pf::UtcBreakdown(pf::UnixFromFileTime(info.creationTime), &t);  // all zero when out of range
    t.tm_yday = 0;
    t.tm_isdst = -1;
    *out = t;
}

void OVGetFileModDateTime(fileRec_t** fileHdl, int64_t* out) {
    const RecordUse use(fileHdl);
    const pf::FileInfo info = StatOpen(fileHdl);
    if (out) *out = static_cast<int64_t>(info.lastWriteTime);
}

void OVTruncateFile(fileRec_t** fileHdl, int32_t length) { OVTruncateFile64(fileHdl, length); }

void OVTruncateFile64(fileRec_t** fileHdl, int64_t length) {
    const RecordUse use(fileHdl);
    const uint64_t end = Seek(fileHdl, length, pf::SeekFrom::kStart);
    if (uint32_t code = FileOf(fileHdl).Truncate(end)) RaiseCode(fileHdl, code);
}

int32_t OVPreAllocate(fileRec_t** fileHdl, int32_t length) {
    const RecordUse use(fileHdl);
    const uint64_t end = Seek(fileHdl, length, pf::SeekFrom::kEnd);
    if (length <= 0) {
        if (uint32_t code = FileOf(fileHdl).Truncate(end)) RaiseCode(fileHdl, code);
        return length;
    }
    // The blocks are reserved for real: a size alone (a sparse end) would
    // answer success past the free space and fail the writes it promised.
    const uint64_t oldEnd = end - static_cast<uint64_t>(length);
    if (uint32_t code = FileOf(fileHdl).Allocate(oldEnd, static_cast<uint64_t>(length))) {
        (void)FileOf(fileHdl).Truncate(oldEnd);  // a part the host reserved goes again
        (void)FileOf(fileHdl).Seek(static_cast<int64_t>(oldEnd), pf::SeekFrom::kStart, nullptr);
        RaiseCode(fileHdl, code);
    }
    return length;
}

namespace {
unsigned char LockFile(fileRec_t** fileHdl, bool shared) {
    const RecordUse use(fileHdl);
    int32_t attempts = std::max(1, gLockAttempts.load());
    uint32_t code = 0;
    // The record's lock only excludes other lockers, as the original's lock
    // of a range beyond any data does; another holder is waited out.
    for (int32_t i = 0; i < attempts; ++i) {
        code = shared ? FileOf(fileHdl).LockShared() : FileOf(fileHdl).LockExclusive();
        if (code == pf::kErrorSuccess) return 1;
        if (code != pf::kErrorLockViolation) break;
        if (i + 1 < attempts) PauseWatchingKill(gLockSleepMs.load());
    }
    char message[1024];
    std::snprintf(message, sizeof message, "Failed Lock:\n%s\n%s\n", pf::ErrorText(code), Rec(fileHdl)->name);
    // The code text is composed; errors keep their code by address, so each
    // distinct text is kept for the process.
    static ovcore::detail::Mutex internLock;
    static auto* interned OV_PT_GUARDED_BY(internLock) = new std::set<std::string>;
    const char* codeText;
    {
        ovcore::detail::MutexHeld g(internLock);
        codeText = interned->insert(message).first->c_str();
    }
    XError e(codeText, 0);
    +e;
    return 0;
}

}  // namespace

unsigned char OVLockFileExclusive(fileRec_t** fileHdl) { return LockFile(fileHdl, false); }

unsigned char OVLockFileShared(fileRec_t** fileHdl) { return LockFile(fileHdl, true); }

void OVUnlockFile(fileRec_t** fileHdl) {
    const RecordUse use(fileHdl);
    if (uint32_t code = FileOf(fileHdl).Unlock())
        dprintf("Unlock FAILED:\n%s\n%s\n", pf::ErrorText(code), Rec(fileHdl)->name);
}

// ---- sizes -----------------------------------------------------------------------

namespace {
OSVolID VolumeOf(fileRec_t** h) {
    OSVolID v;
    uint16_t id = Rec(h)->volume;
    v.Set(&id);
    return v;
}
int gIOSizeDbgID = 0;
constexpr DebugSubsystem kIOSizeSubsystems[] = {{"DiskRtnsIOSize", &gIOSizeDbgID}};
const DebugSubsystemDeclaration kIOSizeDeclared(kIOSizeSubsystems);
bool IOSizeTrace() { return dbgTestFlag(dbgRegSubSystems(kIOSizeSubsystems), 2) != 0; }
// The number the shared-storage driver knows the file by; -1 without one.
int DriverRef(fileRec_t** h) { return Rec(h)->file ? Rec(h)->file->DriverRef() : -1; }
void Put(int32_t* p, int32_t v) {
    if (p) *p = v;
}
}  // namespace

int32_t OVGetBlockSize(fileRec_t** fileHdl) {
    if (!fileHdl) return 512;
    const RecordUse use(fileHdl);
    if (!IsQuarnFS(VolumeOf(fileHdl))) return 512;
    QuarnInfo_t info;
    GetQuarnInfo(VolumeOf(fileHdl), DriverRef(fileHdl), &info);
    return info.chunkSize;
}

void OVGetEfficientReadSize(fileRec_t** fileHdl, int32_t* min, int32_t* max, int32_t* step) {
    const RecordUse use(fileHdl);
    int32_t lo = 0, hi = 0, st = 0;
    if (IsQuarnFS(VolumeOf(fileHdl))) {
        QuarnInfo_t info;
        GetQuarnInfo(VolumeOf(fileHdl), DriverRef(fileHdl), &info);
        lo = info.efficientRead.min;
        hi = info.efficientRead.max;
        st = info.chunkSize;
    }
    if (IOSizeTrace()) dprintf("OvEfficientRead min= %d, max= %d, step=%d\n", lo, hi, st);
    Put(min, lo);
    Put(max, hi);
    Put(step, st);
}

void OVGetEfficientWriteSize(fileRec_t** fileHdl, int32_t* min, int32_t* max, int32_t* step) {
    const RecordUse use(fileHdl);
    int32_t lo = 0x80000, hi = 0x80000, st = 512;
    if (IsQuarnFS(VolumeOf(fileHdl))) {
        QuarnInfo_t info;
        GetQuarnInfo(VolumeOf(fileHdl), DriverRef(fileHdl), &info);
        lo = hi = info.efficientWrite.max;
        st = info.chunkSize;
    }
    if (IOSizeTrace()) dprintf("OvEfficientWrite min= %d, max= %d, step= %d\n", lo, hi, st);
    Put(min, lo);
    Put(max, hi);
    Put(step, st);
}

// ---- latency ---------------------------------------------------------------------

namespace {
// Makes the table hold id; false, the table as it was, when memory runs out
// (it is marked made only once it holds its first volume).
bool MakeRoomFor(Latency& t, int16_t id) OV_REQUIRES(t.lock) {
    try {
        if (!t.made) {
            t.values.assign(2, 0);
            t.low = t.high = id;
            t.made = true;
        } else if (id < t.low) {
            t.values.insert(t.values.begin(), static_cast<size_t>(t.low - id) * 2, 0);
            t.low = id;
        } else if (id > t.high) {
            t.values.resize(t.values.size() + static_cast<size_t>(id - t.high) * 2, 0);
            t.high = id;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
}  // namespace

void OvSetAdditionalIOLatency(const OSVolID& volume, unsigned char isWrite, int64_t latency) {
    int16_t id = IdOf(volume);
    Latency& t = TheLatency();
    {
        ovcore::detail::MutexHeld g(t.lock);
        if (MakeRoomFor(t, id)) {
            t.values[static_cast<size_t>(id - t.low) * 2 + (isWrite ? 1 : 0)] = latency;
            return;
        }
    }
    +XError("MEM_OUT_OF_MEMORY", 0);  // raised with the lock given back
}

int64_t OvGetAdditionalIOLatency(const OSVolID& volume, unsigned char isWrite, int32_t /*size*/) {
    int16_t id = IdOf(volume);
    Latency& t = TheLatency();
    ovcore::detail::MutexHeld g(t.lock);
    if (!t.made || id < t.low || id > t.high) return 0;
    return t.values[static_cast<size_t>(id - t.low) * 2 + (isWrite ? 1 : 0)];
}

void SetDiskRtnDbgFlags(uint32_t flags) { gDbgFlags = flags; }
uint32_t GetDiskRtnDbgFlags() { return gDbgFlags; }

// ---- test hooks --------------------------------------------------------------------

void ResetIOLatenciesForTesting() {
    Latency& t = TheLatency();
    ovcore::detail::MutexHeld g(t.lock);
    t.made = false;
    t.low = t.high = 0;
    std::vector<int64_t>().swap(t.values);  // its storage too, as in a fresh process
}

void SetDiskLockRetryForTesting(int32_t attempts, int32_t sleepMs) {
    gLockAttempts = attempts;
    gLockSleepMs = sleepMs;
}
