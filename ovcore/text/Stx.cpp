#include "ovcore/text/Stx.h"

#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/text/I18NSettings.h"

OvTextTranslation& stx(const char* key) {
    if (!OV_CHECK(key)) key = "";
    I18NSettings* settings = gI18NSettings.load(std::memory_order_acquire);
    if (settings && *key) return settings->GetTable().FindString(key);
    // One entry per thread, so that two threads asking at once do not
    // overwrite each other's answer.
    thread_local OvTextTranslation fallback;
    fallback.SetText(OvText(key));
    // Empty, not absent: a caller may print them.
    fallback.SetKey("");
    fallback.SetFilePath("");
    fallback.SetContext("");
    fallback.SetLineNo(0);
    fallback.SetModified(0);
    fallback.SetModTime(0);
    return fallback;
}

namespace {
const char* TranslatedText(const char* key) { return static_cast<char*>(stx(key)); }
// Texts the runtime shows (document progress) come from the translation table
// once this file is part of the program.
[[maybe_unused]] const bool gUserTextInstalled = (SetUserTextHook(&TranslatedText), true);
}  // namespace
