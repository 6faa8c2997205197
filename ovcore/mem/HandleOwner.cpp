#include "ovcore/mem/HandleOwner.h"

#include <exception>

#include "ovcore/runtime/XError.h"

namespace ovcore {

// NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
HandleOwner::~HandleOwner() noexcept(false) {
    const Handle h = Release();
    if (!h) return;
    if (std::uncaught_exceptions() <= unwinding_) {
        OvDisposeHandle(h);
        return;
    }
    // Another error is already on its way.
    ovcore::detail::RunSuppressed([h] { OvDisposeHandle(h); });
}

void HandleOwner::Reset(Handle h) {
    const Handle old = std::exchange(handle_, h);
    if (old) OvDisposeHandle(old);
}

}  // namespace ovcore
