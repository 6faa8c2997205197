// OvTextTranslation: a text together with its lookup key and where the source
// text came from (file path, context, line, modified flag, modification
// time). The entries of translation tables and the answers of stx are of
// this class. Strings are owned copies; null means none.
//
// Stream layout (class id 'XFi1', version 1), after OvText's part and the
// class mark:
//   long keyLength; [bytes: key and NUL, keyLength + 1, when keyLength != 0]
//   with context only:
//   long pathLength; [bytes: path and NUL, when != 0]
//   long contextLength; [bytes: context and NUL, when != 0]
//   long fLineNo; Boolean fModified
// The stream carries no mark of the withContext setting: a reader uses the
// writer's. The modification time is never stored.
#pragma once

#include <cstdint>
#include <memory>

#include "ovcore/base/Export.h"
#include "ovcore/text/OvText.h"

OVCORE_API_BEGIN

inline constexpr uint32_t kOvTextTranslationClassID = static_cast<uint32_t>(OvFourCC("XFi1"));

class OvTextTranslation : public OvText {
    OV_DECLARE_PERSISTENT(OvTextTranslation, OvText, "XFi1", 1, 1)

    /// The text as OvText has it, then the key (copied; null for none).
    /// Asserts as OvText; raises nothing.
    explicit OvTextTranslation(const char* text = "", const char* key = nullptr,
                               int32_t encoding = kOvSystemCode, int32_t script = kOvSystemCode,
                               int32_t language = kOvSystemCode);
    /// The same from a length-prefixed text. Asserts "inPString".
    OvTextTranslation(const unsigned char* pascalText, const char* key, int32_t encoding = kOvSystemCode,
                      int32_t script = kOvSystemCode, int32_t language = kOvSystemCode);
    /// The same from a UTF-16 text ('UNIC'). Asserts "inUnicodeString".
    OvTextTranslation(const uint16_t* unicodeText, const char* key, int32_t script = kOvSystemCode,
                      int32_t language = kOvSystemCode);
    /// Copy of other's text, the given key, other's path, line, modified flag
    /// and context; the modification time is 0.
    OvTextTranslation(const OvTextTranslation& other, const char* key = nullptr);
    ~OvTextTranslation() override;
    /// The text, then copies of all source fields including the modification time.
    OvTextTranslation& operator=(const OvTextTranslation& other);
    operator OvTextTranslation*() { return this; }

    AObject* Copy() override;

    /// Writes OvText's part, the class mark 'XFi1' version 1 and the fields
    /// (layout above). Raises what the stream raises.
    void Put(AStream* stream, AIODesc* descriptor, unsigned char withContext);
    /// Reads what Put wrote with the same withContext. Each string read
    /// replaces the old one; a length of 0 leaves none; without context the
    /// path, context, line and modified flag keep their values. Raises
    /// "STRM_BAD_LENGTH" ("long length") for a negative length or one longer
    /// than the rest of the stream (before anything is allocated), and what
    /// the stream raises; a partly read entry keeps what was read so far.
    void Get(AStream* stream, AIODesc* descriptor, unsigned char withContext);
    /// Put/Get without context.
    void Put(AStream* stream, AIODesc* descriptor) override;
    void Get(AStream* stream, AIODesc* descriptor) override;

    const char* GetKey() const { return fKey.get(); }
    const char* GetFilePath() const { return fFilePath.get(); }
    const char* GetContext() const { return fContext.get(); }
    int32_t GetLineNo() const { return fLineNo; }
    int32_t GetModTime() const { return fModTime; }
    unsigned char GetModified() const { return fModified; }
    /// Store a copy (null: none).
    void SetKey(const char* key);
    void SetFilePath(const char* path);
    void SetContext(const char* context);
    void SetLineNo(int32_t line) { fLineNo = line; }
    void SetModified(unsigned char modified) { fModified = modified; }
    void SetModTime(int32_t time) { fModTime = time; }
    /// 0 without a key; else -1, 0 or 1 as s compares with the key (strcmp).
    int KeyCompare(const char* s) const;

private:
    std::unique_ptr<char[]> fKey;
    std::unique_ptr<char[]> fFilePath;
    int32_t fLineNo = 0;
    unsigned char fModified = 0;
    int32_t fModTime = 0;
    std::unique_ptr<char[]> fContext;
};

OVCORE_API_END
