// stx: the text to show for a source text. With the international settings
// in place (InitTranslationTable) the answer is the table's entry for key,
// added when missing (its text is key cut at its first "//"); it stays valid
// while the table keeps it. Without them, and for the empty key, the answer
// is a fallback entry of the calling thread holding key; each call on that
// thread replaces it, so use the answer (for example as a C text) before the
// next call. Safe on many threads at once. A table's entry is shared by
// every thread that asks for its key: its C text may be read anywhere
// (entries loaded by name or added by a lookup already hold their 8-bit
// form), but building its other form, converting it or changing it is for
// one thread at a time.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/text/OvTextTranslation.h"

OVCORE_API_BEGIN

/// The translation of key; without settings (or for ""), this thread's
/// fallback entry now holding key as an 8-bit text labelled 'SYST' with no
/// key, path or context, line 0, not modified, time 0. Asserts "key".
/// Raises nothing.
OvTextTranslation& stx(const char* key);

OVCORE_API_END
