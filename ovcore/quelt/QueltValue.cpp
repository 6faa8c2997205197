// The values of the command language: text handles, values to text and
// back, coercion from one kind to another, and the texts every part shares.
#include "ovcore/quelt/QueltValue.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/internal/NumberText.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/platform/StackSpace.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltTimecode.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

using ovcore::detail::QueltCopyBounded;
using ovcore::detail::QueltIsDigit;
using ovcore::detail::QueltParmText;

namespace ovcore::detail {

const char* QueltIntern(std::string_view text) {
    static ovcore::detail::Mutex* lock = new ovcore::detail::Mutex;
    static auto* texts OV_PT_GUARDED_BY(*lock) = new std::set<std::string, std::less<>>;
    ovcore::detail::MutexHeld guard(*lock);
    auto it = texts->find(text);
    if (it == texts->end()) it = texts->emplace(text).first;
    return it->c_str();
}

namespace {
// The stack this thread's running levels are on, and how many there are.
struct StackOfRun {
    ovcore::platform::StackRange stack;
    int levels = 0;
};
thread_local StackOfRun tStackOfRun;

// The host's budget for a run off its thread's own stack (0: the default).
std::atomic<size_t> gStackBudget{0};

// The stack a run whose outermost level's frame is here may use: the
// thread's own stack; else the budget below here, within the mapping that
// holds here where that can be read (a fiber's stack of its own is the whole
// mapping; one cut from a shared block or the heap is not, and the budget
// keeps the run on it).
ovcore::platform::StackRange StackForRunFrom(uintptr_t here) {
    const ovcore::platform::StackRange own = ovcore::platform::ThreadStack();
    if (own.Holds(here)) return own;
    const size_t budget = QueltStackBudget();
    ovcore::platform::StackRange bound{here > budget ? here - budget : 1, here + 1};
    const ovcore::platform::StackRange mapping = ovcore::platform::StackHolding(here);
    if (mapping.Holds(here)) {
        if (mapping.low > bound.low) bound.low = mapping.low;
        bound.high = mapping.high;
    }
    return bound;
}
}  // namespace

size_t QueltStackBudget() {
    const size_t set = gStackBudget.load(std::memory_order_relaxed);
    return set != 0 ? set : kQueltStackBudgetDefault;
}

QueltStackLevel::QueltStackLevel() {
    StackOfRun& run = tStackOfRun;
    const uintptr_t here = ovcore::platform::StackPosition();
    if (run.levels == 0 || !run.stack.Holds(here)) run.stack = StackForRunFrom(here);
    if (here - run.stack.low < kQueltStackReserve) +XError("OVT_RECURSION", 0);
    ++run.levels;
}

QueltStackLevel::~QueltStackLevel() { --tStackOfRun.levels; }

std::string QueltParmText(std::string_view text) { return std::string(text.substr(0, 255)); }

void QueltCopyBounded(const std::string& text, char* buffer) {
    if (text.size() > 255) +XError("OVT_OVERFLOW", 0);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

value_t QueltCopyValue(const value_t& v) {
    value_t c = v;
    if (v.type == valString && v.text) c.text = NewTextHandle(*v.text);
    return c;
}

}  // namespace ovcore::detail

size_t SetQueltStackBudget(size_t bytes) {
    const size_t before = ovcore::detail::gStackBudget.exchange(bytes, std::memory_order_relaxed);
    return before != 0 ? before : ovcore::detail::kQueltStackBudgetDefault;
}

// ---- values ----

void ReleaseValue(value_t* v) {
    if (v && v->type == valString && v->text) {
        OvDisposeHandle(v->text);
        v->text = nullptr;
    }
}

char** NewTextHandle(const char* text, ptrdiff_t length) {
    if (!text) return nullptr;
    const size_t n = length < 1 ? std::strlen(text) : static_cast<size_t>(length);
    if (n >= static_cast<size_t>(INT32_MAX)) +XError("OVT_OVERFLOW", 0);
    Handle h = OvNewHandle(static_cast<int32_t>(n + 1));
    std::memcpy(*h, text, n);
    (*h)[n] = '\0';
    return h;
}

value_t QueltStringValue(const char* text, size_t length) {
    if (length >= static_cast<size_t>(INT32_MAX)) +XError("OVT_OVERFLOW", 0);
    value_t v = QueltEmptyValue();
    Handle h = OvNewHandle(static_cast<int32_t>(length + 1));
    if (length) std::memcpy(*h, text, length);
    (*h)[length] = '\0';
    v.type = valString;
    v.text = h;
    return v;
}

// ---- conversions ----

const char* typeToString(valueType_t type) {
    switch (type) {
        case valString: return "string";
        case valBoolean: return "boolean";
        case valTimecode: return "timecode";
        case valInteger: return "integer";
        case valDouble: return "double";
        case valAny: return "<any type>";
        default: return "<unknown>";
    }
}

void CollapseDoubledQuotes(char** text) {
    if (!text || !*text) return;
    char* r = std::strchr(*text, '"');
    if (!r) return;
    char* w = r;
    while (*r) {
        if (r[0] == '"' && r[1] == '"') ++r;
        *w++ = *r++;
    }
    *w = '\0';
}

std::string ValueText(const value_t* v) {
    char buf[64];
    switch (v->type) {
        case valString: return v->text ? *v->text : "";
        case valBoolean: return v->longVal ? "TRUE" : "FALSE";
        case valInteger: return std::to_string(v->longVal);
        case valTimecode: return ovcore::detail::QtcToText(v->tcVal);
        case valDouble: {
            ovcore::detail::CFormat(buf, sizeof buf, "%#g", v->dblVal);
            std::string s(buf);
            const size_t dot = s.find('.');
            if (dot != std::string::npos && s.find_first_of("eE") == std::string::npos) {
                const size_t last = s.find_last_not_of('0');
                if (last == dot) {  // one digit stays after the point ("123456." too)
                    s.erase(dot + 1);
                    s += '0';
                } else {
                    s.erase(last + 1);
                }
            }
            return s;
        }
        default: return "";
    }
}

void ValueToText(const value_t* v, char* buffer) { QueltCopyBounded(ValueText(v), buffer); }

namespace {
[[noreturn]] void RaiseCoerce(const std::string& text, valueType_t wanted) {
    +XError("OVT_COERCE", "str text", QueltParmText(text).c_str(), "str toType", typeToString(wanted), 0);
    throw 0;  // not reached
}

// strtol of a 32-bit long: the whole text, clamped to 32 bits.
bool ReadInteger32(const char* text, int32_t* out) {
    if (!*text) return false;
    // The common text, an optional minus and up to 18 digits, read directly.
    const char* d = text + (*text == '-' ? 1 : 0);
    const char* e = d;
    while (QueltIsDigit(*e) && e - d <= 18) ++e;
    if (*e == '\0' && e > d && e - d <= 18) {
        long long n = 0;
        std::from_chars(text, e, n);
        *out = static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
        return true;
    }
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0') return false;
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    *out = static_cast<int32_t>(n);
    return true;
}
}  // namespace

value_t TextToValue(const char* text, valueType_t wanted) {
    if (!text) text = "";
    const bool any = wanted == valAny;
    value_t v = QueltEmptyValue();
    // Only a text starting with t or f (either case) can be either word.
    const char lowerFirst = static_cast<char>(text[0] | 0x20);
    if ((any || wanted == valBoolean) && (lowerFirst == 't' || lowerFirst == 'f')) {
        if (CIstrcmp(text, "true") == 0 || CIstrcmp(text, "false") == 0) {
            v.type = valBoolean;
            v.longVal = CIstrcmp(text, "true") == 0 ? 1 : 0;
            return v;
        }
    }
    if (any || wanted == valDouble) {
        if (QueltIsDigit(text[0]) && std::strchr(text, '.')) {
            v.type = valDouble;
            v.dblVal = ovcore::detail::CTextToDouble(text, nullptr);
            return v;
        }
    }
    if (any || wanted == valInteger) {
        if (ReadInteger32(text, &v.longVal)) {
            v.type = valInteger;
            return v;
        }
    }
    if (wanted == valTimecode) {
        if (ovcore::detail::QtcFromText(text, &v.tcVal)) {
            v.type = valTimecode;
            return v;
        }
    }
    if (any || wanted == valString) return QueltStringValue(text, std::strlen(text));
    RaiseCoerce(text, wanted);
}

void CoerceValue(value_t* v, valueType_t wanted) {
    if (wanted == v->type || wanted == valAny) return;
    if (wanted == valString) {
        const std::string text = ValueText(v);
        *v = QueltStringValue(text.c_str(), text.size());
        return;
    }
    if (v->type == valString) {
        value_t r = TextToValue(v->text ? *v->text : "", wanted);
        ReleaseValue(v);
        *v = r;
        return;
    }
    if (v->type == valBoolean && wanted == valInteger) {
        v->type = valInteger;
        return;
    }
    if (v->type == valInteger && wanted == valBoolean && v->longVal < 256) {
        v->type = valBoolean;
        return;
    }
    if (v->type == valInteger && wanted == valDouble) {
        v->type = valDouble;
        v->dblVal = v->longVal;
        return;
    }
    if (v->type == valDouble && wanted == valInteger) {
        const double t = std::trunc(v->dblVal);
        // Out of range (or NaN) has no integer: refuse instead of guessing.
        if (!(t >= -2147483648.0 && t <= 2147483647.0)) RaiseCoerce(ValueText(v), wanted);
        v->type = valInteger;
        v->longVal = static_cast<int32_t>(t);
        return;
    }
    RaiseCoerce(ValueText(v), wanted);
}

// ---- the library's bounded copy ----

void quelt::stpcpy(char* dst, const char* src, long n) {
    if (n < 0) n = 0;
    std::strncpy(dst, src, static_cast<size_t>(n));
    dst[n] = '\0';
}
