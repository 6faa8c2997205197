#include "ovcore/stream/AMemStream.h"

#include <climits>
#include <cstring>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/internal/StreamTransfer.h"

using ovcore::detail::MoveBytes;
using ovcore::detail::OffsetInData;
using ovcore::detail::Refuse;
using ovcore::detail::TransferEnd;

namespace {
// Refuses a length or capacity before the stream changes anything.
void CheckSizes(int32_t length, int32_t capacity) {
    if (length < 0 || capacity < 0) +XError("STRM_BAD_POSITION", 0);
    if (length > capacity) +XError("STRM_EOF", 0);
}

}  // namespace

AMemStream* AMemStream::New(Handle handle, int32_t length) {
    return ovcore::NewObject(new AMemStream, [&](AMemStream& stream) {
        stream.IMemStream(handle, length, handle ? OvGetHandleSize(handle) : 0);
    });
}

AMemStream* AMemStream::NewFromPtr(void* ptr, int32_t length, int32_t capacity) {
    return ovcore::NewObject(new AMemStream,
                             [&](AMemStream& stream) { stream.IMemStreamFromPtr(ptr, length, capacity); });
}

void AMemStream::IMemStream(Handle handle, int32_t newLength, int32_t newCapacity) {
    IStream();
    PrivateInitForHandle(handle, newLength, newCapacity);
}

void AMemStream::IMemStreamFromPtr(void* ptr, int32_t newLength, int32_t newCapacity) {
    IStream();
    PrivateInitForPtr(ptr, newLength, newCapacity);
}

void AMemStream::InstallCore(int32_t newLength, int32_t newCapacity) {
    length = newLength;
    capacity = newCapacity;
    disposeMem = 0;
    SetCoreReadFunc(AMemStream::CoreRead);
    SetCoreWriteFunc(AMemStream::CoreWrite);
}

void AMemStream::PrivateInitForHandle(Handle buffer, int32_t newLength, int32_t newCapacity) {
    if (!OV_CHECK(buffer)) {
        // The host let the process go on: an empty stream over no memory,
        // on which every transfer fails before touching data.
        dataPtr = nullptr;
        dataHandle = reinterpret_cast<Handle>(&dataPtr);
        InstallCore(0, 0);
        return;
    }
    CheckSizes(newLength, newCapacity);
    dataPtr = nullptr;
    dataHandle = buffer;
    InstallCore(newLength, newCapacity);
}

void AMemStream::PrivateInitForPtr(void* buffer, int32_t newLength, int32_t newCapacity) {
    if (!OV_CHECK(buffer)) newLength = newCapacity = 0;
    CheckSizes(newLength, newCapacity);
    dataPtr = buffer;
    dataHandle = reinterpret_cast<Handle>(&dataPtr);
    InstallCore(newLength, newCapacity);
}

void* AMemStream::AdoptPtr(void* ptr, int32_t newLength, int32_t newCapacity) {
    void* previous = dataPtr;
    PrivateInitForPtr(ptr, newLength, newCapacity);
    return previous;
}

Handle AMemStream::AdoptHandle(Handle handle, int32_t newLength, int32_t newCapacity) {
    Handle previous = dataHandle;
    PrivateInitForHandle(handle, newLength, newCapacity);
    return previous;
}

Handle AMemStream::GetBuf() { return dataHandle; }
void* AMemStream::GetPtr() { return dataPtr; }
void AMemStream::SetDisposeMem(unsigned char on) { disposeMem = on; }

void AMemStream::DisposeMem() {
    if (IsOverPtr()) {
        if (dataPtr) OvDisposePtr(dataPtr);
        dataPtr = nullptr;
    } else if (dataHandle) {
        OvDisposeHandle(dataHandle);
    }
    dataHandle = nullptr;
    // Nothing is left to transfer into: every later transfer fails cleanly.
    length = capacity = 0;
}

void AMemStream::Dispose() {
    RefuseDisposeInOwnRoutine();  // before the memory goes
    if (disposeMem) DisposeMem();
    AStream::Dispose();
}

AObject* AMemStream::Copy() {
    DoesNotImplement();
    return nullptr;
}

int32_t AMemStream::Size() {
    const int64_t size = int64_t{AStream::Size()} + capacity;
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

int32_t AMemStream::GetLength() { return length; }

void AMemStream::SetLength(int32_t n) {
    if (n < 0) +XError("STRM_BAD_POSITION", 0);
    if (n > capacity) +XError("STRM_EOF", 0);
    length = n;
}

void AMemStream::SetPosition(int32_t newPosition) {
    if (newPosition < 0 || newPosition > length) +XError("STRM_BAD_POSITION", 0);
    AStream::SetPosition(newPosition);
}

void AMemStream::CoreWrite(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<AMemStream*>(stream);
    const int32_t end = TransferEnd(self->position, count);
    if (end > self->capacity) [[unlikely]] {
        const ptrdiff_t own = OffsetInData(buffer, self->dataHandle, self->capacity);
        self->SetLength(end);                            // fixed: "STRM_EOF"; growing: grows
        if (own >= 0) buffer = *self->dataHandle + own;  // the stream's own bytes moved with it
    }
    // Re-fetched after SetLength: growth may have moved the data.
    if (count > 0) MoveBytes(*self->dataHandle + self->position, buffer, count);
    self->position = end;
    if (end > self->length) self->length = end;
}

void AMemStream::CoreRead(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<AMemStream*>(stream);
    const int32_t end = TransferEnd(self->position, count);
    if (end > self->length) [[unlikely]]
        Refuse("STRM_EOF");
    if (count > 0) MoveBytes(buffer, *self->dataHandle + self->position, count);
    self->position = end;
}

// ---- AVariMemStream ---------------------------------------------------------

AVariMemStream* AVariMemStream::New(Handle handle) {
    return NewWithEOF(handle, handle ? OvGetHandleSize(handle) : 0);
}

AVariMemStream* AVariMemStream::NewWithEOF(Handle handle, int32_t length) {
    return ovcore::NewObject(new AVariMemStream, [&](AVariMemStream& stream) {
        stream.IMemStream(handle, length, handle ? OvGetHandleSize(handle) : 0);
    });
}

void AVariMemStream::SetLength(int32_t n) {
    if (n < 0) +XError("STRM_BAD_POSITION", 0);
    if (n > capacity) {
        // Only a handle of the memory layer can grow; over a pointer (or no
        // memory at all) the stream is as full as a fixed one.
        if (IsOverPtr() || !dataHandle) +XError("STRM_EOF", 0);
        // The smallest multiple of twice the capacity that holds n; an empty
        // handle has no multiple to offer and takes exactly n.
        int64_t newCapacity = n;
        if (capacity > 0) {
            const int64_t step = int64_t{capacity} * 2;
            newCapacity = (n + step - 1) / step * step;
        }
        if (newCapacity > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
        OvSetHandleSize(GetBuf(), static_cast<int32_t>(newCapacity));
        // The handle's new bytes are not initialised; reads may reach them.
        std::memset(*GetBuf() + capacity, 0, static_cast<size_t>(newCapacity - capacity));
        capacity = static_cast<int32_t>(newCapacity);
    }
    AMemStream::SetLength(n);
}
