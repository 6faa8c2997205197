// One stored copy of an XError, handed from one thread to another and thrown
// again later: the entries of a server thread's list of deferred exceptions.
// It carries the operations the thread server needs of an exception
// container; where the runtime offers one, this type can become that one.
#pragma once

#include "ovcore/base/Export.h"

#include "ovcore/runtime/XError.h"

OVCORE_API_BEGIN

class OvThreadException {
public:
    OvThreadException() = default;
    /// Stores a copy of e (sharing its stack) when e has a code. Raises nothing.
    explicit OvThreadException(const XError& e) { StoreExceptionMessage(e); }
    virtual ~OvThreadException() = default;
    OvThreadException(const OvThreadException&) = default;
    OvThreadException& operator=(const OvThreadException&) = default;

    /// True when an error is stored. Raises nothing.
    virtual bool IsThereAStoredException() const { return GetException() != nullptr; }
    /// The stored error's code; null when empty. Raises nothing.
    virtual const char* GetException() const { return stored.GetCode(); }
    /// Takes the stored error out (the container becomes empty) and throws
    /// it by value without a raise-log line; nothing when empty.
    virtual void DoStoredException();
    /// Empties the container. Raises nothing.
    virtual void EmptyContainer() { stored = XError(); }
    /// Stores a copy of e when e has a code; answers true. Raises nothing.
    virtual bool StoreExceptionMessage(const XError& e);
    const XError& GetTheException() const { return stored; }

private:
    XError stored;
};

OVCORE_API_END
