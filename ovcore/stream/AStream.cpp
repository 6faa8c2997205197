// AStream: construction, raw transfers, positions, byte order, typed values
// and the trace. Tags, marks, skipping and patches are in AStreamTags.cpp.
#include "ovcore/stream/AStream.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "ovcore/math/Rational.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/ABlockMemStream.h"
#include "ovcore/stream/ACrcStream.h"
#include "ovcore/stream/ADynamicMemStream.h"
#include "ovcore/stream/BufferStream.h"
#include "ovcore/stream/internal/SwappedTransfer.h"

// The typed writers copy a value's memory as it lies, so this check turns a build for a big-endian
// host into a compile error instead of a different stream layout.
static_assert(std::endian::native == std::endian::little,
              "values are copied in host order and must come out least significant byte first");

namespace {

constexpr int32_t kMaxStringLength = 0x7FFF;  // the 16-bit length is read as signed
// Marks a null string, which stays distinct from an empty one stored with length 0. It lies above
// kMaxStringLength, so it cannot collide with a real length.
constexpr uint16_t kNullStringLength = 0xFFFF;

// Object pointers have no default encoding, so using them before SetPtrFuncW or SetPtrFuncR is
// fatal. The class routines below have harmless defaults instead: writing does nothing and reading
// gives 0.
void DefaultPtrWrite(void*, AStream*, const char*, APortable*) { OV_FATAL("Ptr callback not installed"); }
APortable* DefaultPtrRead(void*, AStream*, const char*) {
    OV_FATAL("Ptr callback not installed");
    return nullptr;
}
void DefaultClassWrite(void*, AStream*, int32_t, char) {}
char DefaultClassRead(void*, AStream*, int32_t) { return 0; }

// The trace formats print labels with %s, which must not be handed a null pointer.
const char* LabelText(const char* label) { return label ? label : ""; }

// Positions wrap like the 32-bit originals instead of overflowing.
int32_t AddWrapped(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The bytes of a counted field (tag, count or length, body) gathered for one
// core call, so that a stream that cannot take the body keeps no header
// either. A body past the part on the stack takes a block of its own.
class GatheredField {
public:
    // Raises "STRM_EOF" past 2147483647 bytes (beyond any stream) and what
    // OvNewPtr raises, before anything is written.
    explicit GatheredField(int64_t total) {
        // Checked before the narrowing cast below, which would otherwise turn an oversized total
        // into a wrong block size.
        if (total > INT32_MAX) +XError("STRM_EOF", 0);
        if (total > static_cast<int64_t>(sizeof local_))
            block_ = static_cast<unsigned char*>(OvNewPtr(static_cast<int32_t>(total)));
    }
    ~GatheredField() { OvDisposePtr(block_); }
    GatheredField(const GatheredField&) = delete;
    GatheredField& operator=(const GatheredField&) = delete;

    // Appends without a bounds check: the total given to the constructor must cover everything
    // put. A count of 0 skips the copy, so a null pointer is allowed then, as for the body of a
    // null string.
    void Put(const void* bytes, int32_t count) {
        if (count > 0) std::memcpy(Data() + size_, bytes, static_cast<size_t>(count));
        size_ += count;
    }
    void PutSwapped(const void* bytes, int32_t count, bool swap) {
        // Taken before Put moves size_ on, so that the reversal covers just the bytes of this
        // value and not a tag in front of it.
        unsigned char* at = Data() + size_;
        Put(bytes, count);
        if (swap) std::reverse(at, at + count);
    }
    // Chosen at each call, since the field lives either on the stack or in the block, not in both.
    // A total of 256 still fits on the stack; 257 takes a block.
    unsigned char* Data() { return block_ ? block_ : local_; }
    int32_t Size() const { return size_; }

private:
    unsigned char local_[256];
    unsigned char* block_ = nullptr;
    int32_t size_ = 0;
};

// The halves are cut to 32 bits first and then widened to the type %lX expects, which may be 64
// bits wide. 0x0000000100000002 gives 1 here and 2 from Low.
unsigned long High(uint64_t v) { return static_cast<unsigned long>(static_cast<uint32_t>(v >> 32)); }
unsigned long Low(uint64_t v) { return static_cast<unsigned long>(static_cast<uint32_t>(v)); }

}  // namespace

// ---- construction ----------------------------------------------------------

AStream* AStream::New() {
    // The set-up runs after the constructor has finished, which IStream needs because it asks for
    // the object's dynamic type.
    return ovcore::NewObject(new AStream, [&](AStream& stream) { stream.IStream(); });
}

// Sets each field to its starting value. A subclass calls this first and then installs its own
// core routines, since those set here are the null stream's, which move the position and no bytes.
void AStream::IStream() {
    IObject();
    ptrWriteFunc = DefaultPtrWrite;
    ptrWriteCtx = nullptr;
    ptrReadFunc = DefaultPtrRead;
    ptrReadCtx = nullptr;
    classWriteFunc = DefaultClassWrite;
    classWriteCtx = nullptr;
    classReadFunc = DefaultClassRead;
    classReadCtx = nullptr;
    seqBuf = nullptr;
    seqBufLen = seqIndex = seqCount = 0;
    position = 0;
    seqWriting = 0;
    inlineAllowed = 1;
    inObjectTags = 0;
    hasMinorVersion = 1;
    useTags = 0;
    pendingTag = 0;
    swapBytes = 0;
    traceFunc = nullptr;
    traceIndent = 0;
    // Only the exact classes: a subclass may override any typed operation.
    const std::type_info& type = typeid(*this);
    // 2 for the memory streams, whose fields the plain path reaches; 1 for the null stream.
    ownTyped.on = type == typeid(AMemStream) || type == typeid(AVariMemStream) ? 2
                  : type == typeid(AStream)                                    ? 1
                                                                               : 0;
    // Cleared by hand, then recomputed by the two setters below. It stays 0 here even for the
    // memory streams, because RefreshDirect wants AMemStream's core routines in both places; it
    // can turn on once those have been set.
    ownTyped.plainMemory = 0;
    SetCoreReadFunc(CoreRead);
    SetCoreWriteFunc(CoreWrite);
    for (Patch& patch : patches) patch = Patch{};
    patchCount = 0;
}

void AStream::Close() { Dispose(); }

// Returns the head of the calling thread's chain by reference, so that a frame can link itself in
// and out. Each thread has its own head and does not see routines running on another.
const AStream::CallOutFrame*& AStream::CallOutFrame::Top() noexcept {
    static thread_local const CallOutFrame* top = nullptr;
    return top;
}

// Walks from the innermost frame outward, so a stream is found even when its routine has gone on
// to call routines of other streams.
bool AStream::CallOutFrame::Inside(const AStream* stream) noexcept {
    for (const CallOutFrame* f = Top(); f; f = f->outer_)
        if (f->stream_ == stream) return true;
    return false;
}

void AStream::RefuseDisposeInOwnRoutine() const {
    // The routine's caller goes on with the stream when the routine returns.
    if (CallOutFrame::Inside(this))
        +XError("CORE_UNABLE_TO_DO", "str className", ClassName(), "str methodName", "Dispose", 0);
}

// The check comes first: when it raises, the object has not been touched and its running routine
// can go on using it.
void AStream::Dispose() {
    RefuseDisposeInOwnRoutine();
    AObject::Dispose();
}

// ---- callbacks and core routines -------------------------------------------

void AStream::SetPtrFuncW(PtrWriteRtn routine, void* context) {
    ptrWriteFunc = routine;
    ptrWriteCtx = context;
}
void AStream::SetPtrFuncR(PtrReadRtn routine, void* context) {
    ptrReadFunc = routine;
    ptrReadCtx = context;
}
void AStream::SetClassFuncW(ClassWriteRtn routine, void* context) {
    classWriteFunc = routine;
    classWriteCtx = context;
}
void AStream::SetClassFuncR(ClassReadRtn routine, void* context) {
    classReadFunc = routine;
    classReadCtx = context;
}
void AStream::SetCoreReadFunc(CoreIORtn routine) {
    coreReadFunc = routine;
    // Replacing a core routine can end or restore the plain path, so the cached answer is
    // recomputed at once; a stale one would let typed values bypass the new routine.
    RefreshDirect(inObjectTags);
}
void AStream::SetCoreWriteFunc(CoreIORtn routine) {
    coreWriteFunc = routine;
    RefreshDirect(inObjectTags);
}

// Caches whether a typed value can be moved straight to or from memory. One failing condition is
// enough to turn it off: a stream of another class, field tags, a trace, swapping, or a replaced
// core routine. The tag state is a parameter, so the answer follows the value the caller passes
// and not the field.
void AStream::RefreshDirect(unsigned char tagsOn) {
    ownTyped.plainMemory = ownTyped.on == 2 && !tagsOn && !traceFunc && !swapBytes &&
                           coreWriteFunc == AMemStream::CoreWrite && coreReadFunc == AMemStream::CoreRead;
}

// Moves the position and leaves the buffer as it was. Subclass core routines also call this, and
// CoreWrite below, to advance the position after moving the bytes themselves.
void AStream::CoreRead(AStream* stream, void*, int32_t count) {
    stream->position = AddWrapped(stream->position, count);
}
void AStream::CoreWrite(AStream* stream, void*, int32_t count) {
    stream->position = AddWrapped(stream->position, count);
}

// ---- raw transfers and positions -------------------------------------------

void AStream::Write(void* buffer, int32_t count) {
    // Traced before the transfer, so the dump appears even when the core routine raises. Read has
    // to dump afterwards, when the buffer holds the bytes.
    TraceDump("", buffer, count);
    coreWriteFunc(this, buffer, count);
}

void AStream::Read(void* buffer, int32_t count) {
    coreReadFunc(this, buffer, count);
    TraceDump("", buffer, count);
}

void AStream::Skip(int32_t count) { CoreSkip(count); }
// Goes through SetPosition, so a subclass that checks positions there also checks skips. A
// negative count moves back.
void AStream::CoreSkip(int32_t count) { SetPosition(AddWrapped(GetPosition(), count)); }
int32_t AStream::GetPosition() { return position; }

void AStream::SetPosition(int32_t newPosition) {
    if (traceFunc)
        Trace("%*sSetPosition(%ld)\n", static_cast<int>(traceIndent), "", static_cast<long>(newPosition));
    position = newPosition;
}

// The plain stream has no end of its own and reports the largest position an int32_t can hold.
int32_t AStream::GetLength() { return 0x7FFFFFFF; }

int32_t AStream::GetHeldLength() { return GetLength(); }

// Gives 0 for a stream without random access and for a position at or past the end. The 64-bit
// difference matters when the position has wrapped below zero: length 0x7FFFFFFF at position -10
// would overflow 32 bits and is capped at INT32_MAX instead.
int32_t AStream::BytesRemaining() {
    if (!IsRandom()) return 0;
    const int64_t left = int64_t{GetHeldLength()} - GetPosition();
    return left < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
}

void AStream::SetLength(int32_t) {}
bool AStream::IsRandom() { return true; }
void AStream::SetSeqBuf(int32_t, int32_t) {}
void AStream::Flush() {}
void AStream::DiscardPending() {}

// ---- byte order, trace, flags ----------------------------------------------

void AStream::SetSwapBytes(unsigned char on) {
    swapBytes = on;
    // Swapping rules out both the plain path and inline transfers, so both flags are recomputed
    // with the new setting.
    UpdateInlineAllowed(inObjectTags);
}

void AStream::SetTraceFunc(PrintfRtn routine) {
    traceFunc = routine;
    // Must come after traceFunc is stored, since the recomputation reads it. With a trace
    // installed, typed values take the general path, which is where the trace lines are produced.
    RefreshDirect(inObjectTags);
    TestAndSetInlineAllowed();
}
PrintfRtn AStream::GetTraceFunc() { return traceFunc; }
// Returns the indent after the change; a caller undoes its step by passing the negated delta.
int32_t AStream::IndentTrace(int32_t delta) { return traceIndent += delta; }
void AStream::SetInlineAllowed(unsigned char flag) { inlineAllowed = flag; }
unsigned char AStream::GetInlineAllowed() { return inlineAllowed; }

void AStream::TestAndSetInlineAllowed() {
    SetInlineAllowed(!swapBytes && !traceFunc && !inObjectTags ? 1 : 0);
}

// Recomputes both shortcuts. For the classes marked in ownTyped the flag comes from tagsOn
// directly; other classes go through the virtual route, which reads inObjectTags, so that field
// must already hold the new state for them.
void AStream::UpdateInlineAllowed(unsigned char tagsOn) {
    RefreshDirect(tagsOn);
    // The own classes override neither routine: the same store, no calls.
    if (ownTyped.on)
        inlineAllowed = !tagsOn && !swapBytes && !traceFunc ? 1 : 0;
    else
        TestAndSetInlineAllowed();
}

void AStream::RaiseUnexpectedTag(char got, char wanted) {
    +XError("STRM_UNEXPECTED_TAG", "int GotTag", static_cast<int32_t>(got), "int WantedTag",
            static_cast<int32_t>(wanted), 0);
    std::abort();  // not reached: a coded error always raises
}

// Returns the old setting so that a caller can put it back. The value is reduced to 0 or 1, which
// WriteBytes depends on when it adds useTags to a field's size as the tag's byte count.
unsigned char AStream::SetUseTags(unsigned char on) {
    const unsigned char previous = useTags;
    useTags = on ? 1 : 0;
    return previous;
}

unsigned char AStream::SetHasMinorVersion(unsigned char on) {
    const unsigned char previous = hasMinorVersion;
    hasMinorVersion = on ? 1 : 0;
    return previous;
}

bool AStream::IsSpecialType(int32_t) { return false; }
// A subclass whose IsSpecialType answers true has to supply this and ReadSpecialType as well; the
// base versions only report that they were not overridden.
void AStream::WriteSpecialType(int32_t, const char*, void*) { SubclassResponsibility(); }
void AStream::ReadSpecialType(int32_t, const char*, void*) { SubclassResponsibility(); }
void AStream::StartList(void*, const char*, unsigned char) {}
void AStream::EndList(void*, const char*, unsigned char) {}
void AStream::EndElement(void*, const char*, unsigned char) {}

// ---- helpers -----------------------------------------------------------------

bool AStream::WritesWhole() const {
    const CoreIORtn own[] = {AStream::CoreWrite,         AMemStream::CoreWrite,
                             ABlockMemStream::CoreWrite, ADynamicMemStream::CoreWrite,
                             BufferStream::CoreWrite,    ACrcStream::CoreWrite};
    return std::find(std::begin(own), std::end(own), coreWriteFunc) != std::end(own);
}

// Puts the tag where it belongs before the value. Outside tagged objects there is none. If the
// core takes parts separately, PutTag sends it now; otherwise it waits in staged.bytes and leaves
// together with the value in PutStaged. With useTags off, a whole-writing stream stages nothing.
void AStream::StageFieldTag(StagedValue& staged, char tag) {
    if (!inObjectTags) return;
    if (!staged.whole) {
        PutTag(tag);
        return;
    }
    if (!useTags) return;
    TraceTagLine("", "TagMark", tag);
    staged.bytes[staged.size++] = static_cast<unsigned char>(tag);
}

// Appends the value behind any staged tag and sends both in one core call. Only the value is
// reversed: WriteLong of 1 with a tag and swapping on sends 'G' 00 00 00 01, and 'G' 01 00 00 00
// without swapping.
void AStream::PutStaged(StagedValue& staged, const void* bytes, int32_t size) {
    unsigned char* value = staged.bytes + staged.size;
    std::memcpy(value, bytes, static_cast<size_t>(size));
    if (swapBytes && size > 1) std::reverse(value, value + size);
    DirectCoreWrite(staged.bytes, staged.size + size);
}

void AStream::CheckFieldTag(char tag) {
    if (inObjectTags) GetTag(tag);
}

// Supplies the arguments shared by the value formats: a width and an empty string, which together
// print the indent, then type and label. A format passed here must therefore start with %*s and
// two string fields, and the extra values must match the rest of it.
template <class... A>
void AStream::TraceValue(const char* format, const char* type, const char* label, A... values) {
    if (traceFunc) Trace(format, static_cast<int>(traceIndent), "", type, LabelText(label), values...);
}

// Prints the bytes as hex in pairs, 16 to a line. It returns at once without a trace, so callers
// need not test first.
void AStream::TraceDump(const char* label, const void* buffer, int32_t count) {
    if (!traceFunc) return;
    Trace(" %*s%-16s %-16s: ", static_cast<int>(traceIndent), "", "bytes", LabelText(label));
    const auto* b = static_cast<const unsigned char*>(buffer);
    for (int32_t i = 0; i < count; ++i) {
        // A continuation line is indented by 36 to sit under the first byte: one space, 16 for the
        // type, one space, 16 for the label and two for the colon and space. A label longer than
        // 16 characters pushes the first line further right.
        if (i > 0 && i % 16 == 0)
            Trace("\n%*s", static_cast<int>(traceIndent + 36), "");
        else if (i % 2 == 0 && i % 16 != 0)
            Trace(" ");
        Trace("%X%X", static_cast<unsigned>(b[i] >> 4), static_cast<unsigned>(b[i] & 0x0F));
    }
    Trace("\n");
}

// A null text prints NULL without quotes, so it can be told from a string that holds those four
// letters.
void AStream::TraceString(const char* label, const char* text) {
    if (text)
        TraceValue(" %*s%-16s %-16s: \"%s\"\n", "string", label, text);
    else
        TraceValue(" %*s%-16s %-16s: %s\n", "string", label, "NULL");
}

// ---- typed values: the plain path ----------------------------------------------

// The bytes fit a memory stream of the own classes, with no tags, no trace
// and no swapping: moved here; anything else takes the general path below.
template <class T, void (AStream::*General)(const char*, T)>
void AStream::ColdWrite(const char* label, T value) {
    (this->*General)(label, value);
}

// The general reader is a template argument, so each typed read gets its own slow branch and the
// short function in front stays small.
template <class T, T (AStream::*General)(const char*)>
T AStream::ColdRead(const char* label) {
    return (this->*General)(label);
}

// Generates a write and read pair per type. PlainPut and PlainGet return false when the plain path
// does not apply, and the General function then does the whole job. The read's value is left unset
// because it is returned only after PlainGet has filled it.
#define OV_PLAIN_TYPED(Name, Type)                                         \
    void AStream::Write##Name(const char* label, Type value) {             \
        if (!PlainPut(&value, sizeof(Type))) [[unlikely]]                  \
            ColdWrite<Type, &AStream::Write##Name##General>(label, value); \
    }                                                                      \
    Type AStream::Read##Name(const char* label) {                          \
        Type value;                                                        \
        if (!PlainGet(&value, sizeof(Type))) [[unlikely]]                  \
            return ColdRead<Type, &AStream::Read##Name##General>(label);   \
        return value;                                                      \
    }
// Char4 shares uint32_t with ULong but keeps its own functions, because its tag and its trace text
// differ. Booleans, strings, byte runs and rationals are absent: they are normalised or laid out
// specially and have a single path.
OV_PLAIN_TYPED(Char, char)
OV_PLAIN_TYPED(UChar, unsigned char)
OV_PLAIN_TYPED(Short, int16_t)
OV_PLAIN_TYPED(UShort, uint16_t)
OV_PLAIN_TYPED(Long, int32_t)
OV_PLAIN_TYPED(ULong, uint32_t)
OV_PLAIN_TYPED(Char4, uint32_t)
OV_PLAIN_TYPED(Float, float)
OV_PLAIN_TYPED(Double, double)
OV_PLAIN_TYPED(Int64, int64_t)
OV_PLAIN_TYPED(UInt64, uint64_t)
#undef OV_PLAIN_TYPED

// ---- typed writes ------------------------------------------------------------

void AStream::WriteBytes(const char* label, const void* buffer, int32_t count) {
    if (inObjectTags && !WritesWhole()) {
        CoreWriteTag('A');
        TraceValue(" %*s%-16s %-16s: %ld\n", "bytes len", label, static_cast<long>(count));
        TraceDump(label, buffer, count);
        // Starts empty because the tag has already gone out; PutStaged then sends just the count,
        // in the stream's byte order.
        StagedValue staged{false};
        PutStaged(staged, &count, 4);
        coreWriteFunc(this, const_cast<void*>(buffer), count);
        return;
    }
    if (!inObjectTags) {
        TraceDump(label, buffer, count);
        coreWriteFunc(this, const_cast<void*>(buffer), count);
        return;
    }
    // A negative count would reach the core only after the header.
    if (count < 0) +XError("STRM_BAD_POSITION", 0);
    if (useTags) TraceTagLine("", "TagMark", 'A');
    TraceValue(" %*s%-16s %-16s: %ld\n", "bytes len", label, static_cast<long>(count));
    TraceDump(label, buffer, count);
    // With tags in use and 10 bytes of data this is 1 + 4 + 10 = 15. The sum is made in 64 bits so
    // that a count near the 32-bit limit reaches the constructor's check without overflowing.
    GatheredField field(int64_t{useTags} + 4 + count);
    if (useTags) field.Put("A", 1);
    // The count follows the swap setting; the body below is copied as it is, because raw bytes
    // have no byte order the stream knows of.
    field.PutSwapped(&count, 4, swapBytes);
    field.Put(buffer, count);
    coreWriteFunc(this, field.Data(), field.Size());
}

void AStream::WriteBoolean(const char* label, unsigned char value) {
    // Any nonzero value is stored as 1, so equal truth values give equal bytes.
    const unsigned char stored = value ? 1 : 0;
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'B');
    TraceValue(" %*s%-16s %-16s: %s\n", "Boolean", label, stored ? "True" : "False");
    PutStaged(staged, &stored, 1);
}

// The general writers share one order: stage the tag, trace the value, then send. The trace thus
// shows the tag line before its value, and the value line is out before the core can raise. The
// tag letter and size must match the general reader of the same type.
void AStream::WriteCharGeneral(const char* label, char value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'C');
    TraceValue(" %*s%-16s %-16s: %d\n", "char", label, static_cast<int>(value));
    PutStaged(staged, &value, 1);
}

void AStream::WriteUCharGeneral(const char* label, unsigned char value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'D');
    TraceValue(" %*s%-16s %-16s: 0x%02X\n", "uchar", label, static_cast<unsigned>(value));
    PutStaged(staged, &value, 1);
}

void AStream::WriteShortGeneral(const char* label, int16_t value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'E');
    TraceValue(" %*s%-16s %-16s: %hd\n", "short", label, static_cast<int>(value));
    PutStaged(staged, &value, 2);
}

void AStream::WriteUShortGeneral(const char* label, uint16_t value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'F');
    TraceValue(" %*s%-16s %-16s: 0x%04hX\n", "ushort", label, static_cast<unsigned>(value));
    PutStaged(staged, &value, 2);
}

void AStream::WriteLongGeneral(const char* label, int32_t value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'G');
    TraceValue(" %*s%-16s %-16s: %ld\n", "long", label, static_cast<long>(value));
    PutStaged(staged, &value, 4);
}

void AStream::WriteULongGeneral(const char* label, uint32_t value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'H');
    TraceValue(" %*s%-16s %-16s: 0x%08lX\n", "ulong", label, static_cast<unsigned long>(value));
    PutStaged(staged, &value, 4);
}

// The trace shows the most significant byte first, while the stream holds the least significant
// first unless swapped: 0x41424344 traces as 'ABCD' and is written as the bytes D, C, B, A.
void AStream::WriteChar4General(const char* label, uint32_t value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'I');
    TraceValue(" %*s%-16s %-16s: '%c%c%c%c'\n", "ulong", label, static_cast<int>((value >> 24) & 0xFF),
               static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
               static_cast<int>(value & 0xFF));
    PutStaged(staged, &value, 4);
}

void AStream::WriteFloatGeneral(const char* label, float value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'J');
    TraceValue(" %*s%-16s %-16s: %f\n", "float", label, static_cast<double>(value));
    PutStaged(staged, &value, 4);
}

void AStream::WriteDoubleGeneral(const char* label, double value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'K');
    TraceValue(" %*s%-16s %-16s: %lf\n", "double", label, value);
    PutStaged(staged, &value, 8);
}

void AStream::WriteInt64General(const char* label, int64_t value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'M');
    // Traced as two 32-bit halves, high first, so the format does not depend on the width of long.
    TraceValue(" %*s%-16s %-16s: 0x%08lX 0x%08lX\n", "int64", label, High(static_cast<uint64_t>(value)),
               Low(static_cast<uint64_t>(value)));
    PutStaged(staged, &value, 8);
}

void AStream::WriteUInt64General(const char* label, uint64_t value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'N');
    TraceValue(" %*s%-16s %-16s: 0x%08lX 0x%08lX\n", "uint64", label, High(value), Low(value));
    PutStaged(staged, &value, 8);
}

// Uses the shorter form where it fits. 2147483647 goes out as a tagged long with 'G', 2147483648
// as an int64 with 'M', and the tag tells ReadInt64orLong which one follows.
void AStream::WriteInt64orLong(const char* label, int64_t value) {
    if (value >= INT32_MIN && value <= INT32_MAX) {
        WriteLong(label, static_cast<int32_t>(value));
        return;
    }
    // Without field tags the reader always takes the 4-byte form.
    if (!inObjectTags)
        +XError("CORE_INTEGER_OUT_OF_RANGE", "long minVal", INT32_MIN, "long maxVal", INT32_MAX, 0);
    WriteInt64(label, value);
}

void AStream::WriteUInt64orULong(const char* label, uint64_t value) {
    // Zero high bits mean the value fits in 32: 0xFFFFFFFF still takes the short form, 0x100000000
    // does not.
    if ((value >> 32) == 0) {
        WriteULong(label, static_cast<uint32_t>(value));
        return;
    }
    // maxVal carries the bits of 0xFFFFFFFF in the 32-bit parameter.
    if (!inObjectTags)
        +XError("CORE_INTEGER_OUT_OF_RANGE", "long minVal", int32_t{0}, "long maxVal",
                static_cast<int32_t>(UINT32_MAX), 0);
    WriteUInt64(label, value);
}

// The length is checked before anything is sent, so a string longer than 32767 bytes leaves the
// stream unchanged. The terminating zero is not stored; the readers add it back.
void AStream::WriteString(const char* label, const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length > static_cast<size_t>(kMaxStringLength))
        +XError("STRM_BAD_LENGTH", "long length", static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)),
                0);
    const uint16_t stored = text ? static_cast<uint16_t>(length) : kNullStringLength;
    if (!WritesWhole()) {
        StagedValue staged{false};
        StageFieldTag(staged, 'L');
        TraceString(label, text);
        PutStaged(staged, &stored, 2);
        // A null string ends after its length field. An empty one still makes a core call with a
        // count of 0.
        if (text) coreWriteFunc(this, const_cast<char*>(text), static_cast<int32_t>(length));
        return;
    }
    // Here the tag needs both flags, as in StageFieldTag; the size below and the Put have to use
    // the same answer or the field would not match its total.
    const bool tagged = inObjectTags && useTags;
    if (tagged) TraceTagLine("", "TagMark", 'L');
    TraceString(label, text);
    const int32_t count = static_cast<int32_t>(length);
    // A tagged "abc" takes 1 + 2 + 3 = 6 bytes: 'L' 03 00 'a' 'b' 'c' when not swapping. A null
    // string has count 0 and ends after FF FF.
    GatheredField field(int64_t{tagged} + 2 + count);
    if (tagged) field.Put("L", 1);
    field.PutSwapped(&stored, 2, swapBytes);
    field.Put(text, count);
    coreWriteFunc(this, field.Data(), field.Size());
}

void AStream::WriteStringHandle(const char* label, Handle handle) {
    // A null handle is written as a null string, which ReadStringHandle turns back into a null
    // handle. The text must end in a zero byte, since WriteString measures it.
    WriteString(label, handle ? *handle : nullptr);
}

void AStream::WriteRational(const char* label, const Rational& value) {
    StagedValue staged{WritesWhole()};
    StageFieldTag(staged, 'O');
    TraceValue(" %*s%-16s %-16s: %lf\n", "Rational", label, value.getDouble());
    // Numerator then denominator, each least significant byte first, whatever
    // the swap setting says.
    unsigned char* bytes = staged.bytes + staged.size;
    const uint32_t parts[2] = {static_cast<uint32_t>(value.GetNum()), static_cast<uint32_t>(value.GetDen())};
    // Bytes 0 to 3 come from the numerator and 4 to 7 from the denominator; 1/2 gives 01 00 00 00
    // 02 00 00 00. At i = 5 it takes the denominator shifted right by 8.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(parts[i / 4] >> (8 * (i % 4)));
    // Sent directly and not through PutStaged, which would reverse all eight bytes as one value
    // under swapping and so exchange the two parts.
    coreWriteFunc(this, staged.bytes, staged.size + 8);
}

void AStream::WriteObjPtr(const char* label, APortable* object) {
    CallRoutine(ptrWriteFunc, ptrWriteCtx, this, label, object);
}

// ---- typed reads -------------------------------------------------------------

void AStream::ReadBytes(const char* label, void* buffer, int32_t count) {
    if (inObjectTags) {
        CoreReadTag('A');
        int32_t stored = 0;
        GetSwapped(&stored, 4);
        // The caller has to know the exact size. A mismatch raises after tag and count have been
        // consumed but before the buffer is touched, so the stream is left at the start of the
        // body.
        if (stored != count)
            +XError("STRM_INCORRECT_LENGTH", "long BytesWanted", count, "long Got", stored, 0);
        coreReadFunc(this, buffer, count);
        TraceValue(" %*s%-16s %-16s: %ld\n", "bytes len", label, static_cast<long>(count));
    } else {
        coreReadFunc(this, buffer, count);
    }
    TraceDump(label, buffer, count);
}

unsigned char AStream::ReadBoolean(const char* label) {
    CheckFieldTag('B');
    unsigned char stored = 0;
    GetSwapped(&stored, 1);
    // Any nonzero byte reads as 1, even one that WriteBoolean would not have stored.
    const unsigned char value = stored ? 1 : 0;
    TraceValue(" %*s%-16s %-16s: %s\n", "Boolean", label, value ? "True" : "False");
    return value;
}

// The general readers mirror the writers: check the tag if the stream is inside a tagged object,
// fetch the value in the stream's byte order, then trace. A wrong tag raises before any value byte
// is read.
char AStream::ReadCharGeneral(const char* label) {
    char value = 0;
    CheckFieldTag('C');
    GetSwapped(&value, 1);
    TraceValue(" %*s%-16s %-16s: %d\n", "char", label, static_cast<int>(value));
    return value;
}

unsigned char AStream::ReadUCharGeneral(const char* label) {
    unsigned char value = 0;
    CheckFieldTag('D');
    GetSwapped(&value, 1);
    TraceValue(" %*s%-16s %-16s: 0x%02X\n", "uchar", label, static_cast<unsigned>(value));
    return value;
}

int16_t AStream::ReadShortGeneral(const char* label) {
    int16_t value = 0;
    CheckFieldTag('E');
    GetSwapped(&value, 2);
    TraceValue(" %*s%-16s %-16s: %hd\n", "short", label, static_cast<int>(value));
    return value;
}

uint16_t AStream::ReadUShortGeneral(const char* label) {
    uint16_t value = 0;
    CheckFieldTag('F');
    GetSwapped(&value, 2);
    TraceValue(" %*s%-16s %-16s: 0x%04hX\n", "ushort", label, static_cast<unsigned>(value));
    return value;
}

int32_t AStream::ReadLongGeneral(const char* label) {
    int32_t value = 0;
    CheckFieldTag('G');
    GetSwapped(&value, 4);
    TraceValue(" %*s%-16s %-16s: %ld\n", "long", label, static_cast<long>(value));
    return value;
}

uint32_t AStream::ReadULongGeneral(const char* label) {
    uint32_t value = 0;
    CheckFieldTag('H');
    GetSwapped(&value, 4);
    TraceValue(" %*s%-16s %-16s: 0x%08lX\n", "ulong", label, static_cast<unsigned long>(value));
    return value;
}

uint32_t AStream::ReadChar4General(const char* label) {
    uint32_t value = 0;
    CheckFieldTag('I');
    GetSwapped(&value, 4);
    TraceValue(" %*s%-16s %-16s: '%c%c%c%c'\n", "ulong", label, static_cast<int>((value >> 24) & 0xFF),
               static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
               static_cast<int>(value & 0xFF));
    return value;
}

float AStream::ReadFloatGeneral(const char* label) {
    float value = 0;
    CheckFieldTag('J');
    GetSwapped(&value, 4);
    TraceValue(" %*s%-16s %-16s: %f\n", "float", label, static_cast<double>(value));
    return value;
}

double AStream::ReadDoubleGeneral(const char* label) {
    double value = 0;
    CheckFieldTag('K');
    GetSwapped(&value, 8);
    TraceValue(" %*s%-16s %-16s: %lf\n", "double", label, value);
    return value;
}

int64_t AStream::ReadInt64General(const char* label) {
    int64_t value = 0;
    CheckFieldTag('M');
    GetSwapped(&value, 8);
    TraceValue(" %*s%-16s %-16s: 0x%08lX 0x%08lX\n", "int64", label, High(static_cast<uint64_t>(value)),
               Low(static_cast<uint64_t>(value)));
    return value;
}

uint64_t AStream::ReadUInt64General(const char* label) {
    uint64_t value = 0;
    CheckFieldTag('N');
    GetSwapped(&value, 8);
    TraceValue(" %*s%-16s %-16s: 0x%08lX 0x%08lX\n", "uint64", label, High(value), Low(value));
    return value;
}

int64_t AStream::ReadInt64orLong(const char* label) {
    // The form assumed when there are no tags, matching WriteInt64orLong, which refuses a wide
    // value in that case.
    char tag = 'G';
    if (inObjectTags) {
        // Takes the tag that is there instead of demanding one, because either form is acceptable;
        // the check below rejects the rest.
        tag = CoreReadTag(0);
        if (tag != 'M' && tag != 'G')
            +XError("STRM_UNEXPECTED_TAG", "int GotIllegalTag", static_cast<int32_t>(tag), 0);
    }
    int64_t value = 0;
    if (tag == 'M') {
        GetSwapped(&value, 8);
    } else {
        int32_t shortForm = 0;
        GetSwapped(&shortForm, 4);
        // Widening keeps the sign: stored FF FF FF FF becomes -1. The unsigned reader widens with
        // zeros, so the same bytes give 4294967295.
        value = shortForm;
    }
    TraceValue(" %*s%-16s %-16s: 0x%08lX 0x%08lX\n", "int64", label, High(static_cast<uint64_t>(value)),
               Low(static_cast<uint64_t>(value)));
    return value;
}

uint64_t AStream::ReadUInt64orULong(const char* label) {
    char tag = 'H';
    if (inObjectTags) {
        tag = CoreReadTag(0);
        if (tag != 'N' && tag != 'H')
            +XError("STRM_UNEXPECTED_TAG", "int GotIllegalTag", static_cast<int32_t>(tag), 0);
    }
    uint64_t value = 0;
    if (tag == 'N') {
        GetSwapped(&value, 8);
    } else {
        uint32_t shortForm = 0;
        GetSwapped(&shortForm, 4);
        value = shortForm;
    }
    TraceValue(" %*s%-16s %-16s: 0x%08lX 0x%08lX\n", "uint64", label, High(value), Low(value));
    return value;
}

// Reads the tag and length shared by both string readers. Returns -1 for a null string and
// otherwise 0 to 32767, so callers can add 1 for the terminator without overflow.
int32_t AStream::ReadStringLength() {
    CheckFieldTag('L');
    uint16_t stored = 0;
    GetSwapped(&stored, 2);
    if (stored == kNullStringLength) return -1;
    // No writer stores these; taken as a signed count they would be negative.
    if (stored > kMaxStringLength) +XError("STRM_BAD_LENGTH", "long length", static_cast<int32_t>(stored), 0);
    return stored;
}

char* AStream::ReadString(const char* label, char* buffer, int32_t bufferLength) {
    const int32_t n = ReadStringLength();
    // A null string leaves an empty text in the buffer but returns null; an empty string returns
    // the buffer. Even the null case needs room for the terminator.
    if (n < 0) {
        if (bufferLength < 1) +XError("STRM_BUF_SMALL", "long buflen", bufferLength, 0);
        buffer[0] = 0;
        TraceString(label, nullptr);
        return nullptr;
    }
    // Room for the terminator is required: 5 characters need a buffer of 6. The error comes before
    // the characters are read, so the buffer is untouched and the stream stands just past the
    // length field.
    if (bufferLength <= n) +XError("STRM_BUF_SMALL", "long buflen", bufferLength, 0);
    coreReadFunc(this, buffer, n);
    buffer[n] = 0;
    TraceString(label, buffer);
    return buffer;
}

Handle AStream::ReadStringHandle(const char* label) {
    const int32_t n = ReadStringLength();
    if (n < 0) {
        TraceString(label, nullptr);
        return nullptr;
    }
    // The length is known by now, so the handle is made at its final size, with one byte for the
    // terminator. The caller owns the handle that is returned.
    Handle text = OvNewHandleOrun(n + 1);
    // If the read raises, the new handle is disposed of first, since no caller has received it
    // yet.
    OvCatchGuard([&] { coreReadFunc(this, *text, n); }, [&] { OvDisposeHandle(text); });
    (*text)[n] = 0;
    TraceString(label, *text);
    return text;
}

unsigned char AStream::ReadRational(const char* label, Rational* value) {
    CheckFieldTag('O');
    unsigned char bytes[8];
    coreReadFunc(this, bytes, 8);
    uint32_t parts[2] = {0, 0};
    // Rebuilds each part by shifting, the reverse of WriteRational, and likewise ignores the swap
    // setting. The parts start at 0 because the bytes are merged in with OR.
    for (int i = 0; i < 8; ++i) parts[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    value->SetNum(static_cast<int32_t>(parts[0]));
    value->SetDen(static_cast<int32_t>(parts[1]));
    TraceValue(" %*s%-16s %-16s: %lf\n", "Rational", label, value->getDouble());
    // Reports success whenever it returns; failures leave by raising.
    return 1;
}

// What is read, and how the object is made, is up to the installed routine; it must consume
// exactly what the matching write routine produced, or later fields are read from the wrong place.
APortable* AStream::ReadObjPtr(const char* label) {
    return CallRoutine(ptrReadFunc, ptrReadCtx, this, label);
}
