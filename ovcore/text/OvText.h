// OvText: the library's persistent text value. One text in an 8-bit form, a
// UTF-16 form or both, labelled with an encoding, a script and a language
// (four-character codes). Under 'UNIC' the UTF-16 form is the primary one;
// under any other encoding the 8-bit form is. Whenever both are present they
// hold the same text; an operation that changes the text drops the form it
// does not rewrite. No code-page conversion is ever made between two 8-bit
// encodings: only widening bytes to units and narrowing units to their low byte.
//
// 8-bit block: [length byte (255 when the length is 255 or more)] chars NUL.
// UTF-16 form: units in machine order, ended by a 0 unit.
//
// Stream layout (class id 'OvTx', version 1), after the class mark:
//   long fLength; [bytes: the whole 8-bit block, fLength + 2, when fLength != 0]
//   long uniLength; [bytes: units and the 0 unit, uniLength*2 + 2, when != 0]
//   long fEncoding; long fScript; long fLanguage
//
// Errors: "STRM_BAD_LENGTH" ("long length") from Get for a stored length
// that is negative or larger than the rest of the stream; the stream's own
// errors pass through. A null text given to a constructor is a failed assertion.
// Lengths are summed in 64 bits: a text longer than its form can hold
// (INT32_MAX - 2 characters, (INT32_MAX - 2) / 2 units), from a constructor,
// a concatenation or a widening, raises "MEM_OUT_OF_MEMORY" and changes
// nothing.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/objsys/APortable.h"

OVCORE_API_BEGIN

class AStream;
class AIODesc;

/// The codes the text functions know by name.
inline constexpr int32_t kOvSystemCode = OvFourCC("SYST");
inline constexpr int32_t kOvUnicodeEncoding = OvFourCC("UNIC");
inline constexpr int32_t kOvAsciiEncoding = OvFourCC("ASCI");
inline constexpr uint32_t kOvTextClassID = static_cast<uint32_t>(OvFourCC("OvTx"));

class OvText : public APortable {
    OV_DECLARE_PERSISTENT(OvText, APortable, "OvTx", 1, 1)

    /// Process defaults of the three labels; the host may store its own once
    /// it sets gHasBeenInitialized.
    static int32_t gSystemEncoding;
    static int32_t gSystemScript;
    static int32_t gSystemLanguage;
    /// While 0, every construction first resets the three defaults to 'SYST'.
    static unsigned char gHasBeenInitialized;

    /// An 8-bit text copied from a C text. Asserts "inCString". Raises
    /// "MEM_OUT_OF_MEMORY" for a text longer than INT32_MAX - 2 characters.
    /// Implicit: callers pass C texts wherever a text is asked for.
    OvText(const char* inCString = "", int32_t encoding = kOvSystemCode, int32_t script = kOvSystemCode,
           int32_t language = kOvSystemCode);
    /// An 8-bit text copied from a length-prefixed string. Asserts "inPString".
    explicit OvText(const unsigned char* inPString, int32_t encoding = kOvSystemCode,
                    int32_t script = kOvSystemCode, int32_t language = kOvSystemCode);
    /// A 'UNIC' text copied up to and including the 0 unit; no 8-bit form.
    /// Asserts "inUnicodeString".
    explicit OvText(const uint16_t* inUnicodeString, int32_t script = kOvSystemCode,
                    int32_t language = kOvSystemCode);
    /// Deep copy of both forms and the conversion buffer; labels pass through
    /// the 'SYST' replacement.
    OvText(const OvText& other);
    ~OvText() override;
    /// SetText(other) unless other is this object.
    OvText& operator=(const OvText& other);
    /// Copies length, both forms (a form other lacks is absent afterwards),
    /// the three labels and the conversion buffer.
    void SetText(const OvText& other);

    /// A new object with the same text (the byte copy of the base would share buffers).
    AObject* Copy() override;
    /// Writes the class mark 'OvTx' version 1 and the fields (layout above).
    /// Raises what the stream raises.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Reads what Put wrote, replacing both forms. Raises "STRM_BAD_LENGTH"
    /// for a negative or impossible length and what the stream raises; a
    /// partly read object keeps what was read so far.
    void Get(AStream* stream, AIODesc* descriptor) override;

    /// The C text (building the 8-bit form first, which relabels a 'UNIC'
    /// text 'ASCI'); null only when no 8-bit form can be had.
    operator char*();
    /// The length-prefixed block (its length byte says at most 255).
    operator unsigned char*();
    /// The UTF-16 form, building it first when missing.
    operator uint16_t*();

    /// Converts to target; true when the text now carries target. Only
    /// widening to and narrowing from 'UNIC' are possible; false otherwise,
    /// leaving the object unchanged. Raises "MEM_OUT_OF_MEMORY" (unchanged)
    /// when widening a text longer than (INT32_MAX - 2) / 2 characters.
    unsigned char TranslateEncoding(int32_t target);
    /// 'ASCI' for every language.
    int32_t GetDefaultLanguageEncoding(int32_t language) const;
    /// Units under 'UNIC', bytes otherwise; 0 without the primary form.
    int32_t TextLength() const;
    unsigned char NullString() const { return TextLength() == 0; }
    /// 0 for every argument.
    int32_t Contains(const OvText& other) const;

    int32_t GetEncoding() const { return fEncoding; }
    int32_t GetScript() const { return fScript; }
    int32_t GetLanguage() const { return fLanguage; }
    /// Full 8-bit length, never capped at 255.
    int32_t GetLength() const { return fLength; }
    bool HasText() const { return fText != nullptr; }
    bool HasUniText() const { return fUniText != nullptr; }

    /// -1, 0 or 1; the flags have no effect. Neither object changes.
    int32_t Compare(const OvText& other, unsigned char flag1 = 0, unsigned char flag2 = 0) const;
    unsigned char operator==(const OvText& other) const { return Compare(other) == 0; }
    unsigned char operator<(const OvText& other) const { return Compare(other) < 0; }
    unsigned char operator<=(const OvText& other) const { return Compare(other) < 1; }
    unsigned char operator>(const OvText& other) const { return Compare(other) > 0; }
    unsigned char operator>=(const OvText& other) const { return Compare(other) >= 0; }
    /// The same against a C text (labelled 'SYST'), so that `text == "abc"`
    /// compares texts and never pointers through the conversion to char*.
    /// Asserts "inCString" for a null text. Raises nothing.
    unsigned char operator==(const char* text) const { return Compare(OvText(text)) == 0; }
    unsigned char operator<(const char* text) const { return Compare(OvText(text)) < 0; }
    unsigned char operator<=(const char* text) const { return Compare(OvText(text)) < 1; }
    unsigned char operator>(const char* text) const { return Compare(OvText(text)) > 0; }
    unsigned char operator>=(const char* text) const { return Compare(OvText(text)) >= 0; }

    /// Appends other (see the rules in OvText.cpp). Raises
    /// "MEM_OUT_OF_MEMORY" when the joined text would be longer than a text
    /// holds (this text unchanged).
    void Concatenate(const OvText& other);
    OvText& operator+=(const OvText& other);
    OvText& operator+=(const char* text);
    OvText& operator+=(const unsigned char* pascalText);
    OvText operator+(const OvText& other) const;
    OvText operator+(const char* text) const;
    OvText operator+(const unsigned char* pascalText) const;

    /// Writes the C text to os; without an 8-bit form writes
    /// "Non-Unicode string not available\n" to std::cerr instead.
    std::ostream& operator>>(std::ostream& os) const;
    /// Reads one word into the existing 8-bit block, cut to its room; the
    /// length follows the word read. Without an 8-bit form, the message above.
    std::istream& operator<<(std::istream& is);

private:
    void BaseInit(int32_t encoding, int32_t script, int32_t language);
    void MakeText();
    void MakeUniText();
    void SetBlock(const char* chars, int32_t length);
    void CopyFrom(const OvText& other);

    std::unique_ptr<unsigned char[]> fText;
    int32_t fLength = 0;
    int32_t fEncoding = 0;
    int32_t fScript = 0;
    int32_t fLanguage = 0;
    std::unique_ptr<uint16_t[]> fUniText;
    std::unique_ptr<unsigned char[]> fConvBuffer;
    int32_t fConvLength = 0;
    int32_t fConvEncoding = 0;
};

/// A new text from the left operand (labelled 'SYST') with right appended.
OvText operator+(const char* left, const OvText& right);
OvText operator+(const unsigned char* left, const OvText& right);
/// A C text (labelled 'SYST') on the left compared with a text: the text
/// comparisons, never a pointer comparison. Asserts "inCString". Writes nothing.
inline unsigned char operator==(const char* left, const OvText& right) { return right == left; }
inline unsigned char operator<(const char* left, const OvText& right) { return right > left; }
inline unsigned char operator<=(const char* left, const OvText& right) { return right >= left; }
inline unsigned char operator>(const char* left, const OvText& right) { return right < left; }
inline unsigned char operator>=(const char* left, const OvText& right) { return right <= left; }
/// The member stream operators in their usual order.
std::ostream& operator<<(std::ostream& os, const OvText& text);
std::istream& operator>>(std::istream& is, OvText& text);

OVCORE_API_END
