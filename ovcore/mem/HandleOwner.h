// An owner of a handle: disposes of it (OvDisposeHandle) when the owner ends,
// unless it was released first. Move-only, like the handle's ownership.
//
//     ovcore::HandleOwner h(OvNewHandle(64));
//     Fill(h.Get());
//     return h.Release();  // the caller owns it now
#pragma once

#include <exception>
#include <utility>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/mem/OvHandle.h"

OVCORE_API_BEGIN

namespace ovcore {

class [[nodiscard]] HandleOwner {
public:
    /// Owns nothing. Raises nothing.
    HandleOwner() noexcept = default;
    /// Owns h (null: nothing). Raises nothing.
    explicit HandleOwner(Handle h) noexcept : handle_(h) {}
    HandleOwner(HandleOwner&& other) noexcept : handle_(other.Release()) {}
    /// Disposes of what this owns, then takes over other's handle. Raises
    /// what OvDisposeHandle raises.
    // Not noexcept: disposing of the old handle may raise.
    // NOLINTNEXTLINE(performance-noexcept-move-constructor,bugprone-exception-escape)
    HandleOwner& operator=(HandleOwner&& other) {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    /// Disposes of the handle it owns. Raises what OvDisposeHandle raises
    /// (a handle already free) unless another error is unwinding, when the
    /// error goes to the raise log instead.
    // NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
    ~HandleOwner() noexcept(false);

    /// The handle owned (null for none). Raises nothing.
    [[nodiscard]] Handle Get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    /// Gives up ownership and answers the handle; the owner holds nothing.
    [[nodiscard]] Handle Release() noexcept { return std::exchange(handle_, nullptr); }
    /// Disposes of the handle owned and owns h instead. Raises what
    /// OvDisposeHandle raises; h is owned all the same.
    void Reset(Handle h = nullptr);

private:
    Handle handle_ = nullptr;
    int unwinding_ = std::uncaught_exceptions();  // errors in flight when the owner was made
};

}  // namespace ovcore

OVCORE_API_END
