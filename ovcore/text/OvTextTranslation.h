// OvTextTranslation: a text together with its lookup key and where the source
// text came from (file path, context, line, modified flag, modification
// time). The entries of translation tables and the answers of stx are of
// this class. Strings are owned copies; null means none.
#pragma once

#include "ovcore/base/Export.h"

#include <cstdint>
#include <memory>

#include "ovcore/text/OvText.h"

OVCORE_API_BEGIN

class OvTextTranslation : public OvText {
public:
    /// The text as OvText has it, then the key (copied; null for none).
    /// Asserts as OvText; raises nothing.
    explicit OvTextTranslation(const char* text = "", const char* key = nullptr,
                               int32_t encoding = kOvSystemCode, int32_t script = kOvSystemCode,
                               int32_t language = kOvSystemCode);
    /// Copy of other's text, the given key, other's path, line, modified flag
    /// and context; the modification time is 0.
    OvTextTranslation(const OvTextTranslation& other, const char* key = nullptr);
    ~OvTextTranslation() override;
    /// The text, then copies of all source fields including the modification time.
    OvTextTranslation& operator=(const OvTextTranslation& other);

    AObject* Copy() override;
    OV_DECLARE_CLASS(OvTextTranslation, OvText)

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
