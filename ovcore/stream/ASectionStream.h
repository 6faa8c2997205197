// ASectionStream: a window [start, end) of another stream, its parent, shown
// as a stream of its own. Position 0 is the parent's offset `start`; writing
// past the end moves `end` on (the parent grows there, over whatever
// follows). Every transfer and skip first brings the parent to start +
// position, so several sections may share one parent. The section keeps its
// own AStream state (byte swapping, tags, trace): a typed value is swapped
// once, here, and reaches the parent as raw bytes through its Read/Write.
// Disposing of a section stream calls its closing routine, which is how its
// owner learns the section's final length; the parent is neither flushed nor
// disposed of. An owner that goes first detaches its open sections (Detach):
// they then refuse every transfer and close without calling anyone.
//
// A section of a section is one level deeper (GetDepth): each level costs
// every transfer one more pass through a parent, so owners that nest
// sections limit the depth.
//
// Stores no bytes of its own: what it writes is the parent's layout at
// start + position.
//
// Error codes:
//   "STRM_BAD_POSITION" (none)  SetPosition (and so Skip) outside 0..length
//   "SECTSTRM_EOF"      (none)  a read asking for bytes past the end; the
//       bytes up to the end have been delivered and the position is the end
//   "CORE_PTR_IS_NULL" ("str className", "str methodName", "str
//       pointerName" "parent")  a transfer, skip or SetLength of a detached
//       section
// The parent's errors pass through unchanged.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

class ASectionStream : public AStream {
public:
    /// Told when a section stream is disposed of: (context, the section
    /// stream, its data word). It may raise; see the destructor.
    using ClosingRtn = void (*)(void* context, AStream* stream, int32_t data);

    /// A section of parent from start to end (length end - start), at
    /// position 0, one level deeper than parent when that is a section. mode
    /// (1 read, 2 write, 4 new section) is not kept. The parent is not owned.
    /// Raises "MEM_OUT_OF_MEMORY". Writes nothing.
    static ASectionStream* New(uint16_t mode, ClosingRtn closingCallback, void* closingContext,
                               AStream* parent, int32_t start, int32_t end, int32_t data);
    /// Reads up to the section's end through the parent's Read. Raises
    /// "SECTSTRM_EOF" after delivering the bytes up to the end when count
    /// reaches past it; "STRM_BAD_POSITION" for a negative count; the
    /// parent's errors.
    static void CoreRead(AStream* stream, void* buffer, int32_t count);
    /// Writes count bytes through the parent's Write at start + position;
    /// the section grows when they reach past its end. Raises
    /// "STRM_BAD_POSITION" for a negative count, "STRM_EOF" for an end past
    /// 2147483647, the parent's errors.
    static void CoreWrite(AStream* stream, void* buffer, int32_t count);

    // The library never copies a section stream: a copy would call the
    // closing routine twice.
    ASectionStream(const ASectionStream&) = delete;
    ASectionStream& operator=(const ASectionStream&) = delete;

    OV_DECLARE_CLASS(ASectionStream, AStream)

    /// end - start.
    int32_t GetLength() override;
    /// The parent's SetLength(start + length), then end = start + length. On
    /// a section that is not the last in the parent this cuts the parent.
    /// Raises the parent's errors (nothing changed here then).
    void SetLength(int32_t length) override;
    /// The parent's answer; false once detached.
    bool IsRandom() override;
    /// Raises "STRM_BAD_POSITION" outside 0..length (position unchanged);
    /// does not move the parent.
    void SetPosition(int32_t newPosition) override;
    /// Passed to the parent unchanged; nothing once detached.
    void SetSeqBuf(int32_t size, int32_t mode) override;
    void Flush() override;
    /// Passed to the parent, which holds the bytes. When the parent stood at
    /// this section's position, the position goes back as the parent's did
    /// (not below 0); growth of the end by bytes the parent gave up is taken
    /// back (not below the end before that growth), so the length is what
    /// the medium holds. Nothing once detached. Raises nothing; writes nothing.
    void DiscardPending() override;

    /// The owner has gone: forgets the closing routine and the parent. Every
    /// later transfer, skip and SetLength raises "CORE_PTR_IS_NULL"; the
    /// position and length stay readable. Raises nothing; writes nothing.
    void Detach();

    /// AObject's; nothing while the closing routine runs: the section is
    /// going already (a routine that disposes of it again changes nothing).
    void Dispose() override;
    /// Null once detached.
    AStream* GetParent() const { return parent; }
    int32_t GetStart() const { return start; }
    /// 1 over a stream that is no section stream, else one more than the
    /// parent's depth (as it was when this section was made).
    int32_t GetDepth() const { return depth; }

protected:
    ASectionStream() = default;
    /// Calls the closing routine when one is set. Its error passes on, except
    /// while another error unwinds: it is then written to the raise log.
    ~ASectionStream() noexcept(false) override;

    void ISectionStream(uint16_t mode, ClosingRtn closingCallback, void* closingContext, AStream* parent,
                        int32_t start, int32_t end, int32_t data);

    /// "STRM_BAD_POSITION" when position + count lies outside 0..length
    /// (nothing moved); else brings the parent into line, skips count bytes
    /// there, then SetPosition(position + count).
    void CoreSkip(int32_t count) override;
    virtual int32_t GetData();
    virtual void SetData(int32_t value);

    ClosingRtn closingCallback = nullptr;
    void* closingContext = nullptr;
    AStream* parent = nullptr;
    int32_t start = 0;
    int32_t end = 0;
    int32_t data = 0;

private:
    // Moves the parent to start + position unless it stands there already.
    // Raises "CORE_PTR_IS_NULL" once detached.
    void AlignParent(const char* method);
    // Raises "CORE_PTR_IS_NULL" once detached.
    void RequireParent(const char* method) const;

    int32_t depth = 1;
    // The end before writes grew it, while bytes of that growth may still be
    // pending in the parent (-1: none since the last Flush or SetLength).
    int32_t grownFrom = -1;
    bool closing = false;  // the destructor is calling the closing routine
};

OVCORE_API_END
