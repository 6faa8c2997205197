// Tracing and progress shown by the object document's writer and reader.
// Internal to the object system; not part of the public headers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ovcore/objsys/ADomain.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/debug/DebugFlags.h"

namespace ovcore::detail::objdoc {

inline bool DomainTrace() { return dbgTestFlag(ADomain::DomainDbgID, 2) != 0; }

// The thermometer (under the "Domain" flag) or the waiting routine; their
// answers are ignored: a copy cannot be stopped halfway. text is a key of the
// string table, a format taking the total.
inline void ShowProgress(const char* text, int32_t done, int32_t total) {
    if (DomainTrace()) {
        char message[256];
        // The key's text is a format taking the total.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(message, sizeof message, UserText(text), static_cast<long>(total));
#pragma GCC diagnostic pop
        (void)DisplayTherm(message, done, total, 1);
    } else {
        (void)DisplayWait(0, -1);
    }
}

}  // namespace ovcore::detail::objdoc
