#include "ovcore/filesys/AFileStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/filesys/internal/OpenFiles.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/internal/StreamTransfer.h"

int AFileStream::FileStreamDbgID = 0;

using ovcore::detail::MoveBytes;

AFileStream* AFileStream::New(fileRec_t** file, unsigned char closeOnDispose, char** buffer) {
    AFileStream* stream = new AFileStream;
    OvCatchGuard([&] { stream->IFileStream(file, closeOnDispose, buffer); },
                 [&] { stream->AStream::Dispose(); });
    return stream;
}

namespace {
constexpr DebugSubsystem kFileStreamSubsystems[] = {{"FileStream", &AFileStream::FileStreamDbgID}};
const DebugSubsystemDeclaration kFileStreamDeclared(kFileStreamSubsystems);
}  // namespace

void AFileStream::IFileStream(fileRec_t** newFile, unsigned char close, char** buffer) {
    dbgRegSubSystems(kFileStreamSubsystems);
    IStream();
    SetCoreReadFunc(AFileStream::CoreRead);
    SetCoreWriteFunc(AFileStream::CoreWrite);
    file = newFile;
    fileId = OVGetFileRecordId(newFile);
    closeOnDispose = close;
    seqBuf = buffer;
    seqBufLen = seqIndex = seqCount = trailingLen = bufStart = 0;
    seqWriting = 0;
    if (buffer) {
        int32_t pbuflen = OvGetHandleSize(buffer);
        // The assertion text is kept as written.
        // clang-format off
        if (OV_CHECK(pbuflen >0)) seqBufLen = pbuflen;
        // clang-format on
    }
    if (dbgTestFlag(FileStreamDbgID, 2)) SetTraceFunc(dprintf);
}

void AFileStream::Dispose() {
    XError bufferError, closeError;
    try {
        // A caller's buffer that was never resized still holds pending
        // writes: they reach the file; the handle stays the caller's.
        if (requestedBufLen == 0 && seqBuf)
            Flush();
        else
            SetSeqBuf(0, 0);
    } catch (...) {
        bufferError = OvCurrentExceptionAsXError();
    }
    // A flush that failed left the stream's own buffer behind.
    if (requestedBufLen != 0 && seqBuf) {
        OvDisposeHandle(static_cast<Handle>(seqBuf));
        seqBuf = nullptr;
        seqBufLen = seqCount = seqIndex = 0;
    }
    if (closeOnDispose) {
        try {
            // A handle that names another record now (its own was closed
            // and its handle given again) is not this stream's to close; a
            // closed one is still given back, so that its record is freed.
            const uint64_t now = OVGetFileRecordId(file);
            if (now != 0 && now != fileId) {
                ovcore::platform::SetLastError(ovcore::platform::kErrorInvalidHandle);
                xraiseWinFileError(static_cast<int>(ovcore::platform::kErrorInvalidHandle), "");
            }
            OVCloseFile(file);
        } catch (...) {
            closeError = OvCurrentExceptionAsXError();
        }
    }
    AStream::Dispose();
    if (closeError.GetCode()) xraisexerror(closeError);
    if (bufferError.GetCode()) xraisexerror(bufferError);
}

fileRec_t** AFileStream::GetFileHdl() { return file; }
void AFileStream::ResetFileHdl(fileRec_t** newFile) {
    file = newFile;
    fileId = OVGetFileRecordId(newFile);
}

void AFileStream::SetTrailingBufLen(int32_t count) {
    trailingLen = count <= 0 ? 0 : std::min(count, seqBufLen / 4);
}

void AFileStream::AllocSeqBuf() {
    if (requestedBufLen <= 0) return;
    try {
        Handle h = OvNewMaxHandleOrun(requestedBufLen, 0, 0);
        seqBuf = h;
        seqBufLen = OvGetHandleSize(h);
    } catch (const XError& e) {
        if (!e.FindCode("MEM_OUT_OF_MEMORY")) throw;
        // No memory: direct transfers until the next try.
    }
}

int32_t AFileStream::GetLength() {
    int32_t length = OVGetLength(file);
    if (seqBuf && seqWriting && position > length) return position;
    return length;
}

void AFileStream::SetLength(int32_t length) {
    Flush();
    OVTruncateFile(file, length);
    OVSetFPos(file, position, kFromStart);
}

void AFileStream::Flush() {
    if (seqCount > 0) {
        if (seqWriting)
            WritePending();
        else
            OVSetFPos(file, position, kFromStart);
    }
    seqCount = seqIndex = 0;
}

void AFileStream::WritePending() {
    // At the stream's own offset: whatever moved the file's pointer since (a
    // failed truncate, a read that met the end, another stream of a shared
    // record) cannot move the write. Only the bytes the file did not take
    // stay pending, or a retry would write those bytes twice.
    OvCatchGuard([&] { ovcore::detail::WriteFileAt(file, position - seqCount, seqCount, Buf()); },
                 [&] { KeepUnwritten(ovcore::detail::ThreadLastWriteCount()); });
}

void AFileStream::KeepUnwritten(uint32_t written) {
    const int32_t done = static_cast<int32_t>(std::min<uint32_t>(written, static_cast<uint32_t>(seqCount)));
    std::memmove(Buf(), Buf() + done, static_cast<size_t>(seqCount - done));
    seqCount -= done;
    seqIndex = 0;
}

void AFileStream::DiscardPending() {
    if (!seqWriting) return;
    // Back to where the bytes the file took end.
    position -= seqCount;
    seqCount = seqIndex = 0;
}

void AFileStream::SetPosition(int32_t p) {
    if (p == position) return;
    // As every other stream: a file has no negative offset, and the disk
    // routines would stop the process on one.
    if (p < 0) +XError("STRM_BAD_POSITION", 0);
    if (!seqWriting) {
        int64_t at = int64_t{seqIndex} + (int64_t{p} - position);
        if (seqBuf && at >= 0 && at <= seqCount) {
            seqIndex = static_cast<int32_t>(at);
            AStream::SetPosition(p);
            return;
        }
    }
    Flush();
    OVSetFPos(file, p, kFromStart);
    AStream::SetPosition(p);
}

void AFileStream::CoreSkip(int32_t count) {
    // In 64 bits: a skip past the largest position must not wrap to a small one.
    const int64_t to = int64_t{position} + count;
    if (to < 0 || to > INT32_MAX) +XError("STRM_BAD_POSITION", 0);
    SetPosition(static_cast<int32_t>(to));
}

void AFileStream::SetSeqBuf(int32_t size, int32_t /*mode*/) {
    if (!seqBuf) {
        requestedBufLen = size;
        return;
    }
    if (size == requestedBufLen) return;
    Flush();
    Handle h = static_cast<Handle>(seqBuf);
    if (size > 0) {
        OvSetHandleSize(h, size);
        seqBufLen = OvGetHandleSize(h);
        // The window is meaningful only within a quarter of the buffer.
        trailingLen = std::min(trailingLen, seqBufLen / 4);
    } else {
        OvDisposeHandle(h);
        seqBuf = nullptr;
        seqBufLen = 0;
    }
    requestedBufLen = size;
}

void AFileStream::Refill() {
    int32_t length = OVGetLength(file);
    if (position >= length) {
        char name[256];
        OVGetFileName(file, name, sizeof name);
        XError eof("DISK_EOF", "str filename", name, 0);
        +eof;
    }
    int32_t r = std::min(seqBufLen, length - position);
    char* buf = Buf();
    if (trailingLen == 0) {
        ovcore::detail::ReadFileAt(file, position, buf, r);
        seqCount = r;
        seqIndex = 0;
        bufStart = position;
        return;
    }
    // Capped by the buffer in force now: a window set before SetSeqBuf shrank
    // the buffer would otherwise move more bytes than the buffer holds.
    int32_t k = std::min({trailingLen, seqBufLen / 4, position});
    if (bufStart <= position - k && position <= bufStart + seqCount) {
        std::memmove(buf, buf + (position - k - bufStart), static_cast<size_t>(k));
        int32_t want = std::min(r, seqBufLen - k);
        if (want > 0) ovcore::detail::ReadFileAt(file, position, buf + k, want);
        seqCount = k + std::max(want, 0);
    } else {
        int32_t want = std::min(seqBufLen, length - position + k);
        ovcore::detail::ReadFileAt(file, position - k, buf, want);
        seqCount = want;
    }
    seqIndex = k;
    bufStart = position - k;
}

namespace {
// A transfer of n bytes at `position` would move the position past the
// largest 32-bit one: "STRM_BAD_POSITION", before anything moves.
void CheckTransferEnd(int32_t position, int32_t n) {
    if (int64_t{position} + n > INT32_MAX) +XError("STRM_BAD_POSITION", 0);
}
}  // namespace

void AFileStream::CoreRead(AStream* stream, void* destination, int32_t n) {
    auto* s = static_cast<AFileStream*>(stream);
    if (n <= 0) return;
    CheckTransferEnd(s->position, n);
    if (s->seqWriting) {
        s->Flush();
        s->seqWriting = 0;
    }
    if (s->requestedBufLen > 0 && !s->seqBuf) s->AllocSeqBuf();
    if (!s->seqBuf) {
        ovcore::detail::ReadFileAt(s->file, s->position, destination, n);
        s->position += n;
        return;
    }
    auto* out = static_cast<char*>(destination);
    while (n > 0) {
        if (s->seqIndex >= s->seqCount) s->Refill();
        int32_t c = std::min(n, s->seqCount - s->seqIndex);
        std::memcpy(out, s->Buf() + s->seqIndex, static_cast<size_t>(c));
        s->seqIndex += c;
        s->position += c;
        out += c;
        n -= c;
    }
}

void AFileStream::CoreWrite(AStream* stream, void* source, int32_t n) {
    auto* s = static_cast<AFileStream*>(stream);
    if (n <= 0) return;
    CheckTransferEnd(s->position, n);
    if (!s->seqWriting) {
        s->Flush();
        s->seqWriting = 1;
    }
    if (s->requestedBufLen > 0 && !s->seqBuf) s->AllocSeqBuf();
    // The position counts every byte the file or the buffer took, also of
    // a write that fails part way: the next write goes after them.
    if (!s->seqBuf) {
        OvCatchGuard([&] { ovcore::detail::WriteFileAt(s->file, s->position, n, source); },
                     [&] {
                         s->position += static_cast<int32_t>(
                             std::min<uint32_t>(ovcore::detail::ThreadLastWriteCount(), n));
                     });
        s->position += n;
        return;
    }
    // Bytes that this write would not fit after go first: when their flush
    // fails, the write has taken nothing.
    if (s->seqCount > 0 && n > s->seqBufLen - s->seqCount) s->Flush();
    const auto* in = static_cast<const char*>(source);
    int32_t left = n;
    while (left > 0) {
        int32_t c = std::min(left, s->seqBufLen - s->seqCount);
        std::memcpy(s->Buf() + s->seqCount, in, static_cast<size_t>(c));
        s->seqCount += c;
        s->position += c;
        in += c;
        left -= c;
        if (s->seqCount == s->seqBufLen) s->Flush();
    }
}

// ---- typed operations ----------------------------------------------------------
// Without tags, swapping or tracing a value is its bytes alone: it goes
// straight between the caller and the buffer. Otherwise the general path
// writes the same bytes, tags and trace lines through CoreRead/CoreWrite.

void AFileStream::PutPiece(const void* bytes, int32_t k) {
    if (k <= 0) return;
    CheckTransferEnd(position, k);
    if (seqBuf && seqWriting && seqBufLen - seqCount > k) {
        MoveBytes(Buf() + seqCount, bytes, k);
        seqCount += k;
        position += k;
    } else {
        CoreWrite(this, const_cast<void*>(bytes), k);  // NOLINT: CoreWrite only reads it
    }
}

void AFileStream::GetPiece(void* bytes, int32_t k) {
    if (k <= 0) return;
    if (seqBuf && !seqWriting && seqCount - seqIndex >= k) {
        MoveBytes(bytes, Buf() + seqIndex, k);
        seqIndex += k;
        position += k;
    } else {
        CoreRead(this, bytes, k);
    }
}

#define OV_FILESTREAM_WRITE(Name, Type)                       \
    void AFileStream::Name(const char* label, Type value) {   \
        if (!Plain()) return AStream::Name(label, value);     \
        PutPiece(&value, static_cast<int32_t>(sizeof value)); \
    }
#define OV_FILESTREAM_READ(Name, Type)                        \
    Type AFileStream::Name(const char* label) {               \
        if (!Plain()) return AStream::Name(label);            \
        Type value;                                           \
        GetPiece(&value, static_cast<int32_t>(sizeof value)); \
        return value;                                         \
    }

OV_FILESTREAM_WRITE(WriteChar, char)
OV_FILESTREAM_WRITE(WriteUChar, unsigned char)
OV_FILESTREAM_WRITE(WriteShort, int16_t)
OV_FILESTREAM_WRITE(WriteUShort, uint16_t)
OV_FILESTREAM_WRITE(WriteLong, int32_t)
OV_FILESTREAM_WRITE(WriteFloat, float)
OV_FILESTREAM_WRITE(WriteDouble, double)
OV_FILESTREAM_WRITE(WriteULong, uint32_t)
OV_FILESTREAM_WRITE(WriteChar4, uint32_t)
OV_FILESTREAM_READ(ReadChar, char)
OV_FILESTREAM_READ(ReadUChar, unsigned char)
OV_FILESTREAM_READ(ReadShort, int16_t)
OV_FILESTREAM_READ(ReadUShort, uint16_t)
OV_FILESTREAM_READ(ReadLong, int32_t)
OV_FILESTREAM_READ(ReadFloat, float)
OV_FILESTREAM_READ(ReadDouble, double)
OV_FILESTREAM_READ(ReadULong, uint32_t)
OV_FILESTREAM_READ(ReadChar4, uint32_t)

void AFileStream::WriteBoolean(const char* label, unsigned char value) {
    if (!Plain()) return AStream::WriteBoolean(label, value);
    unsigned char stored = value ? 1 : 0;
    PutPiece(&stored, 1);
}

unsigned char AFileStream::ReadBoolean(const char* label) {
    if (!Plain()) return AStream::ReadBoolean(label);
    unsigned char value = 0;
    GetPiece(&value, 1);
    return value ? 1 : 0;
}

void AFileStream::WriteBytes(const char* label, const void* buffer, int32_t count) {
    if (!Plain()) return AStream::WriteBytes(label, buffer, count);
    PutPiece(buffer, count);
}

void AFileStream::ReadBytes(const char* label, void* buffer, int32_t count) {
    if (!Plain()) return AStream::ReadBytes(label, buffer, count);
    GetPiece(buffer, count);
}

int32_t AFileStreamTestPeer::SeqCount(const AFileStream& stream) { return stream.seqCount; }
int32_t AFileStreamTestPeer::TrailingLen(const AFileStream& stream) { return stream.trailingLen; }
