/*
 * Answers script and code page queries from fixed defaults that tests can replace. A script query
 * looks for an override under the lock and otherwise falls back to the default table. The
 * lead-byte test takes the code page from an atomic and needs no lock.
 */
#include "ovcore/platform/toolbox/ToolboxScript.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "ovcore/ThreadAnnotations.h"

namespace ovcore::platform::toolbox {
namespace {

// Overrides set by tests, keyed by (script, selector); read under the lock.
ovcore::detail::Mutex gLock;
std::map<std::pair<int32_t, int32_t>, int32_t>& Overrides() OV_REQUIRES(gLock) {
    // Never deleted, so the map outlives static destructors that may still query it at exit.
    static auto* overrides = new std::map<std::pair<int32_t, int32_t>, int32_t>();
    return *overrides;
}
std::atomic<bool> gHaveOverrides{false};
std::atomic<int32_t> gCodePage{0};

int32_t DefaultScriptVariable(int32_t script, int32_t selector) {
    if (script != kRomanScript) return 0;
    if (selector == kScriptEnabled) return 1;
    return 0;  // kScriptLanguage: language 0; other selectors are not kept
}

}  // namespace

int32_t GetScriptVariable(int32_t script, int32_t selector) {
    // Until a test sets an override, this flag lets queries skip both the lock and the map.
    if (gHaveOverrides.load(std::memory_order_acquire)) {
        ovcore::detail::MutexHeld lock(gLock);
        const auto it = Overrides().find({script, selector});
        // A stored 0 counts as an answer too, so a test can switch script 1 off.
        if (it != Overrides().end()) return it->second;
    }
    return DefaultScriptVariable(script, selector);
}

int32_t GetMultiByteCodePage() { return gCodePage.load(std::memory_order_relaxed); }

bool IsMultiByteLeadByte(unsigned char c) {
    switch (GetMultiByteCodePage()) {
        // The gap 0xA0..0xDF holds single-byte characters: 0xB1 is no lead byte here, but is one
        // under 936.
        case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        case 936:
        case 949:
        case 950: return c >= 0x81 && c <= 0xFE;
        default: return false;
    }
}

void SetScriptVariableForTesting(int32_t script, int32_t selector, int32_t value) {
    ovcore::detail::MutexHeld lock(gLock);
    Overrides()[{script, selector}] = value;
    gHaveOverrides.store(true, std::memory_order_release);
}

void SetMultiByteCodePageForTesting(int32_t codePage) {
    gCodePage.store(codePage, std::memory_order_relaxed);
}

void ResetScriptSystemForTesting() {
    ovcore::detail::MutexHeld lock(gLock);
    Overrides().clear();
    gHaveOverrides.store(false, std::memory_order_release);
    gCodePage.store(0, std::memory_order_relaxed);
}

}  // namespace ovcore::platform::toolbox
