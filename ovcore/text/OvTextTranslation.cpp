#include "ovcore/text/OvTextTranslation.h"

#include <cstring>

namespace {

std::unique_ptr<char[]> CopyOf(const char* s) {
    if (!s) return nullptr;
    const size_t n = std::strlen(s) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), s, n);
    return copy;
}

}  // namespace

OvTextTranslation::OvTextTranslation(const char* text, const char* key, int32_t encoding, int32_t script,
                                     int32_t language)
    : OvText(text, encoding, script, language), fKey(CopyOf(key)) {}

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
    OvText::operator=(other);
    fKey = CopyOf(other.GetKey());
    fFilePath = CopyOf(other.GetFilePath());
    fContext = CopyOf(other.GetContext());
    fLineNo = other.fLineNo;
    fModified = other.fModified;
    fModTime = other.fModTime;
    return *this;
}

AObject* OvTextTranslation::Copy() { return new OvTextTranslation(*this, GetKey()); }
void OvTextTranslation::SetKey(const char* key) { fKey = CopyOf(key); }
void OvTextTranslation::SetFilePath(const char* path) { fFilePath = CopyOf(path); }
void OvTextTranslation::SetContext(const char* context) { fContext = CopyOf(context); }

int OvTextTranslation::KeyCompare(const char* s) const {
    if (!fKey) return 0;
    const int c = std::strcmp(s ? s : "", fKey.get());
    return (c > 0) - (c < 0);
}
