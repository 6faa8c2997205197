// An XError kept for later: one thread stores the error another must see,
// or a thread keeps an error to throw it again once it is safe to.
//
// Threads: one thread uses a container at a time; the stored error may be
// thrown on another thread than the one that stored it.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/runtime/XError.h"

OVCORE_API_BEGIN

/// Holds at most one XError (a copy).
class ExceptionContainer {
public:
    /// Empty. Raises nothing.
    ExceptionContainer() = default;
    /// Copies share the stored error's stack. Raise nothing.
    ExceptionContainer(const ExceptionContainer&) = default;
    ExceptionContainer& operator=(const ExceptionContainer&) = default;
    virtual ~ExceptionContainer() = default;

    /// True when an error with a code is stored. Raises nothing.
    virtual bool IsThereAStoredException();
    /// The stored error's code, null when empty. Raises nothing.
    virtual const char* GetException();
    /// Empty: writes size zero bytes to buf. Else the default expansion of the
    /// stored error's top level, cut and terminated within size. Raises nothing.
    virtual void GetExceptionString(char* buf, int32_t size);
    /// Takes the stored error out (the container becomes empty) and throws it,
    /// without a raise-log line; nothing when empty. Throws: the stored XError.
    virtual void DoStoredException();
    /// Drops the stored error. Raises nothing.
    virtual void EmptyContainer();
    /// Stores a copy of e (sharing its stack) when e has a code; answers true
    /// in every case. Raises nothing.
    virtual bool StoreExceptionMessage(const XError& e);

    /// The stored error (the empty error when nothing is stored).
    const XError& GetTheException() const { return stored; }
    operator const XError&() const { return stored; }

private:
    XError stored;
};

OVCORE_API_END
