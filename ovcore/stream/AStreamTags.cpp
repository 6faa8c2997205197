// AStream: tag bytes, class marks, begin and end marks, the skipper and the
// table of length patches.
#include <algorithm>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/stream/internal/SwappedTransfer.h"

static_assert(static_cast<char>(-1) < 0, "versions are signed chars: 1..127 means at least 1");

namespace {

constexpr char kBeginMark = 1;
constexpr char kClassMark = 2;
constexpr char kEndMark = 3;

// Bytes after a tag of fixed size; -1 for 'A' and 'L' (counted), -2 for a
// byte that is no tag.
int32_t FixedSizeAfter(char tag) {
    switch (tag) {
        case kBeginMark:
        case kClassMark: return 1;
        case kEndMark: return 0;
        case 'B':
        case 'C':
        case 'D': return 1;
        case 'E':
        case 'F': return 2;
        case 'G':
        case 'H':
        case 'I':
        case 'J': return 4;
        case 'K':
        case 'M':
        case 'N':
        case 'O': return 8;
        case 'A':
        case 'L': return -1;
        default: return -2;
    }
}

}  // namespace

void AStream::SetObjectTags(unsigned char on) {
    // On the own classes every setter keeps the plain-path flag current, so
    // with the mark and the inline flag already what an update makes (a
    // mark read after another) there is nothing to update.
    if (ownTyped.on && on == inObjectTags && inlineAllowed == (!on && !swapBytes && !traceFunc ? 1 : 0))
        return;
    inObjectTags = on;
    UpdateInlineAllowed(on);
}

void AStream::ClearObjectTags() {
    pendingTag = 0;
    SetObjectTags(0);
}

void AStream::TraceTagLine(const char* type, const char* label, int value) {
    if (traceFunc) Trace(" %*s%-16s %-16s: %d\n", static_cast<int>(traceIndent), "", type, label, value);
}

char AStream::CoreWriteTag(char tag) {
    if (!useTags) return 0;
    TraceTagLine("", "TagMark", tag);
    coreWriteFunc(this, &tag, 1);
    return tag;
}

char AStream::CoreReadTag(char wanted) {
    if (!useTags) return 0;
    char tag = 0;
    coreReadFunc(this, &tag, 1);
    TraceTagLine("", "TagMark", tag);
    if (wanted != 0 && wanted != tag) RaiseUnexpectedTag(tag, wanted);
    return tag;
}

// SkipToTag's first step where it is all there is: on a memory stream of the
// library's own classes (which do not override SkipToTag) with nothing pending
// and the wanted tag next, takes it and answers true. Otherwise leaves the
// stream as it was and answers false.
bool AStream::TakeNextTag(char wanted) {
    char tag = 0;
    if (pendingTag != 0 || !PlainGet(&tag, 1)) return false;
    if (tag == wanted) return true;
    position -= 1;  // a plain read only moved the position: the skipper reads the byte again
    return false;
}

void AStream::WriteClassMark(int32_t classId, char version) {
    if (version < 1)  // a signed char holds at most 127
        +XError("STRM_ILLEGAL_OBJECT_VERSION", "Char4 pcid", classId, "int version",
                static_cast<int32_t>(version), "int min", int32_t{1}, "int max", int32_t{127}, 0);
    if (useTags) {
        PutTag(kClassMark);
        SetObjectTags(0);
    }
    CallRoutine(classWriteFunc, classWriteCtx, this, classId, version);
}

char AStream::ReadClassMark(int32_t classId) {
    if (useTags) {
        if (!TakeNextTag(kClassMark)) SkipToTag(kClassMark, 0);
        SetObjectTags(0);
    }
    return CallRoutine(classReadFunc, classReadCtx, this, classId);
}

char AStream::CheckClassMark(int32_t classId, char minVersion, char maxVersion) {
    const signed char version = static_cast<signed char>(ReadClassMark(classId));
    if (version < static_cast<signed char>(minVersion) || version > static_cast<signed char>(maxVersion))
        +XError("STRM_ILLEGAL_OBJECT_VERSION", "Char4 pcid", classId, "int version",
                static_cast<int32_t>(version), "int min",
                static_cast<int32_t>(static_cast<signed char>(minVersion)), "int max",
                static_cast<int32_t>(static_cast<signed char>(maxVersion)), 0);
    return static_cast<char>(version);
}

void AStream::WriteBeginTagMark(char minorVersion) {
    // The descriptor names both the tag mark and the minor version: one name.
    if (minorVersion < 1)  // a signed char holds at most 127
        +XError("STRM_ILLEGAL_MINOR_VERSION", "int TagMark, MinorVersion", static_cast<int32_t>(minorVersion),
                "int min", int32_t{1}, "int max", int32_t{127}, 0);
    if (!WritesWhole()) {
        if (useTags) {
            SetObjectTags(1);
            PutTag(kBeginMark);
        }
        TraceTagLine("", "Minor Version", minorVersion);
        coreWriteFunc(this, &minorVersion, 1);
        return;
    }
    // The mark and the minor byte in one core call, and the object's field
    // tags on only once both are written: a failed write leaves neither.
    char bytes[2] = {kBeginMark, minorVersion};
    if (useTags) TraceTagLine("", "TagMark", kBeginMark);
    TraceTagLine("", "Minor Version", minorVersion);
    coreWriteFunc(this, useTags ? bytes : bytes + 1, useTags ? 2 : 1);
    if (useTags) SetObjectTags(1);
}

char AStream::ReadBeginTagMark() {
    if (!hasMinorVersion) {
        TraceTagLine("", "No Tags, Minor Version", 0);
        return 0;
    }
    if (useTags) {
        SetObjectTags(1);
        const char t = SkipToTag(kBeginMark, 1);
        if (t == kClassMark || t == kEndMark) {
            // No begin mark in this object: keep the mark for the next skip.
            pendingTag = static_cast<signed char>(t);
            SetObjectTags(0);
            return 0;
        }
    }
    char minorVersion = 0;
    coreReadFunc(this, &minorVersion, 1);
    TraceTagLine("", "Minor Version", minorVersion);
    if (minorVersion < 1)  // a signed char holds at most 127
        +XError("STRM_ILLEGAL_MINOR_VERSION", "int minorVersion", static_cast<int32_t>(minorVersion),
                "int min", int32_t{1}, "int max", int32_t{127}, 0);
    return minorVersion;
}

void AStream::WriteEndObject() {
    if (!useTags) return;
    PutTag(kEndMark);
    SetObjectTags(0);
}

void AStream::ReadEndObject() {
    if (!useTags) return;
    if (!TakeNextTag(kEndMark)) SkipToTag(kEndMark, 0);
    SetObjectTags(0);
}

char AStream::SkipToTag(char wanted, unsigned char stopAtMarks) {
    if (!useTags) return 0;
    const char pending = static_cast<char>(pendingTag);
    pendingTag = 0;
    if (pending == wanted) return wanted;  // a pending tag that is not wanted is dropped
    for (;;) {
        const char t = GetTag(0);
        if (t == wanted) return t;
        if (stopAtMarks && (t == kClassMark || t == kEndMark)) return t;
        int32_t n = FixedSizeAfter(t);
        if (n == -2) +XError("STRM_UNEXPECTED_TAG", "int GotIllegalTag", static_cast<int32_t>(t), 0);
        if (t == 'A') {
            int32_t count = 0;
            GetSwapped(&count, 4);
            n = std::max(count, int32_t{0});
        } else if (t == 'L') {
            int16_t length = 0;
            GetSwapped(&length, 2);
            n = std::max(static_cast<int32_t>(length), int32_t{0});
        }
        TraceTagLine("bytes", "Skipping", n);
        // A field claiming more than the stream holds ends here: skipping
        // would move the stream past its end, and grow one that grows.
        if (IsRandom() && n > BytesRemaining()) +XError("STRM_EOF", 0);
        Skip(n);
    }
}

unsigned char AStream::AddPatch(uint32_t startPos, uint32_t patchPos, unsigned char nativeOrder) {
    if (patchCount >= kMaxPatches) return 0;
    patches[patchCount++] = Patch{patchPos, startPos, nativeOrder};
    return 1;
}

void AStream::WritePatches() {
    if (patchCount == 0) return;
    const int32_t end = GetPosition();
    const unsigned char remembered = swapBytes;
    // However the writing ends, the table is emptied (the entries written
    // stay written) and the stream is left at its end in its own order: a
    // failed entry must not leave it swapped at a patch, nor queue the
    // entries for the next call.
    ovcore::ScopeExit restore([&] {
        for (Patch& patch : patches) patch = Patch{};
        patchCount = 0;
        (void)ovcore::detail::RunSuppressed([&] { SetPosition(end); });
        (void)ovcore::detail::RunSuppressed([&] { SetSwapBytes(remembered); });
    });
    for (int32_t i = 0; i < patchCount; ++i) {
        const Patch& patch = patches[i];
        SetPosition(static_cast<int32_t>(patch.patchPos));
        SetSwapBytes(patch.nativeOrder ? remembered : 1);
        WriteLong("patchsize", static_cast<int32_t>(static_cast<uint32_t>(end) - patch.startPos));
    }
    restore.Release();
    SetPosition(end);
    for (Patch& patch : patches) patch = Patch{};
    patchCount = 0;
    SetSwapBytes(remembered);
}
