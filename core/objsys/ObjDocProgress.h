// Tracing and progress shown by the object document's writer and reader.
// Internal to the object system; not part of the public headers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/objsys/ADomain.h"
#include "core/threads/UIThreadSafeInstalls.h"
#include "core/utils/DebugFlags.h"
#include "core/utils/Stx.h"

namespace objdoc {

inline bool DomainTrace() { return dbgTestFlag(ADomain::DomainDbgID, 2) != 0; }

// The thermometer (under the "Domain" flag) or the waiting routine; their
// answers are ignored: a copy cannot be stopped halfway. text is a key of the
// string table, a format taking the total.
inline void ShowProgress(const char* text, int32_t done, int32_t total) {
    if (DomainTrace()) {
        char message[256];
        std::snprintf(message, sizeof message, static_cast<char*>(stx(text)), static_cast<long>(total));
        (void)DisplayTherm(message, done, total, 1);
    } else {
        (void)DisplayWait(0, -1);
    }
}

}  // namespace objdoc
