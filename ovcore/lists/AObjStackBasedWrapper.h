// AObjStackBasedWrapper<T>: holds by value a private copy (T's virtual Copy)
// of an object of a class derived from AObject, and disposes of it when it
// goes; copying a wrapper copies the object again. One pointer in size, so
// the template arrays can hold wrappers. AObjSmartPtr<T>: an owning pointer
// whose ownership passes on copy and assignment. Errors:
//   "CORE_PTR_IS_NULL", "CORE_CONSISTENCY_CHECK_FAILURE" ("long idNum" 0)
//   "MEM_OUT_OF_MEMORY"  Copy answered null
//   "AOBJSBW_POINTEE_NULL", "AOBJSMARTPTR_POINTEE_NULL"
// A Copy that fails raises from CopyToSelf (and so from the constructors
// and assignments) as an XError, a standard-library exception as
// "std::exception" ("str what"): the failure is not swallowed into an empty
// wrapper.
#pragma once

#include <utility>

#include "ovcore/object/AObject.h"
#include "ovcore/runtime/XError.h"

template <class T>
class AObjStackBasedWrapper {
public:
    /// Empty, or holding a copy of *source. Raises as CopyToSelf.
    explicit AObjStackBasedWrapper(const T* source = nullptr) {
        if (source) CopyToSelf(source);
    }
    AObjStackBasedWrapper(const AObjStackBasedWrapper& other) {
        if (other.iObj) CopyToSelf(other.iObj);
    }
    /// A copy of other's object replaces the held one (which is disposed of
    /// only once the copy is made).
    AObjStackBasedWrapper& operator=(const AObjStackBasedWrapper& other) {
        if (this != &other) {
            AObjStackBasedWrapper copy(other);
            std::swap(iObj, copy.iObj);
        }
        return *this;
    }
    /// A copy of *source replaces the held object (which is disposed of only
    /// once the copy is made); null empties the wrapper; holding source itself
    /// changes nothing. Raises as CopyToSelf, the wrapper then unchanged.
    AObjStackBasedWrapper& operator=(const T* source) {
        if (source != iObj) {
            AObjStackBasedWrapper copy(source);
            std::swap(iObj, copy.iObj);
        }
        return *this;
    }
    ~AObjStackBasedWrapper() noexcept(false) {
        if (T* obj = std::exchange(iObj, nullptr)) obj->Dispose();
    }

    /// Raises "AOBJSBW_POINTEE_NULL" when empty.
    T* operator->() const {
        if (!iObj) +XError("AOBJSBW_POINTEE_NULL", 0);
        return iObj;
    }
    T* Get() const { return iObj; }
    /// Takes obj over (the old copy disposed of); adopting the object it
    /// already holds changes nothing. Raises what Dispose raises.
    void Adopt(T* obj) {
        if (obj == iObj) return;  // disposing of it would leave it dangling
        if (T* old = std::exchange(iObj, obj)) old->Dispose();
    }
    /// Makes the empty wrapper hold ptr->Copy(). Raises "CORE_PTR_IS_NULL",
    /// "CORE_CONSISTENCY_CHECK_FAILURE" (the held copy stays),
    /// "MEM_OUT_OF_MEMORY" and what Copy raises, converted by the library's
    /// catch guard (the wrapper stays empty).
    void CopyToSelf(const T* ptr) {
        if (!ptr)
            +XError("CORE_PTR_IS_NULL", "str className", "AObjStackBasedWrapper", "str methodName",
                    "CopyToSelf", "str pointerName", "ptr", 0);
        if (iObj)
            +XError("CORE_CONSISTENCY_CHECK_FAILURE", "str className", "AObjStackBasedWrapper",
                    "str methodName", "CopyToSelf", "long idNum", 0, 0);
        AObject* copy = nullptr;
        OvCatchGuard([&] { copy = const_cast<T*>(ptr)->Copy(); }, [] {});
        if (!copy) +XError("MEM_OUT_OF_MEMORY", 0);
        iObj = static_cast<T*>(copy);
    }

private:
    T* iObj = nullptr;
};

template <class T>
class AObjSmartPtr {
public:
    explicit AObjSmartPtr(T* p = nullptr) : iPtr(p), iOwns(p != nullptr) {}
    AObjSmartPtr(AObjSmartPtr& other) : iPtr(other.iPtr), iOwns(std::exchange(other.iOwns, false)) {}
    /// Takes other's pointer and its ownership (the held object disposed of
    /// when owned). Assigning the object this already holds (from a pointer
    /// copied from this one, or this one's copy) disposes of nothing, since
    /// disposing of it would leave both naming freed memory, but the
    /// ownership still moves here: other no longer owns it. Raises what
    /// Dispose raises.
    AObjSmartPtr& operator=(AObjSmartPtr& other) {
        if (this == &other) return *this;
        if (other.iPtr == iPtr) {
            iOwns = std::exchange(other.iOwns, false) || iOwns;
            return *this;
        }
        if (iOwns && iPtr) iPtr->Dispose();
        iPtr = other.iPtr;
        iOwns = std::exchange(other.iOwns, false);
        return *this;
    }
    ~AObjSmartPtr() noexcept(false) {
        T* p = std::exchange(iPtr, nullptr);
        if (iOwns && p) p->Dispose();
    }
    /// Raises "AOBJSMARTPTR_POINTEE_NULL" for a null pointer.
    T* operator->() const {
        if (!iPtr) +XError("AOBJSMARTPTR_POINTEE_NULL", 0);
        return iPtr;
    }
    /// The pointee. Raises "AOBJSMARTPTR_POINTEE_NULL" for a null pointer.
    T& operator*() const { return *operator->(); }
    T* Get() const { return iPtr; }
    bool Owns() const { return iOwns; }

private:
    T* iPtr;
    bool iOwns;
};
