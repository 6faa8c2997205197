/*
 * Places a buffer between two pattern bands in a single block and reports writes that changed a
 * band. ResizeGuardedBuffer makes the block through the virtual allocator, sets the pointers and
 * marks the bands; the checks compare the bands with one shared pattern; ReleaseGuardedBuffer does
 * a last check before giving the block back. The bands are marked lazily: iGuardbandsInited
 * records whether they hold the pattern, and a check writes them first when they do not.
 */
#include "ovcore/membuf/GuardedBuffer.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <new>

#include "ovcore/membuf/internal/MembufErrors.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace od = ovcore::detail;

// Read again at each check, so a change also affects buffers that already exist.
unsigned char GuardedBuffer::sCheckGuardbands_DebugFlag = 0;

namespace {

// Length of the shared pattern and upper limit of a band, so copying or comparing a band never
// reads past the pattern.
constexpr int32_t kMaxBand = 256;
// Differs from both pattern bytes, so a band that is filled but not yet marked would compare as
// damaged; iGuardbandsInited prevents that comparison.
constexpr unsigned char kFillBand = 0x77;

unsigned char sGuardbandPattern[kMaxBand];
std::atomic<bool> sGuardbandPatternInited{false};

const char* Flag(bool on) { return on ? "TRUE" : "FALSE"; }

}  // namespace

// The flag is stored after the bytes with release order, so a thread that reads it as true with
// acquire order sees the whole pattern.
void GuardedBuffer::InitGuardbandPattern() {
    if (sGuardbandPatternInited.load(std::memory_order_acquire)) return;
    for (int i = 0; i < kMaxBand; ++i) sGuardbandPattern[i] = (i % 2 == 0) ? 0xFF : 0x00;
    sGuardbandPatternInited.store(true, std::memory_order_release);  // the same bytes from any thread
}

GuardedBuffer::GuardedBuffer() = default;

// During this constructor the virtual calls reach this class's own allocator, so the block comes
// from the heap even for a subclass object. A subclass with other storage must start empty and
// resize once it is constructed.
GuardedBuffer::GuardedBuffer(int32_t bufferLen, unsigned char alwaysCheckGuardbands, unsigned char fillBuffer,
                             int32_t guardbandSize, int32_t extraBytes) {
    ResizeGuardedBuffer(bufferLen, alwaysCheckGuardbands, fillBuffer, guardbandSize, extraBytes);
}

// NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
GuardedBuffer::~GuardedBuffer() noexcept(false) {
    XError failure;
    // Any error is held in failure until the try block is over, so damaged bands and a raising
    // release leave through the same call. A code of 0 means there is nothing to report.
    try {
        if (!ReleaseGuardedBuffer()) failure = od::ConsistencyError("GuardedBuffer", "~GuardedBuffer", -1);
    } catch (...) {
        failure = OvCurrentExceptionAsXError();  // raised below, or logged while another error unwinds
    }
    if (failure.GetCode()) od::RaiseFromDestructor(failure);
}

void* GuardedBuffer::ResizeGuardedBuffer(int32_t bufferLen, unsigned char alwaysCheckGuardbands,
                                         unsigned char fillBuffer, int32_t guardbandSize,
                                         int32_t extraBytes) {
    if (bufferLen < 1) od::RaiseInvalidValue("GuardedBuffer", "GuardedBuffer", "bufferLen", bufferLen);
    if (guardbandSize < 1 || guardbandSize > kMaxBand)
        od::RaiseOutOfRange("GuardedBuffer", "GuardedBuffer", "guardbandSize", guardbandSize, 1, kMaxBand);
    // Summed in 64 bits so that large arguments cannot wrap before the limit test. For bufferLen
    // 100, bands of 16 and 8 extra bytes, total is 140: lower band at offset 0, buffer at 16,
    // upper band at 116, extra bytes from 132 to 139.
    const int64_t total = int64_t{bufferLen} + 2 * int64_t{guardbandSize} + int64_t{extraBytes};
    if (extraBytes < 0 || total > INT32_MAX)
        od::RaiseOutOfRange("GuardedBuffer", "GuardedBuffer", "extraBytes", extraBytes, 0,
                            static_cast<int32_t>(INT32_MAX - bufferLen - 2 * guardbandSize));
    InitGuardbandPattern();
    // Follows the argument checks, so rejected arguments leave the current block in place. It must
    // precede the allocation, since a subclass with a single region refuses to hand it out twice.
    // Damage found in the old block is printed but does not stop the resize.
    ReleaseGuardedBuffer();

    auto* block = static_cast<unsigned char*>(AllocateBufferBytes(static_cast<uint32_t>(total)));
    iLowerGuardband = block;
    iBuffer = block + guardbandSize;
    iUpperGuardband = iBuffer + bufferLen;
    iBufferSizeInBytes = bufferLen;
    iAllocSizeInBytes = static_cast<int32_t>(total);
    iAlwaysCheckGuardbands = alwaysCheckGuardbands;
    iGuardbandsInited = false;
    iGuardbandSizeInBytes = guardbandSize;
    iExtraBytes = extraBytes;

    // The fields are already set here, so the release in the second function can find the block.
    OvCatchGuard(
        [&] {
            if (fillBuffer) {
                std::memset(iLowerGuardband, kFillBand, static_cast<size_t>(guardbandSize));
                std::memset(iBuffer, 0x00, static_cast<size_t>(bufferLen));
                std::memset(iUpperGuardband, kFillBand,
                            static_cast<size_t>(guardbandSize) + static_cast<size_t>(extraBytes));
            }
            if (Checking()) SetupGuardbands(false);
        },
        [&] { ReleaseGuardedBuffer(); });
    return iBuffer;
}

// The early return keeps an empty buffer away from the fatal test in AreGuardbandsIntact. Bands
// are checked and printed while the block still exists, and the fields are cleared only after
// DeallocateBufferBytes returns, so if that raises the buffer still holds its block.
bool GuardedBuffer::ReleaseGuardedBuffer() {
    if (!iLowerGuardband) return true;
    const bool intact = AreGuardbandsIntact();
    if (!intact) DumpStateToConsole();
    DeallocateBufferBytes(iLowerGuardband);
    iLowerGuardband = iBuffer = iUpperGuardband = nullptr;
    iBufferSizeInBytes = iAllocSizeInBytes = 0;
    iGuardbandsInited = iAlwaysCheckGuardbands = 0;
    return intact;
}

bool GuardedBuffer::BandsIntact(bool lower, bool upper) {
    if (!Checking()) return true;
    // Reached when checking was switched on after the block was made, or after a size change made
    // with checking off. The bands are written now, so this check passes and only later writes are
    // detected.
    if (!iGuardbandsInited) SetupGuardbands(false);
    const bool lowerIntact = !lower || VerifyGuardbandIntact(iLowerGuardband);
    const bool upperIntact = !upper || VerifyGuardbandIntact(iUpperGuardband);
    return lowerIntact && upperIntact;
}

bool GuardedBuffer::AreGuardbandsIntact() {
    // The two pointers are equal only when both are null: in a live block the upper band starts at
    // least two bytes above the lower one.
    if (iLowerGuardband == iUpperGuardband &&
        __FtlAbortm("GuardedBuffer::AreGuardbandsIntact() this object has been deleted !!!", __FILE__,
                    __LINE__))
        std::abort();
    if (iLowerGuardband == iUpperGuardband) return false;  // the fatal routine let the program go on
    return BandsIntact(true, true);
}

// Has no test for a released buffer, unlike AreGuardbandsIntact: with no block it answers true
// while checking is off and raises while it is on.
bool GuardedBuffer::IsLowerGuardbandIntact() { return BandsIntact(true, false); }

bool GuardedBuffer::IsUpperGuardbandIntact() { return BandsIntact(false, true); }

void GuardedBuffer::SetEffectiveBufferSize(int32_t size) {
    // The buffer length given at creation, recovered from the block size: 140 - 32 - 8 = 100. A
    // buffer shrunk to 60 can therefore grow back to 100. With no block the result is zero or
    // less, so every size raises.
    const int32_t most = iAllocSizeInBytes - 2 * iGuardbandSizeInBytes - iExtraBytes;
    if (size < 1 || size > most)
        od::RaiseOutOfRange("GuardedBuffer", "SetEffectiveBufferSize", "effectiveBufferSize", size, 1, most);
    if (size == iBufferSizeInBytes) return;
    iBufferSizeInBytes = size;
    iUpperGuardband = iBuffer + size;
    // The upper band has moved over bytes that do not hold the pattern. With checking off, the
    // cleared flag makes the next check write the bands before comparing.
    iGuardbandsInited = false;
    if (Checking()) SetupGuardbands(true);
}

void GuardedBuffer::SetupGuardbands(unsigned char force) {
    if (iGuardbandsInited && !force) return;
    MakeGuardband(iLowerGuardband);
    MakeGuardband(iUpperGuardband);
    iGuardbandsInited = true;
}

// Copies the start of the pattern, so a band of 3 bytes becomes FF 00 FF. The consistency number 1
// marks a failure here, and 2 one in VerifyGuardbandIntact.
void GuardedBuffer::MakeGuardband(unsigned char* location) {
    if (!sGuardbandPatternInited.load(std::memory_order_acquire))
        od::RaiseConsistency("GuardedBuffer", "MakeGuardband", 1);
    if (!location) od::RaisePtrIsNull("GuardedBuffer", "MakeGuardband", "location");
    std::memcpy(location, sGuardbandPattern, static_cast<size_t>(iGuardbandSizeInBytes));
}

bool GuardedBuffer::VerifyGuardbandIntact(const unsigned char* location) {
    if (!sGuardbandPatternInited.load(std::memory_order_acquire))
        od::RaiseConsistency("GuardedBuffer", "VerifyGuardband", 2);
    if (!location) od::RaisePtrIsNull("GuardedBuffer", "VerifyGuardband", "location");
    return std::memcmp(location, sGuardbandPattern, static_cast<size_t>(iGuardbandSizeInBytes)) == 0;
}

void* GuardedBuffer::AllocateBufferBytes(uint32_t count) {
    try {
        return ::operator new(count);
    } catch (const std::bad_alloc&) {
        +XError("MEM_OUT_OF_MEMORY", 0);
        throw;
    }
}

void GuardedBuffer::DeallocateBufferBytes(void* block) { ::operator delete(block); }

void GuardedBuffer::DumpStateToConsole() {
    dprintf("\n GuardedBuffer State \n");
    dprintf("\n iLowerGuardband\t\t %lX",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(iLowerGuardband)));
    dprintf("\n iBuffer\t\t %lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(iBuffer)));
    dprintf("\n iUpperGuardband\t\t %lX",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(iUpperGuardband)));
    dprintf("\n iBufferSizeInBytes\t\t %d", iBufferSizeInBytes);
    dprintf("\n iAllocSizeInBytes\t\t %d", iAllocSizeInBytes);
    dprintf("\n iGuardbandsInited\t\t %s", Flag(iGuardbandsInited));
    dprintf("\n iAlwaysCheckGuardbands\t\t %s", Flag(iAlwaysCheckGuardbands));
    dprintf("\n iGuardbandSizeInBytes\t\t %d", iGuardbandSizeInBytes);
}
