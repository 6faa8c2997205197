// APrintStream: a stream that prints instead of storing. Its trace routine
// is the printf routine given at creation, so every typed write of AStream
// prints its trace line (" %*s%-16s %-16s: %ld\n" for a Long, and the like)
// while the counting core routine stores nothing. Pointer fields print one
// "ptr" line with the object's number in the current printing (its domain
// data) and never walk into the object.
//
// It lives in objsys, not stream: a pointer line needs the persistent
// object's domain data (APortable), which the stream layer cannot see.
//
// Writes no bytes anywhere; prints through the routine only.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

class APrintStream : public AStream {
public:
    /// A print stream printing through printf at the given indentation.
    /// Raises "CORE_PTR_IS_NULL" ("str className", "str methodName", "str
    /// pointerName" "printf") for a null routine, "MEM_OUT_OF_MEMORY"
    /// (nothing left allocated).
    static APrintStream* New(PrintfRtn printf, int32_t indent);

    APrintStream(const APrintStream&) = delete;
    APrintStream& operator=(const APrintStream&) = delete;

    OV_DECLARE_CLASS(APrintStream, AStream)

    /// Prints " %*s%-16s %-16s: 0x%08lX (#%ld)\n" (indent, "", "ptr", label,
    /// the address, its domain data) or, for null, " %*s%-16s %-16s: %s\n"
    /// with "NULL"; a null label prints as "". Calls no pointer routine.
    void WriteObjPtr(const char* label, APortable* object) override;
    /// DoesNotImplement (fatal): the routine is fixed at creation.
    void SetTraceFunc(PrintfRtn routine) override;
    /// DoesNotImplement (fatal); 0.
    int32_t IndentTrace(int32_t delta) override;
    /// Adds delta to the indentation; answers the new value.
    virtual int32_t Indent(int32_t delta);

protected:
    APrintStream() = default;
    /// IStream, then the routine and indentation stored directly.
    void IPrintStream(PrintfRtn printf, int32_t indent);
};

OVCORE_API_END
