// AFileStream: the stream whose bytes live in a disk file opened through the
// disk routines (DiskRtns.h). It adds a sequential buffer (asked for with
// SetSeqBuf, made at the first transfer) that gathers writes and reads
// ahead, an optional trailing window kept before the position when the read
// buffer is refilled, and typed operations that move a value straight
// between the caller and the buffer. Whatever path a value takes, the bytes,
// tags, byte order and trace lines are those of AStream's general path.
//
// A flush that fails keeps the bytes the file did not take: the next flush,
// move (SetPosition, Skip, SetLength, a read) or disposal tries them again
// and raises while they still cannot be written, so no byte a write took is
// lost without an error. A writer that abandons them calls DiscardPending.
//
// Errors: the disk routines' errors pass through unchanged; "DISK_EOF" ("str
// filename", name and extension) at the end of the file while reading
// through the buffer; AStream's own errors.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

struct fileRec_t;

class AFileStream : public AStream {
public:
    /// The id of the debug subsystem "FileStream"; 0 until the first stream.
    static int FileStreamDbgID;

    /// A stream over the open record `file`; closeOnDispose closes it at
    /// disposal; `buffer` (may be null) is a caller's handle used as the
    /// sequential buffer ("pbuflen >0" asserted for an empty one). Raises
    /// "MEM_OUT_OF_MEMORY".
    static AFileStream* New(fileRec_t** file, unsigned char closeOnDispose, char** buffer);
    /// The core routines installed in every file stream.
    static void CoreRead(AStream* stream, void* buffer, int32_t length);
    static void CoreWrite(AStream* stream, void* buffer, int32_t length);

    OV_DECLARE_CLASS(AFileStream, AStream)

    /// Writes the pending bytes (also those in a caller's buffer), frees a
    /// buffer the stream owns, closes the file when asked; the close error
    /// wins over the buffer error. The stream is gone in every case.
    void Dispose() override;

    int32_t GetLength() override;
    /// Flush, then the end of file at length; the position is kept. A
    /// failed flush raises with the length unchanged.
    void SetLength(int32_t length) override;
    /// Outside the read-ahead, Flush first: a failed flush raises with the
    /// position unchanged.
    void SetPosition(int32_t newPosition) override;
    void SetSeqBuf(int32_t size, int32_t mode) override;
    /// Writes the pending bytes, or drops the read-ahead. Raises the disk
    /// errors; after a failed write only the bytes the file did not take
    /// stay pending, so a retry writes each byte once.
    void Flush() override;
    /// While writing: drops the pending bytes unwritten, and the position
    /// goes back by their count (to the end of what the file took).
    /// The read-ahead stays. Raises nothing; writes nothing.
    void DiscardPending() override;

    void WriteBytes(const char* label, const void* buffer, int32_t count) override;
    void WriteBoolean(const char* label, unsigned char value) override;
    void WriteChar(const char* label, char value) override;
    void WriteUChar(const char* label, unsigned char value) override;
    void WriteShort(const char* label, int16_t value) override;
    void WriteUShort(const char* label, uint16_t value) override;
    void WriteLong(const char* label, int32_t value) override;
    void WriteFloat(const char* label, float value) override;
    void WriteDouble(const char* label, double value) override;
    void WriteULong(const char* label, uint32_t value) override;
    void WriteChar4(const char* label, uint32_t value) override;
    void ReadBytes(const char* label, void* buffer, int32_t count) override;
    unsigned char ReadBoolean(const char* label) override;
    char ReadChar(const char* label) override;
    unsigned char ReadUChar(const char* label) override;
    int16_t ReadShort(const char* label) override;
    uint16_t ReadUShort(const char* label) override;
    int32_t ReadLong(const char* label) override;
    float ReadFloat(const char* label) override;
    double ReadDouble(const char* label) override;
    uint32_t ReadULong(const char* label) override;
    uint32_t ReadChar4(const char* label) override;

    virtual fileRec_t** GetFileHdl();
    /// Replaces the record (and the id disposal checks); nothing else changes.
    virtual void ResetFileHdl(fileRec_t** newFile);
    /// At most a quarter of the buffer present now (0 before it exists).
    virtual void SetTrailingBufLen(int32_t count);
    /// Makes the buffer asked for; out of memory the stream goes on without
    /// one. Raises other allocation errors.
    virtual void AllocSeqBuf();

protected:
    friend struct AFileStreamTestPeer;
    AFileStream() = default;
    ~AFileStream() override = default;  // noexcept(false) as AObject's
    void IFileStream(fileRec_t** newFile, unsigned char closeOnDispose, char** buffer);
    void CoreSkip(int32_t count) override;

private:
    // One value of k bytes, the fast way when the buffer can take it.
    void PutPiece(const void* bytes, int32_t k);
    // Writes the pending bytes where they belong, before the position.
    void WritePending();
    // Drops the first `written` pending bytes after a failed write.
    void KeepUnwritten(uint32_t written);
    void GetPiece(void* bytes, int32_t k);
    bool Plain() const { return !inObjectTags && !swapBytes && !traceFunc; }
    void Refill();
    char* Buf() const { return *static_cast<char**>(seqBuf); }

    fileRec_t** file = nullptr;
    // The id of the record `file` named when the stream took it: disposal
    // closes the handle only while it names that record, never a later one.
    uint64_t fileId = 0;
    unsigned char closeOnDispose = 0;
    int32_t trailingLen = 0;
    int32_t bufStart = 0;
    int32_t requestedBufLen = 0;
};

OVCORE_API_END
