/*
 * Presents a byte range of a parent stream as a stream with its own positions. The inherited Read
 * and Write call the core routines installed here; these line the parent up, pass the bytes
 * through it, and then let AStream's core routines advance the section's own position. Position
 * and end therefore change only after the parent's call has returned, so a parent that raises
 * leaves both as they were. The parent holds the bytes and may buffer them, so growth is
 * remembered in grownFrom until a Flush, and DiscardPending can take it back. Destruction reports
 * to the owner through the closing routine.
 */
#include "ovcore/stream/ASectionStream.h"

#include <algorithm>
#include <exception>

#include "ovcore/base/HostCall.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/internal/StreamTransfer.h"

ASectionStream* ASectionStream::New(uint16_t mode, ClosingRtn closingCallback, void* closingContext,
                                    AStream* parent, int32_t start, int32_t end, int32_t data) {
    return ovcore::NewObject(new ASectionStream, [&](ASectionStream& s) {
        s.ISectionStream(mode, closingCallback, closingContext, parent, start, end, data);
    });
}

void ASectionStream::ISectionStream(uint16_t, ClosingRtn callback, void* context, AStream* parentStream,
                                    int32_t startOffset, int32_t endOffset, int32_t dataWord) {
    IStream();
    // Must follow IStream, which installs AStream's own core routines; set earlier, these two
    // would be overwritten and transfers would move the position without moving bytes.
    SetCoreReadFunc(ASectionStream::CoreRead);
    SetCoreWriteFunc(ASectionStream::CoreWrite);
    closingCallback = callback;
    closingContext = context;
    parent = parentStream;
    const auto* outer = dynamic_cast<const ASectionStream*>(parentStream);
    depth = outer ? outer->depth + 1 : 1;
    start = startOffset;
    end = endOffset;
    data = dataWord;
}

ASectionStream::~ASectionStream() noexcept(false) {
    const ClosingRtn callback = closingCallback;
    closingCallback = nullptr;
    if (!callback) return;
    // From here Dispose does nothing, so a closing routine that disposes of this stream does not
    // start a second destruction.
    closing = true;
    // Raising here while another error unwinds would end the process.
    if (std::uncaught_exceptions() == 0) {
        ovcore::CallHost(callback, closingContext, this, data);
        return;
    }
    ovcore::detail::RunSuppressed([&] { ovcore::CallHost(callback, closingContext, this, data); });
}

void ASectionStream::Dispose() {
    if (!closing) AStream::Dispose();
}

void ASectionStream::Detach() {
    closingCallback = nullptr;
    closingContext = nullptr;
    parent = nullptr;
}

void ASectionStream::RequireParent(const char* method) const {
    if (!parent)
        +XError("CORE_PTR_IS_NULL", "str className", "ASectionStream", "str methodName", method,
                "str pointerName", "parent", 0);
}

void ASectionStream::AlignParent(const char* method) {
    RequireParent(method);
    // Summed in 64 bits and then narrowed: start 100 and position 20 put the parent at 120.
    const int32_t wanted = static_cast<int32_t>(int64_t{start} + position);
    if (parent->GetPosition() != wanted) parent->SetPosition(wanted);
}

void ASectionStream::CoreRead(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<ASectionStream*>(stream);
    (void)ovcore::detail::TransferEnd(self->position, count);
    self->AlignParent("CoreRead");
    // With length 10, position 8 and count 5, over is 3 and n is 2: two bytes are delivered and
    // the position becomes 10 before the error is raised.
    const int64_t over = int64_t{self->position} + count - self->GetLength();
    const int32_t n = over > 0 ? static_cast<int32_t>(count - over) : count;
    self->parent->Read(buffer, n);
    AStream::CoreRead(stream, buffer, n);
    if (over > 0) ovcore::detail::Refuse("SECTSTRM_EOF");
}

void ASectionStream::CoreWrite(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<ASectionStream*>(stream);
    // Both range checks come before the parent is touched, so a refused count writes nothing.
    const int32_t newPosition = ovcore::detail::TransferEnd(self->position, count);
    (void)ovcore::detail::TransferEnd(self->start, newPosition);  // the parent's offset fits too
    self->AlignParent("CoreWrite");
    // Measured before the transfer but applied after it: length 10, position 8 and count 5 give 3.
    // Zero or less means the write stayed inside the section.
    const int64_t grow = int64_t{newPosition} - self->GetLength();
    self->parent->Write(buffer, count);
    AStream::CoreWrite(stream, buffer, count);
    if (grow <= 0) return;
    // Keeps the end from before the first unflushed growth; later growth must not replace it, or
    // DiscardPending would take back too little.
    if (self->grownFrom < 0) self->grownFrom = self->end;
    self->end = static_cast<int32_t>(self->end + grow);
}

void ASectionStream::CoreSkip(int32_t count) {
    // Refused before the parent moves: a skip never takes the parent outside
    // the section (a growing parent would grow there).
    const int64_t target = int64_t{position} + count;
    if (target < 0 || target > GetLength()) ovcore::detail::Refuse("STRM_BAD_POSITION");
    AlignParent("CoreSkip");
    parent->Skip(count);
    SetPosition(static_cast<int32_t>(target));
}

int32_t ASectionStream::GetLength() { return end - start; }

void ASectionStream::SetLength(int32_t length) {
    RequireParent("SetLength");
    const int32_t newEnd = ovcore::detail::TransferEnd(start, length);
    parent->SetLength(newEnd);
    end = newEnd;
    grownFrom = -1;
}

bool ASectionStream::IsRandom() { return parent && parent->IsRandom(); }

void ASectionStream::SetPosition(int32_t newPosition) {
    if (newPosition < 0 || newPosition > GetLength()) ovcore::detail::Refuse("STRM_BAD_POSITION");
    AStream::SetPosition(newPosition);
}

void ASectionStream::SetSeqBuf(int32_t size, int32_t mode) {
    if (parent) parent->SetSeqBuf(size, mode);
}

void ASectionStream::Flush() {
    if (!parent) return;
    parent->Flush();
    // Reached only when the parent's Flush returns; if it raises, the growth still counts as
    // pending.
    grownFrom = -1;  // every byte written through here has reached the medium
}

void ASectionStream::DiscardPending() {
    if (!parent) return;
    // Read before and after without raising: a parent that cannot tell its
    // position still gives its bytes up, and this section stays as it is.
    int32_t before = -1;
    (void)ovcore::detail::RunSuppressed([&] { before = parent->GetPosition(); }, nullptr);
    parent->DiscardPending();
    int32_t after = before;
    (void)ovcore::detail::RunSuppressed([&] { after = parent->GetPosition(); }, nullptr);
    // An unknown position, or one that did not go back, gives no measure of what was lost, so
    // position, end and grownFrom stay.
    if (before < 0 || after >= before) return;
    // Say start is 100, and a write moved end from 150 to 180 with the parent at 180. If the
    // parent falls back to 160, kept is 60, so position becomes 60 and end 160. If it falls back
    // to 140, position becomes 40 but end stops at 150, the end before the growth.
    const int64_t kept =
        std::max<int64_t>(0, int64_t{after} - start);  // section offset the medium's bytes end at
    if (before == int64_t{start} + position)
        position = static_cast<int32_t>(std::min<int64_t>(position, kept));
    // Growth whose bytes never reached the medium is taken back: an owner
    // closing the section learns the length the medium holds.
    if (grownFrom >= 0 && before > grownFrom && end - start > kept)
        end = static_cast<int32_t>(start + std::max<int64_t>(grownFrom - start, kept));
    grownFrom = -1;
    position = std::min(position, end - start);
}
int32_t ASectionStream::GetData() { return data; }
void ASectionStream::SetData(int32_t value) { data = value; }
