/*
 * Turns an object's typed writes into printed lines by setting up the inherited trace fields with
 * a routine and an indentation. Pointer lines take their number from the target's domain data, so
 * a graph has to be numbered before it is printed.
 */
#include "ovcore/objsys/APrintStream.h"

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/runtime/XError.h"

APrintStream* APrintStream::New(PrintfRtn printf, int32_t indent) {
    if (!printf)
        +XError("CORE_PTR_IS_NULL", "str className", "APrintStream", "str methodName", "New",
                "str pointerName", "printf", 0);
    return ovcore::NewObject(new APrintStream, [&](APrintStream& s) { s.IPrintStream(printf, indent); });
}

void APrintStream::IPrintStream(PrintfRtn printf, int32_t indent) {
    IStream();
    // Assigned directly because SetTraceFunc and IndentTrace are fatal in this class.
    traceFunc = printf;
    traceIndent = indent;
    TestAndSetInlineAllowed();
}

void APrintStream::WriteObjPtr(const char* label, APortable* object) {
    if (!traceFunc) return;
    const char* text = label ? label : "";
    const int in = static_cast<int>(traceIndent);
    if (object)
        Trace(" %*s%-16s %-16s: 0x%08lX (#%ld)\n", in, "", "ptr", text,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)),
              static_cast<long>(object->GetDomainData()));
    else
        Trace(" %*s%-16s %-16s: %s\n", in, "", "ptr", text, "NULL");
}

void APrintStream::SetTraceFunc(PrintfRtn) { DoesNotImplement(); }

int32_t APrintStream::IndentTrace(int32_t) {
    DoesNotImplement();
    return 0;
}

// A negative delta undoes an earlier one: from 4, Indent(2) answers 6 and Indent(-2) then answers
// 4.
int32_t APrintStream::Indent(int32_t delta) { return traceIndent += delta; }
