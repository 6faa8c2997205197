// An owner of a library object: calls its Dispose when the owner ends,
// unless it was released first. Move-only, like the object's ownership.
//
//     ovcore::ObjectOwner<OvText> text(new OvText("abc"));
//     Use(*text);
//     list->Add(text.Release());  // the list owns it now
//
// NewObject makes an object of a class with two-step construction (the
// class's `new` and its protected `I...` initialiser) in one statement:
//
//     return ovcore::NewObject(new AArray, [&](AArray& a) { a.IArray(size); });
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "ovcore/object/AObject.h"
#include "ovcore/runtime/XError.h"

namespace ovcore {

template <class T>
class [[nodiscard]] ObjectOwner {
    static_assert(std::is_base_of_v<AObject, T>, "ObjectOwner holds objects of the library's class tree");

public:
    /// Owns nothing. Raises nothing.
    ObjectOwner() noexcept = default;
    /// Owns object (null: nothing). Raises nothing.
    explicit ObjectOwner(T* object) noexcept : object_(object) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ObjectOwner(ObjectOwner<U>&& other) noexcept : object_(other.Release()) {}
    ObjectOwner(ObjectOwner&& other) noexcept : object_(other.Release()) {}
    /// Disposes of what this owns, then takes over other's object. Raises
    /// what Dispose raises (so it cannot be noexcept).
    ObjectOwner& operator=(ObjectOwner&& other) {  // NOLINT(performance-noexcept-move-constructor)
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ObjectOwner(const ObjectOwner&) = delete;
    ObjectOwner& operator=(const ObjectOwner&) = delete;
    /// Disposes of the object it owns. Raises what Dispose raises, unless
    /// another error is unwinding: then that error goes to the raise log.
    ~ObjectOwner() noexcept(false) {
        T* const object = Release();
        if (!object) return;
        if (std::uncaught_exceptions() <= unwinding_) {
            object->Dispose();
            return;
        }
        // Another error is already on its way.
        ovcore::detail::RunSuppressed([object] { object->Dispose(); });
    }

    /// The object owned (null for none). Raise nothing.
    [[nodiscard]] T* Get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    /// Gives up ownership and answers the object; the owner holds nothing.
    [[nodiscard]] T* Release() noexcept { return std::exchange(object_, nullptr); }
    /// Disposes of the object owned and owns object instead. Raises what
    /// Dispose raises; object is owned all the same.
    void Reset(T* object = nullptr) {
        T* const old = std::exchange(object_, object);
        if (old) old->Dispose();
    }

private:
    T* object_ = nullptr;
    int unwinding_ = std::uncaught_exceptions();  // errors in flight when the owner was made
};

/// Two-step construction: runs init(*fresh) on an object just made with
/// `new` (the class's own constructor, so the caller writes it) and answers
/// it, owned by the caller. When init fails, fresh is disposed of and the
/// error raised as OvCatchGuard raises it (another exception becomes an
/// XError); nothing is left allocated. Writes what init writes.
template <class T, class Init>
[[nodiscard]] T* NewObject(T* fresh, Init&& init) {
    static_assert(std::is_base_of_v<AObject, T>, "NewObject makes objects of the library's class tree");
    bool done = false;
    OvCatchGuard(
        [&] {
            init(*fresh);
            done = true;
        },
        [&] { fresh->Dispose(); });
    return done ? fresh : nullptr;  // null only after an error without a code
}

}  // namespace ovcore
