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
// Both passes walk with a stack of their own, not by recursion, so a graph
// of any depth prints (a chain of a million objects as well as a tree).
//
// Printing sets the domain data of every printed object (its number) and the
// object system's visit marks: never print inside a document write or
// another graph walk.
//
// Writes no bytes; prints through the printf routine only.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/objsys/ADomain.h"

OVCORE_API_BEGIN

class APrintStream;

class AObjPrinter : public ADomain {
public:
    /// A printer without a stream, with a print descriptor. Raises
    /// "CORE_PTR_IS_NULL" ("str className", "str methodName", "str
    /// pointerName" "printf") for a null routine, "MEM_OUT_OF_MEMORY"
    /// (nothing left allocated).
    static AObjPrinter* New(PrintfRtn printf, bool traverse, int32_t indent);
    /// Makes DefaultObjDump the default dump of persistent objects. Raises nothing.
    static void InitClass();
    /// Prints object's graph with a printer that traverses; disposes of it.
    /// Raises as New and CopyIn.
    static void DefaultObjDump(APortable* object, PrintfRtn printf, int32_t indent);

    AObjPrinter(const AObjPrinter&) = delete;
    AObjPrinter& operator=(const AObjPrinter&) = delete;

    OV_DECLARE_CLASS(AObjPrinter, ADomain)

    /// Prints root's graph (nothing for null). The numbering starts at 1 on
    /// every call. Raises what Put, the streams and the printf routine
    /// raise, with "DOMAIN_COPYIN_FAILED" ("str domain" = "AObjPrinter")
    /// pushed; the streams are disposed of on every path. Called back from
    /// the print routine or a Put during a print by this printer, or while
    /// any other copy runs on any thread (a document's save or read), raises
    /// "DOMAIN_IN_USE" and prints nothing (ADomain::RunCopy).
    void CopyIn(APortable* root) override;
    /// Each stores the new value and answers the previous one. SetPrintf
    /// raises "CORE_PTR_IS_NULL" for a null routine (the old one stays).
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

private:
    // CopyIn inside its copy bracket.
    void PrintGraph(APortable* root);
    static void RequireRoutine(PrintfRtn routine, const char* method);
    // The walker's pointer routine: appends each object a Put writes to the
    // list given as context.
    static void NoteReached(void* reached, AStream* walker, const char* label, APortable* object);
    // One pass from root: visit(object) once for each object not yet visited
    // in this pass, in depth-first pre-order, reaching further through Put
    // into walker while traverse is set. Raises what Put and visit raise.
    void Walk(AStream* walker, APortable* root, void (AObjPrinter::*visit)(APortable*));
    // The numbering pass's visit: the next number becomes the domain data.
    void Number(APortable* object);
    // The printing pass's: progress, the header line, the fields, "\n".
    void Print(APortable* object);
};

OVCORE_API_END
