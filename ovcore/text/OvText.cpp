#include "ovcore/text/OvText.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>

#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/text/internal/TextTesting.h"

int32_t OvText::gSystemEncoding = kOvSystemCode;
int32_t OvText::gSystemScript = kOvSystemCode;
int32_t OvText::gSystemLanguage = kOvSystemCode;
unsigned char OvText::gHasBeenInitialized = 0;

namespace {

constexpr const char* kNoEightBit = "Non-Unicode string not available\n";

int64_t gLengthBias = 0;  // SetTextLengthBiasForTesting

// Each form's length is written as a long with the block's size (length + 2
// bytes, or 2 bytes a unit and the 0 unit) right after it: both stay 32-bit.
constexpr int64_t kMaxChars = INT32_MAX - 2;
constexpr int64_t kMaxUnits = (INT32_MAX - 2) / 2;

// Refuses a length, summed wide, that a form cannot hold; answers it.
int32_t CheckedLength(int64_t length, int64_t most) {
    if (length + gLengthBias > most) +XError("MEM_OUT_OF_MEMORY", 0);
    return static_cast<int32_t>(length);
}

// A missing UTF-16 form counts as empty (a 'UNIC' text read back without units).
int64_t UnitCount(const uint16_t* units) {
    int64_t n = 0;
    if (units)
        while (units[n] != 0) ++n;
    return n;
}

// A copy of a UTF-16 form up to and including its 0 unit. Raises
// "MEM_OUT_OF_MEMORY" for one longer than a text holds.
std::unique_ptr<uint16_t[]> CopyUnits(const uint16_t* units) {
    const int32_t n = CheckedLength(UnitCount(units), kMaxUnits);
    auto copy = std::make_unique<uint16_t[]>(static_cast<size_t>(n) + 1);
    std::copy_n(units, n + 1, copy.get());
    return copy;
}

const char* CharsOf(const std::unique_ptr<unsigned char[]>& block) {
    return block ? reinterpret_cast<const char*>(block.get() + 1) : "";
}

unsigned char LengthByte(int32_t length) {
    return static_cast<unsigned char>(std::min(length, int32_t{255}));
}

int Sign(int v) { return (v > 0) - (v < 0); }

int32_t CompareUnits(const uint16_t* a, const uint16_t* b) {
    static const uint16_t kEmpty[1] = {0};
    if (!a) a = kEmpty;
    if (!b) b = kEmpty;
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;  // a 0 unit sorts before any other
        if (*a == 0) return 0;
    }
}

// A stored length is refused when negative or when its form (length units of
// unitSize bytes plus the 2 bytes of length byte and NUL, or of the 0 unit)
// could not fit in what remains of the stream.
void CheckStoredLength(AStream* stream, int32_t length, int64_t unitSize) {
    const int64_t remaining = int64_t{stream->GetLength()} - stream->GetPosition();
    if (length < 0 || (length != 0 && int64_t{length} * unitSize + 2 > remaining))
        +XError("STRM_BAD_LENGTH", "long length", length, 0);
}

}  // namespace

void SetTextLengthBiasForTesting(int64_t bias) { gLengthBias = bias; }

void OvText::BaseInit(int32_t encoding, int32_t script, int32_t language) {
    IPortable();
    // Written only when they differ: texts are made on many threads at once,
    // and a store of the same value from each of them would still race.
    if (!gHasBeenInitialized && (gSystemEncoding != kOvSystemCode || gSystemScript != kOvSystemCode ||
                                 gSystemLanguage != kOvSystemCode))
        gSystemEncoding = gSystemScript = gSystemLanguage = kOvSystemCode;
    fText.reset();
    fLength = 0;
    fUniText.reset();
    fConvBuffer.reset();
    fConvLength = 0;
    fConvEncoding = gSystemEncoding;
    fEncoding = encoding == kOvSystemCode ? gSystemEncoding : encoding;
    fScript = script == kOvSystemCode ? gSystemScript : script;
    fLanguage = language == kOvSystemCode ? gSystemLanguage : language;
}

void OvText::SetBlock(const char* chars, int32_t length) {
    auto block = std::make_unique<unsigned char[]>(static_cast<size_t>(length) + 2);
    block[0] = LengthByte(length);
    if (length > 0) std::memcpy(block.get() + 1, chars, static_cast<size_t>(length));
    block[length + 1] = 0;
    fText = std::move(block);
    fLength = length;
}

OvText::OvText(const char* inCString, int32_t encoding, int32_t script, int32_t language) {
    BaseInit(encoding, script, language);
    if (!OV_CHECK(inCString)) inCString = "";
    SetBlock(inCString, CheckedLength(static_cast<int64_t>(std::strlen(inCString)), kMaxChars));
}

OvText::OvText(const unsigned char* inPString, int32_t encoding, int32_t script, int32_t language) {
    BaseInit(encoding, script, language);
    static const unsigned char kEmpty[1] = {0};
    if (!OV_CHECK(inPString)) inPString = kEmpty;
    SetBlock(reinterpret_cast<const char*>(inPString + 1), inPString[0]);
}

OvText::OvText(const uint16_t* inUnicodeString, int32_t script, int32_t language) {
    BaseInit(kOvUnicodeEncoding, script, language);
    static const uint16_t kEmpty[1] = {0};
    if (!OV_CHECK(inUnicodeString)) inUnicodeString = kEmpty;
    fUniText = CopyUnits(inUnicodeString);
}

// A copy is a new persistent object: it takes the text, none of the original's identity.
OvText::OvText(const OvText& other) : APortable() {  // NOLINT(bugprone-copy-constructor-init)
    BaseInit(other.fEncoding, other.fScript, other.fLanguage);
    CopyFrom(other);
}

OvText::~OvText() = default;

OvText& OvText::operator=(const OvText& other) {
    if (&other != this) SetText(other);
    return *this;
}

void OvText::SetText(const OvText& other) {
    if (&other == this) return;
    CopyFrom(other);
    fEncoding = other.fEncoding;
    fScript = other.fScript;
    fLanguage = other.fLanguage;
}

// Deep copies of the length, both forms and the conversion buffer; a form
// other lacks is absent afterwards. Every copy is made before the first is
// put in place, so a copy that runs out of memory leaves this text as it was.
void OvText::CopyFrom(const OvText& other) {
    std::unique_ptr<unsigned char[]> text;
    if (other.fText) {
        text = std::make_unique<unsigned char[]>(static_cast<size_t>(other.fLength) + 2);
        std::memcpy(text.get(), other.fText.get(), static_cast<size_t>(other.fLength) + 2);
    }
    std::unique_ptr<uint16_t[]> units = other.fUniText ? CopyUnits(other.fUniText.get()) : nullptr;
    std::unique_ptr<unsigned char[]> conv;
    const int32_t convLength = other.fConvBuffer && other.fConvLength > 0 ? other.fConvLength : 0;
    if (convLength > 0) {
        conv = std::make_unique<unsigned char[]>(static_cast<size_t>(convLength));
        std::memcpy(conv.get(), other.fConvBuffer.get(), static_cast<size_t>(convLength));
    }
    fText = std::move(text);
    fLength = fText ? other.fLength : 0;
    fUniText = std::move(units);
    fConvBuffer = std::move(conv);
    fConvLength = convLength;
    fConvEncoding = other.fConvEncoding;
}

AObject* OvText::Copy() { return new OvText(*this); }
static_assert(OvText::kClassID == kOvTextClassID);
OV_DEFINE_PERSISTENT(OvText)

// ---- forms and conversions ----

unsigned char OvText::TranslateEncoding(int32_t target) {
    if (fEncoding == target) return 1;
    if (fEncoding != kOvUnicodeEncoding && target != kOvUnicodeEncoding) return 0;
    if (target == kOvUnicodeEncoding) {
        if (!fUniText) {
            // Widening takes each byte as unsigned: 0xE9 becomes 0x00E9.
            const auto* bytes = reinterpret_cast<const unsigned char*>(CharsOf(fText));
            const int32_t n = CheckedLength(
                static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(bytes))), kMaxUnits);
            auto units = std::make_unique<uint16_t[]>(static_cast<size_t>(n) + 1);
            for (int32_t i = 0; i < n; ++i) units[i] = bytes[i];
            units[n] = 0;
            fUniText = std::move(units);
        }
    } else if (!fText) {
        const auto n = static_cast<int32_t>(UnitCount(fUniText.get()));  // within kMaxUnits
        auto block = std::make_unique<unsigned char[]>(static_cast<size_t>(n) + 2);
        block[0] = LengthByte(n);
        for (int32_t i = 0; i < n; ++i) block[i + 1] = static_cast<unsigned char>(fUniText[i] & 0xFF);
        block[n + 1] = 0;
        fText = std::move(block);
        fLength = n;
    }
    fEncoding = target;
    return 1;
}

int32_t OvText::GetDefaultLanguageEncoding(int32_t) const { return kOvAsciiEncoding; }

void OvText::MakeText() {
    if (!fText) TranslateEncoding(GetDefaultLanguageEncoding(fLanguage));
}

void OvText::MakeUniText() {
    if (fUniText) return;
    if (fEncoding == kOvUnicodeEncoding)
        fUniText = std::make_unique<uint16_t[]>(1);  // a 'UNIC' text read back without units is empty
    else
        TranslateEncoding(kOvUnicodeEncoding);
}

OvText::operator char*() {
    MakeText();
    return fText ? reinterpret_cast<char*>(fText.get() + 1) : nullptr;
}

OvText::operator unsigned char*() {
    MakeText();
    return fText.get();
}

OvText::operator uint16_t*() {
    MakeUniText();
    return fUniText.get();
}

int32_t OvText::TextLength() const {
    if (fEncoding == kOvUnicodeEncoding) return static_cast<int32_t>(UnitCount(fUniText.get()));
    return fText ? fLength : 0;
}

int32_t OvText::Contains(const OvText&) const { return 0; }

int32_t OvText::Compare(const OvText& other, unsigned char, unsigned char) const {
    if (&other == this) return 0;
    if (fEncoding == other.fEncoding && fEncoding != kOvUnicodeEncoding)
        return Sign(std::strcmp(CharsOf(fText), CharsOf(other.fText)));  // strcmp compares unsigned bytes
    if (fEncoding == kOvUnicodeEncoding && other.fEncoding == kOvUnicodeEncoding)
        return CompareUnits(fUniText.get(), other.fUniText.get());
    // Mixed encodings: compare widened copies so neither object changes.
    OvText left(*this), right(other);
    left.TranslateEncoding(kOvUnicodeEncoding);
    right.TranslateEncoding(kOvUnicodeEncoding);
    return CompareUnits(left.fUniText.get(), right.fUniText.get());
}

// ---- concatenation ----

namespace {
// The units of a and then b (each null or zero-terminated), zero-terminated.
// Raises "MEM_OUT_OF_MEMORY" when the sum passes what a text holds.
std::unique_ptr<uint16_t[]> JoinUnits(const uint16_t* a, const uint16_t* b) {
    const int64_t na = UnitCount(a);
    const int64_t nb = UnitCount(b);
    (void)CheckedLength(na + nb + gLengthBias, kMaxUnits);
    auto units = std::make_unique<uint16_t[]>(static_cast<size_t>(na) + nb + 1);
    if (na) std::copy_n(a, na, units.get());
    if (nb) std::copy_n(b, nb, units.get() + na);
    units[na + nb] = 0;
    return units;
}

// The block of length byte, the na characters of a and the nb of b (after
// their length bytes), and a zero. Raises "MEM_OUT_OF_MEMORY" when the sum
// passes what a text holds.
std::unique_ptr<unsigned char[]> JoinBytes(const unsigned char* a, int32_t na, const unsigned char* b,
                                           int32_t nb) {
    (void)CheckedLength(int64_t{na} + nb + gLengthBias, kMaxChars);
    auto block = std::make_unique<unsigned char[]>(static_cast<size_t>(na) + nb + 2);
    block[0] = LengthByte(na + nb);  // within kMaxChars: checked above
    if (na) std::memcpy(block.get() + 1, a + 1, static_cast<size_t>(na));
    if (nb) std::memcpy(block.get() + 1 + na, b + 1, static_cast<size_t>(nb));
    block[na + nb + 1] = 0;
    return block;
}
}  // namespace

void OvText::Concatenate(const OvText& other) {
    if (other.NullString()) return;
    const OvText* source = &other;
    OvText converted;
    if (other.fEncoding != fEncoding) {
        converted = other;
        // Only a side in 'UNIC' makes the conversion possible; then both meet
        // in 'UNIC'. Two 8-bit encodings: the bytes go over unchanged.
        if (converted.TranslateEncoding(fEncoding)) {
            TranslateEncoding(kOvUnicodeEncoding);
            converted.TranslateEncoding(kOvUnicodeEncoding);
        }
        source = &converted;
    }
    if (fEncoding == kOvUnicodeEncoding) {
        auto units = JoinUnits(fUniText.get(), source->fUniText.get());
        fText.reset();
        fLength = 0;
        fUniText = std::move(units);
    } else {
        const int32_t a = fText ? fLength : 0;
        const int32_t b = source->fText ? source->fLength : 0;
        auto block = JoinBytes(fText.get(), a, source->fText.get(), b);
        fUniText.reset();
        fText = std::move(block);
        fLength = a + b;
    }
}

OvText& OvText::operator+=(const OvText& other) {
    Concatenate(other);
    return *this;
}
OvText& OvText::operator+=(const char* text) { return *this += OvText(text); }
OvText& OvText::operator+=(const unsigned char* pascalText) { return *this += OvText(pascalText); }

OvText OvText::operator+(const OvText& other) const {
    OvText result(*this);
    result += other;
    return result;
}
OvText OvText::operator+(const char* text) const { return *this + OvText(text); }
OvText OvText::operator+(const unsigned char* pascalText) const { return *this + OvText(pascalText); }

OvText operator+(const char* left, const OvText& right) {
    OvText result(left);
    result += right;
    return result;
}
OvText operator+(const unsigned char* left, const OvText& right) {
    OvText result(left);
    result += right;
    return result;
}

// ---- standard streams ----

std::ostream& OvText::operator>>(std::ostream& os) const {
    if (!fText) {
        std::cerr << kNoEightBit;
        return os;
    }
    return os << CharsOf(fText);
}

std::istream& OvText::operator<<(std::istream& is) {
    if (!fText) {
        std::cerr << kNoEightBit;
        return is;
    }
    std::string word;
    is >> word;
    // The block has room for fLength characters; a longer word is cut.
    // Compared wide: a word of 2 GiB or more once became a negative count.
    const auto n = static_cast<int32_t>(std::min(word.size(), static_cast<size_t>(fLength)));
    std::memcpy(fText.get() + 1, word.data(), static_cast<size_t>(n));
    fText[n + 1] = 0;
    fText[0] = LengthByte(n);
    fLength = n;
    return is;
}

std::ostream& operator<<(std::ostream& os, const OvText& text) { return text >> os; }
std::istream& operator>>(std::istream& is, OvText& text) { return text << is; }

// ---- persistence ----

void OvText::Put(AStream* stream, AIODesc* descriptor) {
    APortable::Put(stream, descriptor);
    // Always 'OvTx': subclasses write their own mark after this part.
    stream->WriteClassMark(static_cast<int32_t>(kOvTextClassID), 1);
    const int32_t length = fText ? fLength : 0;
    stream->WriteLong("fLength", length);
    if (length != 0) stream->WriteBytes("fText", fText.get(), length + 2);
    const auto uniLength = static_cast<int32_t>(UnitCount(fUniText.get()));  // within kMaxUnits
    stream->WriteLong("uniLength", uniLength);
    if (uniLength != 0) stream->WriteBytes("fUniText", fUniText.get(), uniLength * 2 + 2);
    stream->WriteLong("fEncoding", fEncoding);
    stream->WriteLong("fScript", fScript);
    stream->WriteLong("fLanguage", fLanguage);
}

void OvText::Get(AStream* stream, AIODesc* descriptor) {
    APortable::Get(stream, descriptor);
    stream->ReadClassMark(static_cast<int32_t>(kOvTextClassID));  // the answer is not checked

    const int32_t length = stream->ReadLong("fLength");
    CheckStoredLength(stream, length, 1);
    auto block = std::make_unique<unsigned char[]>(static_cast<size_t>(length) + 2);
    if (length != 0) stream->ReadBytes("fText", block.get(), length + 2);
    // Whatever the stream held, the block ends in NUL and its length byte fits.
    block[0] = LengthByte(length);
    block[length + 1] = 0;
    fText = std::move(block);
    fLength = length;

    const int32_t uniLength = stream->ReadLong("uniLength");
    CheckStoredLength(stream, uniLength, 2);
    fUniText.reset();
    if (uniLength != 0) {
        auto units = std::make_unique<uint16_t[]>(static_cast<size_t>(uniLength) + 1);
        stream->ReadBytes("fUniText", units.get(), uniLength * 2 + 2);
        units[uniLength] = 0;
        fUniText = std::move(units);
    }
    fEncoding = stream->ReadLong("fEncoding");
    fScript = stream->ReadLong("fScript");
    fLanguage = stream->ReadLong("fLanguage");
}
