#include "core/utils/Stx.h"

#include "core/error/Fatal.h"

OvTextTranslation& stx(const char* key) {
    // One entry per thread, so that two threads asking at once do not
    // overwrite each other's answer.
    thread_local OvTextTranslation fallback;
    if (!OV_CHECK(key)) key = "";
    fallback.SetText(OvText(key));
    fallback.SetKey(nullptr);
    fallback.SetFilePath(nullptr);
    fallback.SetContext(nullptr);
    fallback.SetLineNo(0);
    fallback.SetModified(0);
    fallback.SetModTime(0);
    return fallback;
}
