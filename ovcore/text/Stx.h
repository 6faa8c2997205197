// stx: the text to show for a source text. Without a loaded translation table
// the answer is the key itself, held in a fallback entry of the calling
// thread; each call on that thread replaces it, so use the answer (for
// example as a C text) before the next call.
#pragma once

#include "ovcore/base/Export.h"

#include "ovcore/text/OvTextTranslation.h"

OVCORE_API_BEGIN

/// The translation of key; without translation tables, this thread's fallback
/// entry now holding key as an 8-bit text labelled 'SYST' with no key, path
/// or context, line 0, not modified, time 0. Asserts "key". Raises nothing.
OvTextTranslation& stx(const char* key);

OVCORE_API_END
