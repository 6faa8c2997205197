// AStream: the typed serialization stream of the object system. Values go
// out least significant byte first (most significant first while swapping),
// optionally preceded by one-byte field tags, through two replaceable core
// routines that move raw bytes. The base class's core routines only count:
// AStream::New makes a null stream that measures what would be written.
//
// Byte layout per value (tag only while field tags are on):
//   bytes 'A' [u32 count] data     Boolean 'B' 1 byte (0/1)  char 'C' 1 byte
//   uchar 'D' 1 byte   short 'E' 2   ushort 'F' 2   long 'G' 4   ulong 'H' 4
//   char4 'I' 4   float 'J' 4   double 'K' 8   string 'L' u16 length + chars
//   (null string: FFFF)   int64 'M' 8   uint64 'N' 8
//   Rational 'O' numerator, denominator: 2 x 32-bit little-endian, never swapped
// Marks (while tags are on): 1 begin mark + minor byte, 2 class mark + body,
// 3 end mark.
//
// Error codes raised here (all XError):
//   "STRM_UNEXPECTED_TAG" ("int GotTag", "int WantedTag") or ("int GotIllegalTag")
//   "STRM_INCORRECT_LENGTH" ("long BytesWanted", "long Got")
//   "STRM_BUF_SMALL" ("long buflen")
//   "STRM_BAD_LENGTH" ("long length"): a stored string length 0x8000..0xFFFE,
//       which no writer produces; a text longer than 32767 characters offered
//       to WriteString
//   "STRM_ILLEGAL_OBJECT_VERSION" ("Char4 pcid", "int version", "int min", "int max")
//   "STRM_ILLEGAL_MINOR_VERSION" ("int TagMark, MinorVersion" | "int minorVersion",
//       "int min", "int max")
//   "CORE_INTEGER_OUT_OF_RANGE" ("long minVal", "long maxVal"): a 64-bit value
//       outside 32 bits given to WriteInt64orLong/WriteUInt64orULong on a stream
//       without field tags (its reader could only take the 4-byte form)
// The core routines raise their own errors (for example "STRM_EOF"), which pass
// through unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ovcore/base/Export.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class APortable;
class Rational;

class AStream : public AObject {
public:
    /// Writes an object pointer: (context, stream, label, object).
    using PtrWriteRtn = void (*)(void* context, AStream* stream, const char* label, APortable* object);
    /// Reads an object pointer: (context, stream, label) -> object.
    using PtrReadRtn = APortable* (*)(void* context, AStream* stream, const char* label);
    /// Writes the body of a class mark: (context, stream, classId, version).
    using ClassWriteRtn = void (*)(void* context, AStream* stream, int32_t classId, char version);
    /// Reads the body of a class mark: (context, stream, classId) -> version.
    using ClassReadRtn = char (*)(void* context, AStream* stream, int32_t classId);
    /// Core routine: moves count bytes between buffer and the medium at the
    /// stream's position and advances `position` by count (a writer only reads
    /// the buffer).
    using CoreIORtn = void (*)(AStream* stream, void* buffer, int32_t count);

    /// One length patch: the length (end - startPos) goes to patchPos.
    struct Patch {
        uint32_t patchPos;
        uint32_t startPos;
        uint8_t nativeOrder;  // clear: the length is written byte-reversed
    };
    static constexpr int32_t kMaxPatches = 10;

    /// A null stream: counts bytes, stores nothing. Raises "MEM_OUT_OF_MEMORY".
    static AStream* New();
    /// The base core routines: add count to stream->position, move no bytes.
    static void CoreRead(AStream* stream, void* buffer, int32_t count);
    static void CoreWrite(AStream* stream, void* buffer, int32_t count);

    OV_DECLARE_CLASS(AStream, AObject)

    /// Disposes of the stream (Dispose).
    virtual void Close();
    /// Raises "CORE_UNABLE_TO_DO" ("str className", "str methodName"
    /// "Dispose") from inside one of this stream's trace, pointer or class routines
    /// on this thread, which goes on using the stream when it returns;
    /// otherwise as AObject.
    void Dispose() override;
    /// Trace dump, then coreWriteFunc(count bytes as given; no tag, no swap).
    virtual void Write(void* buffer, int32_t count);
    /// coreReadFunc(count bytes), then the trace dump. Raises what the core raises.
    virtual void Read(void* buffer, int32_t count);
    /// CoreSkip(count): moves the position; writes nothing.
    virtual void Skip(int32_t count);
    virtual int32_t GetPosition();
    /// 2147483647 in the base class.
    virtual int32_t GetLength();
    /// Does nothing in the base class.
    virtual void SetLength(int32_t length);
    virtual bool IsRandom();
    /// What a reader can still read: GetHeldLength() - GetPosition(), never
    /// below 0; 0 also for a stream that is not random-access, which cannot tell.
    /// Readers check a stored count or length against it before they size or
    /// read anything by it. Raises what GetLength/GetPosition raise; writes
    /// nothing.
    int32_t BytesRemaining();
    /// Traces "%*sSetPosition(%ld)\n", then sets `position` (base: no check).
    virtual void SetPosition(int32_t newPosition);
    /// Do nothing in the base class (file streams act on them).
    virtual void SetSeqBuf(int32_t size, int32_t mode);
    virtual void Flush();

    /// Store a routine and its context word; no check.
    virtual void SetPtrFuncW(PtrWriteRtn routine, void* context);
    virtual void SetPtrFuncR(PtrReadRtn routine, void* context);
    virtual void SetClassFuncW(ClassWriteRtn routine, void* context);
    virtual void SetClassFuncR(ClassReadRtn routine, void* context);
    virtual void SetCoreReadFunc(CoreIORtn routine);
    virtual void SetCoreWriteFunc(CoreIORtn routine);

    // Typed writes: [tag] then the value's bytes (see the table above). On
    // the library's own memory, block, dynamic, buffer, CRC and null
    // streams, the trace lines come first and tag and bytes then reach the
    // core routine in one call: a failure leaves the stream as it was. A
    // section stream or a host's core routine gets one call per part.
    /// ['A' u32 count] data. Raises what the core raises. Tagged on the
    /// library's own streams (see above): one core call, so a
    /// failure writes nothing; a negative count raises "STRM_BAD_POSITION"
    /// and one past 2147483647 bytes "STRM_EOF" before anything is written;
    /// over 256 bytes the field is copied into a block ("MEM_OUT_OF_MEMORY").
    virtual void WriteBytes(const char* label, const void* buffer, int32_t count);
    /// ['B'] one byte, 1 for any non-zero value.
    virtual void WriteBoolean(const char* label, unsigned char value);
    /// ['C'] one byte.
    virtual void WriteChar(const char* label, char value);
    /// ['D'] one byte.
    virtual void WriteUChar(const char* label, unsigned char value);
    /// ['E'] 2 bytes.
    virtual void WriteShort(const char* label, int16_t value);
    /// ['F'] 2 bytes.
    virtual void WriteUShort(const char* label, uint16_t value);
    /// ['G'] 4 bytes.
    virtual void WriteLong(const char* label, int32_t value);
    /// ['J'] 4 bytes IEEE single.
    virtual void WriteFloat(const char* label, float value);
    /// ['K'] 8 bytes IEEE double.
    virtual void WriteDouble(const char* label, double value);
    /// ['H'] 4 bytes.
    virtual void WriteULong(const char* label, uint32_t value);
    /// ['M'] 8 bytes.
    virtual void WriteInt64(const char* label, int64_t value);
    /// ['G'] 4 bytes for a 32-bit value, else ['M'] 8 bytes; without field tags
    /// a value outside 32 bits raises "CORE_INTEGER_OUT_OF_RANGE", writing nothing.
    virtual void WriteInt64orLong(const char* label, int64_t value);
    /// ['N'] 8 bytes.
    virtual void WriteUInt64(const char* label, uint64_t value);
    /// ['H'] 4 bytes when the high half is 0, else ['N'] 8 bytes; without field
    /// tags a value above 32 bits raises "CORE_INTEGER_OUT_OF_RANGE", writing nothing.
    virtual void WriteUInt64orULong(const char* label, uint64_t value);
    /// ['I'] 4 bytes of the 32-bit code.
    virtual void WriteChar4(const char* label, uint32_t value);
    /// ['L'] u16 length + characters; null: FFFF. A text longer than 32767
    /// raises "STRM_BAD_LENGTH" before anything is written. On the library's
    /// own streams (see above) one core call, so a failure
    /// writes nothing; over 256 bytes the field is copied into a block
    /// ("MEM_OUT_OF_MEMORY" before anything is written).
    virtual void WriteString(const char* label, const char* text);
    /// WriteString of *handle (null handle: the null string).
    virtual void WriteStringHandle(const char* label, Handle handle);
    /// ['O'] numerator, denominator as 32-bit little-endian; never swapped.
    virtual void WriteRational(const char* label, const Rational& value);
    /// ptrWriteFunc(ptrWriteCtx, this, label, object); the default is fatal.
    virtual void WriteObjPtr(const char* label, APortable* object);
    /// Raises "STRM_ILLEGAL_OBJECT_VERSION" for a version outside 1..127;
    /// [02] then the class callback's body.
    virtual void WriteClassMark(int32_t classId, char version);
    /// Raises "STRM_ILLEGAL_MINOR_VERSION" outside 1..127; [01] minor byte,
    /// then field tags on (before, on a section's or a host's core routine).
    virtual void WriteBeginTagMark(char minorVersion);
    /// [03] with tags; nothing without.
    virtual void WriteEndObject();

    // Typed reads: [tag check] then the value's bytes; they raise
    // "STRM_UNEXPECTED_TAG" and whatever the core raises.
    /// Raises also "STRM_INCORRECT_LENGTH" (before any data) when tagged.
    virtual void ReadBytes(const char* label, void* buffer, int32_t count);
    /// 1 for any non-zero byte.
    virtual unsigned char ReadBoolean(const char* label);
    virtual char ReadChar(const char* label);
    virtual unsigned char ReadUChar(const char* label);
    virtual int16_t ReadShort(const char* label);
    virtual uint16_t ReadUShort(const char* label);
    virtual int32_t ReadLong(const char* label);
    virtual float ReadFloat(const char* label);
    virtual double ReadDouble(const char* label);
    virtual uint32_t ReadULong(const char* label);
    virtual int64_t ReadInt64(const char* label);
    /// 'M' 8 bytes or 'G' 4 bytes sign-extended; without field tags 4 bytes.
    virtual int64_t ReadInt64orLong(const char* label);
    virtual uint64_t ReadUInt64(const char* label);
    /// 'N' 8 bytes or 'H' 4 bytes zero-extended; without field tags 4 bytes.
    virtual uint64_t ReadUInt64orULong(const char* label);
    virtual uint32_t ReadChar4(const char* label);
    /// Null for a stored null string (buffer[0] = 0). Raises "STRM_BUF_SMALL"
    /// and "STRM_BAD_LENGTH"; writes only buffer[0..n].
    virtual char* ReadString(const char* label, char* buffer, int32_t bufferLength);
    /// A new handle (n + 1 bytes, caller owns it) or null. Raises also
    /// "STRM_BAD_LENGTH" and the handle layer's errors.
    virtual Handle ReadStringHandle(const char* label);
    /// Reads 8 bytes straight into *value; answers 1.
    virtual unsigned char ReadRational(const char* label, Rational* value);
    /// ptrReadFunc(ptrReadCtx, this, label); the default is fatal.
    virtual APortable* ReadObjPtr(const char* label);
    /// Skips to the next class mark (with tags), then the class callback's version.
    virtual char ReadClassMark(int32_t classId);
    /// As ReadClassMark; raises "STRM_ILLEGAL_OBJECT_VERSION" outside min..max.
    virtual char CheckClassMark(int32_t classId, char minVersion, char maxVersion);
    /// The minor version (0 when there is none); raises
    /// "STRM_ILLEGAL_MINOR_VERSION" for a stored value outside 1..127.
    virtual char ReadBeginTagMark();
    /// Skips to and past the end mark (with tags); nothing without.
    virtual void ReadEndObject();

    /// Typed values without the indirect call, for callers that write or read
    /// many of them. On a stream whose exact class is the library's null
    /// stream (AStream::New), AMemStream or AVariMemStream, with no trace
    /// routine installed, they run the typed operation above inline (the
    /// memory streams' own core routine inline as well); on any other stream,
    /// a host's subclass included, they make the virtual call, so an override
    /// still receives every value. Each writes the bytes and raises the errors
    /// of the virtual operation of the same name, and leaves the same position
    /// and trace. Defined in AMemStream.h, which a caller includes.
    inline void InlineWriteChar(const char* label, char value);
    inline void InlineWriteUChar(const char* label, unsigned char value);
    inline void InlineWriteShort(const char* label, int16_t value);
    inline void InlineWriteUShort(const char* label, uint16_t value);
    inline void InlineWriteLong(const char* label, int32_t value);
    inline void InlineWriteULong(const char* label, uint32_t value);
    inline void InlineWriteChar4(const char* label, uint32_t value);
    inline void InlineWriteDouble(const char* label, double value);
    inline char InlineReadChar(const char* label);
    inline unsigned char InlineReadUChar(const char* label);
    inline int16_t InlineReadShort(const char* label);
    inline uint16_t InlineReadUShort(const char* label);
    inline int32_t InlineReadLong(const char* label);
    inline uint32_t InlineReadULong(const char* label);
    inline uint32_t InlineReadChar4(const char* label);
    inline double InlineReadDouble(const char* label);
    /// GetPosition, without the virtual call on the same classes.
    int32_t InlineGetPosition() { return ownTyped.on ? position : GetPosition(); }
    /// Skip(count), without the virtual calls on the memory streams' own
    /// classes when no trace routine is set and the new position lies within
    /// the length; raises and writes as Skip. Defined in AMemStream.h.
    inline void InlineSkip(int32_t count);

    /// Hooks for subclasses; do nothing here.
    virtual void StartList(void* list, const char* label, unsigned char flag);
    virtual void EndList(void* list, const char* label, unsigned char flag);
    virtual void EndElement(void* list, const char* label, unsigned char flag);

    /// Installs the trace routine (null: none), then TestAndSetInlineAllowed.
    virtual void SetTraceFunc(PrintfRtn routine);
    virtual PrintfRtn GetTraceFunc();
    /// traceIndent += delta; answers the new indent.
    virtual int32_t IndentTrace(int32_t delta);
    virtual void SetInlineAllowed(unsigned char flag);
    virtual unsigned char GetInlineAllowed();
    /// SetInlineAllowed(1) when not swapping, not tracing and no field tags.
    virtual void TestAndSetInlineAllowed();
    /// False here.
    virtual bool IsSpecialType(int32_t type);
    /// SubclassResponsibility here.
    virtual void WriteSpecialType(int32_t type, const char* label, void* data);
    virtual void ReadSpecialType(int32_t type, const char* label, void* data);

    /// Passes over tagged data up to `wanted` (or a mark 2/3 when
    /// stopAtMarks); answers the tag met, 0 without tags. Raises
    /// "STRM_UNEXPECTED_TAG" ("int GotIllegalTag") on a byte that is no tag,
    /// "STRM_EOF" before skipping a field longer than BytesRemaining() on a
    /// random-access stream.
    virtual char SkipToTag(char wanted, unsigned char stopAtMarks);
    /// Records {patchPos, startPos, nativeOrder}; answers 0 when 10 are in use.
    virtual unsigned char AddPatch(uint32_t startPos, uint32_t patchPos, unsigned char nativeOrder);
    /// Writes each patch's length with WriteLong ("patchsize"; 'G' first while
    /// field tags are on), returns to the end and empties the table. Raises
    /// what positioning and writing raise: the entries before the failed one
    /// stay written, the table is emptied and the position and byte swapping
    /// are those it found.
    virtual void WritePatches();
    /// The bytes a reader can reach: GetLength() here. A stream whose length
    /// says nothing of what it holds (a dynamic memory stream answers
    /// 2147483647) answers what it holds; readers check stored counts and
    /// lengths against it. Raises what GetLength raises; writes nothing.
    virtual int32_t GetHeldLength();
    /// Gives up the bytes written that have not reached the medium yet (a
    /// file stream's pending bytes, a failed flush's among them) without
    /// writing them; the position goes back to the end of what the medium
    /// took. A writer that abandons what it wrote (a document's failed
    /// section) calls it before it moves, since a move writes them first.
    /// Nothing here. Raises nothing; writes nothing.
    virtual void DiscardPending();

    /// Store the flag as 0/1; answer the previous value.
    unsigned char SetUseTags(unsigned char on);
    /// Leaves the field tags of an object (and a mark kept for the next
    /// skip) without writing or reading anything: the state a new stream
    /// starts in. A document that writes or reads objects from the middle of
    /// a stream calls it first, so that its reader starts as its writer did.
    void ClearObjectTags();
    unsigned char SetHasMinorVersion(unsigned char on);
    unsigned char IsSwapBytesOn() const { return swapBytes; }
    /// swapBytes = on, then TestAndSetInlineAllowed.
    void SetSwapBytes(unsigned char on);

protected:
    AStream() = default;
    AStream(const AStream&) = default;
    AStream& operator=(const AStream&) = default;

    /// IObject, then the initial state; installs CoreRead/CoreWrite through
    /// the virtual setters; empties the patch table.
    void IStream();

    /// Calls the trace routine through the host-call door: nothing without
    /// one, or from inside a trace routine on this thread (what a trace
    /// routine writes to a traced stream is not traced again, so it cannot
    /// recurse). Raises what the routine raises.
    template <class... A>
    void Trace(const char* format, A... args) const {
        if (!traceFunc || ovcore::HostCallScope<TraceCallOut>::Active()) return;
        const ovcore::HostCallScope<TraceCallOut> inside;
        CallRoutine(traceFunc, format, args...);
    }

    /// Marks, for its lifetime, that this thread runs a routine of stream
    /// (innermost first): the stream is not disposed of under it.
    class CallOutFrame {
    public:
        explicit CallOutFrame(const AStream* stream) noexcept : stream_(stream), outer_(Top()) {
            Top() = this;
        }
        ~CallOutFrame() { Top() = outer_; }
        CallOutFrame(const CallOutFrame&) = delete;
        CallOutFrame& operator=(const CallOutFrame&) = delete;
        /// True while this thread runs a routine of stream.
        static bool Inside(const AStream* stream) noexcept;

    private:
        static const CallOutFrame*& Top() noexcept;
        const AStream* stream_;
        const CallOutFrame* outer_;
    };

    /// Calls a host routine of this stream (trace, pointer, class) through
    /// the host-call door inside a CallOutFrame. Raises what it raises.
    template <class Routine, class... Args>
    decltype(auto) CallRoutine(Routine routine, Args&&... args) const {
        const CallOutFrame frame(this);
        return ovcore::CallHost(routine, std::forward<Args>(args)...);
    }

    /// Raises as Dispose from inside one of this stream's trace, pointer or class
    /// routines; nothing otherwise. A Dispose override calls it first.
    void RefuseDisposeInOwnRoutine() const;

    /// SetPosition(GetPosition() + count).
    virtual void CoreSkip(int32_t count);
    /// Without tags: 0, reads nothing. Else one byte, traced "TagMark";
    /// raises "STRM_UNEXPECTED_TAG" when wanted != 0 and differs.
    virtual char CoreReadTag(char wanted);
    /// Without tags: 0, writes nothing. Else traces and writes the tag byte.
    virtual char CoreWriteTag(char tag);

    PtrWriteRtn ptrWriteFunc = nullptr;
    void* ptrWriteCtx = nullptr;
    PtrReadRtn ptrReadFunc = nullptr;
    void* ptrReadCtx = nullptr;
    ClassWriteRtn classWriteFunc = nullptr;
    void* classWriteCtx = nullptr;
    ClassReadRtn classReadFunc = nullptr;
    void* classReadCtx = nullptr;
    CoreIORtn coreReadFunc = nullptr;
    CoreIORtn coreWriteFunc = nullptr;
    Patch patches[kMaxPatches] = {};
    int32_t patchCount = 0;
    void* seqBuf = nullptr;
    int32_t seqBufLen = 0;
    int32_t seqIndex = 0;
    int32_t seqCount = 0;
    int32_t position = 0;
    unsigned char seqWriting = 0;
    unsigned char inlineAllowed = 0;
    unsigned char inObjectTags = 0;
    unsigned char hasMinorVersion = 0;
    unsigned char useTags = 0;
    signed char pendingTag = 0;
    unsigned char swapBytes = 0;
    PrintfRtn traceFunc = nullptr;
    int32_t traceIndent = 0;

private:
    struct TraceCallOut {};  // the kind of call-out of the trace routine

    // Set by IStream when the object's exact class is one whose typed
    // operations are all AStream's own (see the Inline* operations). A copy
    // made by a subclass's copy constructor is of another class: it starts
    // clear, and assignment leaves the target's mark alone.
    struct OwnTypedMark {
        unsigned char on = 0;
        // The common case within it: no trace, no field tags, no swapping,
        // and the memory streams' own core routines (RefreshDirect).
        unsigned char plainMemory = 0;
        OwnTypedMark() = default;
        OwnTypedMark(const OwnTypedMark&) {}
        OwnTypedMark& operator=(const OwnTypedMark&) { return *this; }
    };
    OwnTypedMark ownTyped;

    // True when the Inline* operations may bypass the virtual call.
    bool TypedInline() const { return ownTyped.on && !traceFunc; }
    // Recomputes ownTyped.plainMemory, field tags being tagsOn (passed, not
    // read back: a flag stored just before would be read back slowly).
    // Every setter of what it depends on calls it.
    void RefreshDirect(unsigned char tagsOn);
    // The value's field tag (when on), its bytes (reversed when swapping),
    // each through the core routine: the memory streams' own inline.
    template <class T>
    inline void DirectPut(char tag, T value);
    template <class T>
    inline T DirectGet(char tag);
    inline void DirectCoreWrite(const void* bytes, int32_t count);
    inline void DirectCoreRead(void* bytes, int32_t count);
    // CoreWriteTag and CoreReadTag, inline on the own classes without a trace.
    inline char PutTag(char tag);
    inline char GetTag(char wanted);
    // "STRM_UNEXPECTED_TAG" ("int GotTag", "int WantedTag"), out of line.
    [[noreturn, gnu::cold]] static void RaiseUnexpectedTag(char got, char wanted);
    // TestAndSetInlineAllowed, without the virtual calls on the own classes;
    // tagsOn is inObjectTags.
    void UpdateInlineAllowed(unsigned char tagsOn);
    // The wanted tag when it is the next byte of a plain memory stream with
    // nothing pending (taken, true); false, nothing read, otherwise.
    bool TakeNextTag(char wanted);

    // Every typed value passes through these; inlined into each Write/Read
    // they cost a few instructions instead of a call. The core routine is an
    // indirect call, as hosts may replace it; the memory streams' own routine
    // is recognised and inlined (internal/SwappedTransfer.h).
    // True when the core routine is one of the library's own that shows no
    // one its calls (not a section's, whose parent traces each transfer, nor
    // a host's): a compound write then reaches it in one call, so a stream
    // that cannot take the body keeps no header either. On any other the
    // parts go out one by one, as they always did.
    bool WritesWhole() const;
    // A value's field tag (when on) and bytes, gathered for one core call
    // when `whole`, else the tag goes out at once.
    struct StagedValue {
        explicit StagedValue(bool gather) : whole(gather) {}
        bool whole;
        unsigned char bytes[9];
        int32_t size = 0;
    };
    // Traces and stages the field tag of a value, when field tags are on.
    [[gnu::always_inline]] inline void StageFieldTag(StagedValue& staged, char tag);
    // Stages the value's bytes (reversed when swapping), then one core call.
    [[gnu::always_inline]] inline void PutStaged(StagedValue& staged, const void* bytes, int32_t size);
    [[gnu::always_inline]] inline void CheckFieldTag(char tag);
    // On the own classes in the plain case (ownTyped.plainMemory), when the
    // bytes fit, they move as the memory streams' routine moves them and the
    // answer is true; otherwise nothing happens and the answer is false.
    [[gnu::always_inline]] inline bool PlainPut(const void* bytes, int32_t size);
    [[gnu::always_inline]] inline bool PlainGet(void* bytes, int32_t size);
    // The general path of each typed value (tags, trace, swapping, any core
    // routine), out of line: the plain path before it then needs no frame.
#define OV_STREAM_GENERAL(Name, Type)                                           \
    [[gnu::noinline]] void Write##Name##General(const char* label, Type value); \
    [[gnu::noinline]] Type Read##Name##General(const char* label);
    OV_STREAM_GENERAL(Char, char)
    OV_STREAM_GENERAL(UChar, unsigned char)
    OV_STREAM_GENERAL(Short, int16_t)
    OV_STREAM_GENERAL(UShort, uint16_t)
    OV_STREAM_GENERAL(Long, int32_t)
    OV_STREAM_GENERAL(ULong, uint32_t)
    OV_STREAM_GENERAL(Char4, uint32_t)
    OV_STREAM_GENERAL(Float, float)
    OV_STREAM_GENERAL(Double, double)
    OV_STREAM_GENERAL(Int64, int64_t)
    OV_STREAM_GENERAL(UInt64, uint64_t)
#undef OV_STREAM_GENERAL
    // The general path behind a cold call: GCC then lays the plain path out
    // straight, with no taken branch before the return, and moves the call
    // to the general path (one more jump) out of the way.
    template <class T, void (AStream::*General)(const char*, T)>
    [[gnu::cold, gnu::noinline]] void ColdWrite(const char* label, T value);
    template <class T, T (AStream::*General)(const char*)>
    [[gnu::cold, gnu::noinline]] T ColdRead(const char* label);
    // The core routine, then the swap (when on and size > 1).
    [[gnu::always_inline]] inline void GetSwapped(void* bytes, int32_t size);
    // One line " %*s%-16s %-16s: <format>" when tracing.
    template <class... A>
    void TraceValue(const char* format, const char* type, const char* label, A... values);
    // " %*s%-16s %-16s: " + the bytes in hex pairs, 16 a line.
    void TraceDump(const char* label, const void* buffer, int32_t count);
    // " ... string: "text"" or NULL for a null text.
    void TraceString(const char* label, const char* text);
    // Tag check and the 16-bit string length; -1 for the null string.
    // Raises "STRM_BAD_LENGTH" for 0x8000..0xFFFE.
    int32_t ReadStringLength();
    // Enters (1) or leaves (0) an object's field tags; the inline permission follows.
    void SetObjectTags(unsigned char on);
    // One line " %*s%-16s %-16s: %d" of the tag and mark machinery, when tracing.
    void TraceTagLine(const char* type, const char* label, int value);
};

OVCORE_API_END
