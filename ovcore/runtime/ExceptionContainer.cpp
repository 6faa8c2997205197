/*
 * Parks one error by value until it is rethrown, dropped or replaced; a non-null code alone marks
 * the container as occupied.
 */
#include "ovcore/runtime/ExceptionContainer.h"

#include <cstring>
#include <utility>

bool ExceptionContainer::IsThereAStoredException() { return GetException() != nullptr; }

const char* ExceptionContainer::GetException() { return stored.GetCode(); }

void ExceptionContainer::GetExceptionString(char* buf, int32_t size) {
    if (size <= 0) return;
    if (!GetException()) {
        std::memset(buf, 0, static_cast<size_t>(size));
        return;
    }
    stored.ExpandString(buf, size, nullptr);
}

void ExceptionContainer::DoStoredException() {
    if (!GetException()) return;
    XError e = std::move(stored);
    // Must precede the throw, since nothing after it runs.
    stored = XError();
    throw e;
}

void ExceptionContainer::EmptyContainer() { stored = XError(); }

bool ExceptionContainer::StoreExceptionMessage(const XError& e) {
    // An error without a code leaves an earlier stored one in place.
    if (e.GetCode()) stored = e;
    return true;
}
