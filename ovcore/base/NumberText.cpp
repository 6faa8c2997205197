#include "ovcore/base/internal/NumberText.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace ovcore::detail {
namespace {

// The "C" locale object, made once and never freed: newlocale of "C" needs
// no locale files, so only a failed allocation can stop it.
locale_t CLocaleObject() {
    static const locale_t kC = [] {
        const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
        if (c == locale_t{}) throw std::bad_alloc();
        return c;
    }();
    return kC;
}

// The calling thread reads and prints through the "C" locale for one scope;
// other threads and the host's global locale are untouched.
class CLocaleScope {
public:
    CLocaleScope() : previous_(::uselocale(CLocaleObject())) {}
    ~CLocaleScope() { (void)::uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace

double CTextToDouble(const char* text, char** end) { return ::strtod_l(text, end, CLocaleObject()); }

float CTextToFloat(const char* text, char** end) { return ::strtof_l(text, end, CLocaleObject()); }

int CVFormat(char* dest, size_t size, const char* format, va_list args) {
    const CLocaleScope c;
    return std::vsnprintf(dest, size, format, args);
}

int CFormat(char* dest, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = CVFormat(dest, size, format, args);
    va_end(args);
    return n;
}

int CScan(const char* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n;
    {
        const CLocaleScope c;
        n = std::vsscanf(text, format, args);
    }
    va_end(args);
    return n;
}

}  // namespace ovcore::detail
