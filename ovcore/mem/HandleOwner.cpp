#include "ovcore/mem/HandleOwner.h"

#include <exception>

#include "ovcore/runtime/XError.h"

namespace ovcore {

HandleOwner::~HandleOwner() noexcept(false) {
    const Handle h = Release();
    if (!h) return;
    if (std::uncaught_exceptions() <= unwinding_) {
        OvDisposeHandle(h);
        return;
    }
    try {
        OvDisposeHandle(h);
    } catch (const XError& e) {
        xraiseLog("[%x] xsuppressed ", e);  // another error is already on its way
    }
}

void HandleOwner::Reset(Handle h) {
    const Handle old = std::exchange(handle_, h);
    if (old) OvDisposeHandle(old);
}

}  // namespace ovcore
