/*
 * Adds to a text a key and details of where it came from: file path, line number, context and a
 * modified flag. The strings are private copies, so callers keep ownership of what they pass in.
 * Put writes the base text first, then this class's mark and the key, and with withContext set
 * also the remaining details; Get reads in the same order. Nothing in the stream records which
 * form was written, so both sides must pass the same withContext.
 */
#include "ovcore/text/OvTextTranslation.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/text/internal/OwnedString.h"
#include "ovcore/text/internal/TextTesting.h"

namespace {

using ovcore::detail::CopyOf;

// The tests' stand-in for strlen (SetEntryStringLengthForTesting).
std::atomic<size_t (*)(const char*)> gEntryMeasureForTesting{nullptr};

// A string is written as a long length and then its bytes with the NUL, a
// count that is a long too: a length past that is refused, never cut.
int32_t WritableLength(const std::unique_ptr<char[]>& s) {
    // A null string and an empty one both go out as length 0, and GetString brings both back as
    // null.
    if (!s) return 0;
    // Loaded once into a local, so a store of null from another thread cannot fall between the
    // test and the call.
    const auto measure = gEntryMeasureForTesting.load(std::memory_order_relaxed);
    const size_t length = measure ? measure(s.get()) : std::strlen(s.get());
    // A length of 2147483646 still passes, as its count with the NUL is 2147483647, the largest a
    // long holds.
    if (length > size_t{INT32_MAX} - 1) +XError("MEM_OUT_OF_MEMORY", 0);
    return static_cast<int32_t>(length);
}

// "abc" goes out as length 3 and then 4 bytes. A null s is fine only with length 0.
void PutString(AStream* stream, const char* lengthLabel, const char* label, const char* s, int32_t length) {
    stream->WriteLong(lengthLabel, length);
    if (length != 0) stream->WriteBytes(label, s, length + 1);
}

// The length comes from outside: it is checked against what the stream still
// holds before anything is allocated, and what is read is always terminated.
void GetString(AStream* stream, const char* lengthLabel, const char* label, std::unique_ptr<char[]>& s) {
    const int32_t length = stream->ReadLong(lengthLabel);
    // The NUL counts too: a length of 10 needs 11 bytes remaining. Widening first keeps the sum
    // from wrapping.
    if (length < 0 || (length != 0 && stream->IsRandom() && int64_t{length} + 1 > stream->BytesRemaining()))
        +XError("STRM_BAD_LENGTH", "long length", length, 0);
    if (length == 0) {
        s.reset();
        return;
    }
    auto text = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
    stream->ReadBytes(label, text.get(), length + 1);
    text[length] = 0;
    // Replaced only after the read, so a ReadBytes that raises leaves the former string in place.
    s = std::move(text);
}

}  // namespace

OvTextTranslation::OvTextTranslation(const char* text, const char* key, int32_t encoding, int32_t script,
                                     int32_t language)
    : OvText(text, encoding, script, language), fKey(CopyOf(key)) {}

OvTextTranslation::OvTextTranslation(const unsigned char* pascalText, const char* key, int32_t encoding,
                                     int32_t script, int32_t language)
    : OvText(pascalText, encoding, script, language), fKey(CopyOf(key)) {}

OvTextTranslation::OvTextTranslation(const uint16_t* unicodeText, const char* key, int32_t script,
                                     int32_t language)
    : OvText(unicodeText, script, language), fKey(CopyOf(key)) {}

// The key comes from the argument, not from other. fModTime is not carried over here, though
// operator= does copy it.
OvTextTranslation::OvTextTranslation(const OvTextTranslation& other, const char* key)
    : OvText(other),
      fKey(CopyOf(key)),
      fFilePath(CopyOf(other.GetFilePath())),
      fLineNo(other.fLineNo),
      fModified(other.fModified),
      fContext(CopyOf(other.GetContext())) {}

OvTextTranslation::~OvTextTranslation() = default;

OvTextTranslation& OvTextTranslation::operator=(const OvTextTranslation& other) {
    if (&other == this) return *this;
    // The strings are copied before anything changes, so an assignment that
    // runs out of memory leaves this entry as it was.
    auto key = CopyOf(other.GetKey());
    auto filePath = CopyOf(other.GetFilePath());
    auto context = CopyOf(other.GetContext());
    // The last step that can run out of memory, and CopyFrom makes its own copies before changing
    // anything. The moves and plain assignments after it cannot fail.
    OvText::operator=(other);
    fKey = std::move(key);
    fFilePath = std::move(filePath);
    fContext = std::move(context);
    fLineNo = other.fLineNo;
    fModified = other.fModified;
    fModTime = other.fModTime;
    return *this;
}

AObject* OvTextTranslation::Copy() { return new OvTextTranslation(*this, GetKey()); }
static_assert(OvTextTranslation::kClassID == kOvTextTranslationClassID);
OV_DEFINE_PERSISTENT(OvTextTranslation)

void OvTextTranslation::SetKey(const char* key) { fKey = CopyOf(key); }
void OvTextTranslation::SetFilePath(const char* path) { fFilePath = CopyOf(path); }
void OvTextTranslation::SetContext(const char* context) { fContext = CopyOf(context); }

// The sign tells how s sorts against the key: "a" against key "b" gives -1. A null s counts as
// empty, and an entry without a key answers 0 for every s.
int OvTextTranslation::KeyCompare(const char* s) const {
    if (!fKey) return 0;
    const int c = std::strcmp(s ? s : "", fKey.get());
    return (c > 0) - (c < 0);
}

void OvTextTranslation::Put(AStream* stream, AIODesc* descriptor, unsigned char withContext) {
    // Every length is checked before the first byte goes out.
    const int32_t keyLength = WritableLength(fKey);
    // Without context these strings are not measured, so an overlong path cannot stop the short
    // form from being written.
    const int32_t pathLength = withContext ? WritableLength(fFilePath) : 0;
    const int32_t contextLength = withContext ? WritableLength(fContext) : 0;
    OvText::Put(stream, descriptor);
    stream->WriteClassMark(static_cast<int32_t>(kOvTextTranslationClassID), 1);
    PutString(stream, "keyLength", "fKey", fKey.get(), keyLength);
    if (!withContext) return;
    PutString(stream, "pathLength", "fFilePath", fFilePath.get(), pathLength);
    PutString(stream, "contextLength", "fContext", fContext.get(), contextLength);
    stream->WriteLong("fLineNo", fLineNo);
    stream->WriteBoolean("fModified", fModified);
}

void OvTextTranslation::Get(AStream* stream, AIODesc* descriptor, unsigned char withContext) {
    OvText::Get(stream, descriptor);
    stream->ReadClassMark(static_cast<int32_t>(kOvTextTranslationClassID));  // the answer is not checked
    GetString(stream, "keyLength", "fKey", fKey);
    // The short form leaves path, context, line number and modified flag as they were before the
    // call.
    if (!withContext) return;
    GetString(stream, "pathLength", "fFilePath", fFilePath);
    GetString(stream, "contextLength", "fContext", fContext);
    fLineNo = stream->ReadLong("fLineNo");
    fModified = stream->ReadBoolean("fModified");
}

// Calls through the two-argument pair use the short form, so only the text and key survive a round
// trip.
void OvTextTranslation::Put(AStream* stream, AIODesc* descriptor) { Put(stream, descriptor, 0); }
void OvTextTranslation::Get(AStream* stream, AIODesc* descriptor) { Get(stream, descriptor, 0); }

// Passing null brings back strlen. The setting holds for the whole process until it is changed
// again.
void SetEntryStringLengthForTesting(size_t (*measure)(const char* s)) {
    gEntryMeasureForTesting.store(measure);
}
