// What every part of the command language shares, from its lowest part
// (QueltValue.cpp): interned texts of computed error codes, bounded copies of
// texts, the "C" locale's character classes, and owners and copies of values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ovcore/quelt/QueltValue.h"

namespace ovcore::detail {

/// A process-lifetime copy of text (XError keeps its codes by pointer).
const char* QueltIntern(std::string_view text);

/// The stack a nesting line or expression level leaves for what it calls (a
/// handler, the next levels up to their own check, an error's unwinding):
/// input nests as deep as the stack it runs on allows (a thread's, down to
/// a library thread's 512 KB, or a host's fiber's), not as deep as the
/// counted bounds alone allow.
inline constexpr size_t kQueltStackReserve = size_t{160} * 1024;
/// The stack a run may use below its outermost level's frame where that
/// frame is not on its thread's own stack (a host's fiber or coroutine
/// stack) or the thread's stack cannot be measured, unless the host set
/// another (SetQueltStackBudget): the reserve and 224 KB of levels, room
/// for the fifteen scripts that may run one inside another, with a margin
/// (a script level takes up to about 10 KB in a sanitizer build).
inline constexpr size_t kQueltStackBudgetDefault = size_t{384} * 1024;
/// The budget in force (SetQueltStackBudget's, else the default).
size_t QueltStackBudget();
/// One level of nesting input (a line, a nested line, an expression level)
/// for its lifetime. The outermost level of a thread finds the stack it runs
/// on: the thread's own; off it (a host's fiber or coroutine stack, or the
/// thread's stack cannot be measured now), the budget below the outermost
/// level's frame, within the mapping that holds it where that can be read.
/// The levels inside measure from that stack, and one whose frame lies off
/// it (the host switched stacks in between) finds its own again. Raises
/// "OVT_RECURSION" (nothing counted) when less than kQueltStackReserve of the
/// stack is left.
class QueltStackLevel {
public:
    QueltStackLevel();
    ~QueltStackLevel();
    QueltStackLevel(const QueltStackLevel&) = delete;
    QueltStackLevel& operator=(const QueltStackLevel&) = delete;
};

/// A text cut to 255 characters for an error parameter.
std::string QueltParmText(std::string_view text);

/// Copies text and its zero into a buffer of 256 bytes. Raises
/// "OVT_OVERFLOW" (nothing written) for a text over 255 characters.
void QueltCopyBounded(const std::string& text, char* buffer);

/// isspace for any char value ("C" locale); inline, as the lexer asks it of
/// every character.
inline bool QueltIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// isdigit of the "C" locale, inline: the lexer asks it of every character.
inline bool QueltIsDigit(char c) { return c >= '0' && c <= '9'; }

/// A copy of a value owning its own text. Raises memory errors.
value_t QueltCopyValue(const value_t& v);

/// Owns a value until it is handed on.
struct QueltValueHolder {
    value_t v = QueltEmptyValue();
    QueltValueHolder() = default;
    QueltValueHolder(const QueltValueHolder&) = delete;
    QueltValueHolder& operator=(const QueltValueHolder&) = delete;
    ~QueltValueHolder() { ReleaseValue(&v); }
    value_t Take() {
        value_t out = v;
        v = QueltEmptyValue();
        return out;
    }
};

}  // namespace ovcore::detail
