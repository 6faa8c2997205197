// A scope-exit guard: runs an action when the scope ends, however it ends,
// unless released first. The action must not raise (the guard's destructor
// is noexcept, so a raise ends the process).
//
//     ovcore::ScopeExit restore([&] { SetMode(old); });
#pragma once

#include <type_traits>
#include <utility>

namespace ovcore {

template <class Action>
class [[nodiscard]] ScopeExit {
public:
    /// Keeps action to run at scope exit. Raises nothing.
    explicit ScopeExit(Action action) noexcept(std::is_nothrow_move_constructible_v<Action>)
        : action_(std::move(action)) {}
    /// Takes over other's action; other runs nothing.
    ScopeExit(ScopeExit&& other) noexcept(std::is_nothrow_move_constructible_v<Action>)
        : action_(std::move(other.action_)), armed_(std::exchange(other.armed_, false)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;
    /// Runs the action unless released. Writes what the action writes.
    ~ScopeExit() {
        if (armed_) action_();
    }

    /// The action will not run. Raises nothing.
    void Release() noexcept { armed_ = false; }
    /// True while the action is still to run.
    [[nodiscard]] bool Armed() const noexcept { return armed_; }

private:
    Action action_;
    bool armed_ = true;
};

template <class Action>
ScopeExit(Action) -> ScopeExit<Action>;

}  // namespace ovcore
