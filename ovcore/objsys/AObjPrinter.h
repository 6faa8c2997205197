// AObjPrinter: prints a whole graph of persistent objects field by field,
// without a printer of its own for any class, and is the default dump of
// every persistent object (InitClass). A first pass numbers every object
// reachable from the root from 1 (depth-first pre-order, each once); a
// second prints, for each object, the header line
//   "%*s> (#%ld) %s (Handle: 0x%08lX, Size: %ld)\n"
// (indent, "", number, class name, address, size), then its Put into an
// APrintStream (one trace line per field, one "ptr" line per pointer with
// the number of the object it points to), then "\n". With traverse off only
// the root is printed.
//
// Printing sets the domain data of every printed object (its number) and the
// object system's visit marks: never print inside a document write or
// another graph walk.
//
// Writes no bytes; prints through the printf routine only.
#pragma once

#include "ovcore/base/Export.h"

#include <cstdint>

#include "ovcore/base/OvTypes.h"
#include "ovcore/objsys/ADomain.h"

OVCORE_API_BEGIN

class APrintStream;

class AObjPrinter : public ADomain {
public:
    /// A printer without a stream, with a print descriptor. Raises
    /// "MEM_OUT_OF_MEMORY" (nothing left allocated).
    static AObjPrinter* New(PrintfRtn printf, bool traverse, int32_t indent);
    /// Makes DefaultObjDump the default dump of persistent objects. Raises nothing.
    static void InitClass();
    /// Prints object's graph with a printer that traverses; disposes of it.
    /// Raises as CopyIn.
    static void DefaultObjDump(APortable* object, PrintfRtn printf, int32_t indent);
    /// The walker's routines of the two passes (context: the printer).
    /// Raise what the objects' Put and the printf routine raise.
    static void NumberingCallback(void* printer, AStream* walker, const char* label, APortable* object);
    static void PrintingCallback(void* printer, AStream* walker, const char* label, APortable* object);

    AObjPrinter(const AObjPrinter&) = delete;
    AObjPrinter& operator=(const AObjPrinter&) = delete;

    OV_DECLARE_CLASS(AObjPrinter, ADomain)

    /// Prints root's graph (nothing for null). The numbering starts at 1 on
    /// every call. Raises what Put, the streams and the printf routine
    /// raise, with "DOMAIN_COPYIN_FAILED" ("str domain" = "AObjPrinter")
    /// pushed; the streams are disposed of on every path.
    void CopyIn(APortable* root) override;
    /// Each stores the new value and answers the previous one.
    virtual PrintfRtn SetPrintf(PrintfRtn routine);
    virtual bool SetTraverse(bool on);
    virtual int32_t SetIndent(int32_t n);

    int32_t GetObjectCount() const { return objectCount; }

protected:
    AObjPrinter() = default;
    void IObjPrinter(PrintfRtn printf, bool traverse, int32_t indent);

    PrintfRtn printf = nullptr;
    bool traverse = false;
    int32_t objectCount = 0;
    int32_t indent = 0;
    APrintStream* printStream = nullptr;
};

OVCORE_API_END
