/*
 * Keeps the latest nonzero-code error until DoStoredException throws it.
 */
#include "ovcore/threads/OvThreadException.h"

#include <utility>

void OvThreadException::DoStoredException() {
    if (!stored.GetCode()) return;
    XError out = std::move(stored);
    // Must precede the throw, which leaves the function.
    stored = XError();
    throw out;
}

bool OvThreadException::StoreExceptionMessage(const XError& e) {
    if (e.GetCode()) stored = e;
    return true;
}
