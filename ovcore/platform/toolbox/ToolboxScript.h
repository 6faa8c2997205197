// The toolbox runtime's script system, as far as the library asks it: the
// script-variable query (is a script enabled, which language does it default
// to) and the C runtime's multi-byte code page with its lead bytes. No script
// system exists here, so the answers are a small table: script code 1 (the
// Roman script) enabled with default language 0, every other script not
// enabled, code page 0. Tests replace each answer.
#pragma once

#include <cstdint>

namespace ovcore::platform::toolbox {

/// Selectors of the script-variable query the library uses.
inline constexpr int32_t kScriptEnabled = 4;
inline constexpr int32_t kScriptLanguage = 28;  // 0x1C
/// The Roman script's platform code.
inline constexpr int32_t kRomanScript = 1;

/// The script-variable query: for kScriptEnabled, nonzero when `script` is
/// enabled (only script 1 by default); for kScriptLanguage, the script's
/// default language code (0 by default); 0 for any other selector or an
/// unknown script. Raises nothing; thread-safe.
int32_t GetScriptVariable(int32_t script, int32_t selector);

/// The C runtime's current multi-byte code page (0: none in use).
/// Raises nothing; thread-safe.
int32_t GetMultiByteCodePage();

/// True when `c` is the lead byte of a two-byte character in the current
/// code page: Shift-JIS (932) 0x81..0x9F and 0xE0..0xFC; the other
/// double-byte pages (936, 949, 950) 0x81..0xFE; never under code page 0 or
/// a single-byte page. Raises nothing; thread-safe.
bool IsMultiByteLeadByte(unsigned char c);

/// Replaces the answer of GetScriptVariable(script, selector) (for tests).
void SetScriptVariableForTesting(int32_t script, int32_t selector, int32_t value);
/// Replaces the code page (for tests).
void SetMultiByteCodePageForTesting(int32_t codePage);
/// Back to the default answers.
void ResetScriptSystemForTesting();

}  // namespace ovcore::platform::toolbox
