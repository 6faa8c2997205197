/*
 * Obtains a volume's transfer figures from a driver, or makes them up from an emulation value, and
 * checks them before handing them out. A query fills a raw reply of little-endian words, which is
 * printed when the debug flag asks for it and then decoded into the caller's structure. The driver
 * pointer and the emulation value are process-wide atomics. The same driver also takes the
 * transfer limit and tells whether the service is installed.
 */
#include "ovcore/filesys/SharedStorage.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/filesys/internal/SharedStorageService.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace pf = ovcore::platform;

namespace {
// Not owned: nothing here deletes the driver, so it must outlive the calls made through it. Each
// user loads the pointer once into a local, so that the null test and the call see the same
// driver.
std::atomic<SharedStorageDriver*> gDriver{nullptr};
std::atomic<int32_t> gEmulation{0};
constexpr int32_t kMaxEfficient = 0x1000000;

int gQuarnDbgID = 0;
constexpr DebugSubsystem kQuarnSubsystems[] = {{"QuarnIoctl", &gQuarnDbgID}};
const DebugSubsystemDeclaration kQuarnDeclared(kQuarnSubsystems);
int QuarnDbgID() { return dbgRegSubSystems(kQuarnSubsystems); }

// Assembled from the highest byte down, whatever the machine's byte order: the bytes 00 02 00 00
// give 512.
int32_t Word(const unsigned char* reply, int offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | reply[offset + i];
    return static_cast<int32_t>(v);
}
// The unsigned comparison also catches negative values: -1 reads as 0xFFFFFFFF and becomes
// 0x1000000.
int32_t Cap(int32_t v) { return static_cast<uint32_t>(v) > kMaxEfficient ? kMaxEfficient : v; }

void PutWord(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
}  // namespace

void SetSharedStorageDriverForTesting(SharedStorageDriver* driver) { gDriver = driver; }
void QuarnEmulation(int32_t value) { gEmulation = value; }
int32_t QuarnEmulation() { return gEmulation; }

void RegisterQuarnDebugSubsystem() { QuarnDbgID(); }

namespace {
// Fills `reply` with the performance data of `ioRefNum`: made up from the
// emulation value when one is set, else asked of the driver.
void QueryPerfReply(int ioRefNum, unsigned char (&reply)[kQuarnPerfReplySize]) {
    // Zero means no emulation. The made-up reply still passes through the decoder, so the value
    // must be a multiple of the chunk size 0x20000 once capped: 0x40000 is accepted, 0x30000 ends
    // in QUARN_BAD_REPLY.
    if (int32_t v = gEmulation) {
        PutWord(reply + 0, 512);
        // Doubled as unsigned, so a large value wraps instead of overflowing a signed integer.
        PutWord(reply + 8, static_cast<uint32_t>(v) * 2);
        PutWord(reply + 12, 0x20000);
        for (int off = 16; off <= 28; off += 4) PutWord(reply + off, static_cast<uint32_t>(v));
        return;
    }
    // A share (id 1000 and up) can hold an open file too: the same query
    // goes to its handle.
    SharedStorageDriver* driver = gDriver;
    // Having no driver becomes an error code too, so both failures are reported by the one path
    // below.
    uint32_t code = driver ? driver->Control(ioRefNum, QUARN_IOCTL_GET_PERF_DATA_V1, nullptr, 0, reply,
                                             kQuarnPerfReplySize)
                           : pf::kErrorNotSupported;
    if (code != 0) {
        pf::SetLastError(code);
        xraiseWinFileError(static_cast<int>(code),
                           "GetQuarnInfo can't QUARN_IOCTL_GET_PERF_DATA_V1 on ioRefNum");
    }
}

// Shows the words as they came, before any cap.
void PrintPerfReply(const unsigned char* reply) {
    dprintf("QUARN paramters:\n");
    dprintf("blockSize\t\t\t\t\t%d\n", Word(reply, 0));
    dprintf("*chunkSize (eff. blksize)\t%d\n", Word(reply, 12));
    dprintf("efficient.read.min\t\t\t%d\n", Word(reply, 16));
    dprintf("*efficient.read.max\t\t%d\n", Word(reply, 20));
    dprintf("efficientSize.write.min\t%d\n", Word(reply, 24));
    dprintf("*efficientSize.write.max\t%d\n", Word(reply, 28));
    dprintf("limitSize\t\t\t\t\t%d\n", Word(reply, 8));
}

// Decodes the reply; raises QUARN_BAD_REPLY for one that is broken.
QuarnInfo_t DecodePerfReply(const unsigned char* reply) {
    QuarnInfo_t info;
    info.blockSize = Word(reply, 0);
    info.chunkSize = Word(reply, 12);
    // Capped before the divisibility test below, so a capped figure passes only when the chunk
    // size divides 0x1000000.
    info.efficientRead.min = Cap(Word(reply, 16));
    info.efficientRead.max = Cap(Word(reply, 20));
    info.efficientWrite.min = Cap(Word(reply, 24));
    info.efficientWrite.max = Cap(Word(reply, 28));
    // The reply comes from outside the library: a broken one is an error,
    // not a stop.
    bool sound = info.blockSize > 0 && info.chunkSize > 0;
    // The test for a positive chunk size must come first, since the remainder below would
    // otherwise divide by zero. A figure of 0 passes.
    if (sound)
        for (int32_t v : {info.efficientRead.min, info.efficientRead.max, info.efficientWrite.min,
                          info.efficientWrite.max})
            sound = sound && v % info.chunkSize == 0;
    if (!sound) {
        XError e("QUARN_BAD_REPLY", "long blockSize", info.blockSize, "long chunkSize", info.chunkSize, 0);
        +e;
    }
    return info;
}
}  // namespace

void GetQuarnInfo(OSVolID /*volume*/, int ioRefNum, QuarnInfo_t* outInfo) {
    // The error reported is the thread's last one, so the caller must come here straight after the
    // failed open, before another call replaces it.
    if (ioRefNum == -1)
        xraiseWinFileError(static_cast<int>(pf::GetLastError()), "GetQuarnInfo given bad ioRefNum");
    OV_ASSERT(outInfo);
    unsigned char reply[kQuarnPerfReplySize] = {};
    QueryPerfReply(ioRefNum, reply);
    // Printed before decoding, so that a reply the decoder refuses can still be seen.
    if (dbgTestFlag(QuarnDbgID(), 2)) PrintPerfReply(reply);
    *outInfo = DecodePerfReply(reply);
}

void SetQuarnMaxTransfer(int32_t maxBytes) {
    SharedStorageDriver* driver = gDriver;
    if (!driver) return;  // the device cannot be opened
    unsigned char in[16] = {}, out[16] = {};
    // Rounds down to whole KiB: 1,048,576 bytes gives 1024, sent as the words 0x300, 2048 and
    // 1024. A limit of 0 selects 0x330 with both sizes zero.
    uint32_t kib = static_cast<uint32_t>(maxBytes / 1024);
    PutWord(in, maxBytes ? 0x300 : 0x330);
    PutWord(in + 4, kib * 2);
    PutWord(in + 8, kib);
    driver->Control(-1, QUARN_IOCTL_SET_MAX_TRANSFER, in, 16, out, 16);
}

// Asks the driver anew at each call, unlike IsQuarnFSInstalled, which keeps its first answer.
bool SharedStorageServiceRuns() {
    SharedStorageDriver* driver = gDriver;
    return driver && driver->ServiceInstalled();
}

bool IsQuarnFSInstalled(bool verbose) {
    static std::once_flag once;
    static bool installed = false;
    // The notice is host output: written after the once-block, which other
    // threads asking meanwhile wait for.
    static std::atomic<bool> notice{false};
    // The first completed call settles the answer for the life of the process, so a driver set
    // later changes nothing. Only that call's verbose counts.
    std::call_once(once, [verbose] {
        installed = SharedStorageServiceRuns();
        notice = installed && verbose;
    });
    // The exchange lets a single thread take the notice, so it is printed at most once, perhaps by
    // a caller that did not ask for it.
    if (notice.exchange(false)) dprintf("Orun file system is running\n");
    return installed;
}
