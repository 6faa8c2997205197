/*
 * Prints an object, and with traverse on everything it reaches, as text through a printf-style
 * routine the caller supplies. CopyIn runs PrintGraph, which walks the graph twice: the first walk
 * numbers the objects, the second prints them, so the total is known before the first line
 * appears. Both walks find an object's references by having it Put itself to a walker stream whose
 * pointer callback collects them. The numbers pass between the walks in each object's domain data.
 */
#include "ovcore/objsys/AObjPrinter.h"

#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/APrintStream.h"
#include "ovcore/objsys/internal/ObjDocProgress.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

namespace {
constexpr const char* kPrintingText = "Printing %ld objects...";
}  // namespace

AObjPrinter* AObjPrinter::New(PrintfRtn routine, bool traverseOn, int32_t indentBy) {
    RequireRoutine(routine, "New");
    return ovcore::NewObject(new AObjPrinter,
                             [&](AObjPrinter& p) { p.IObjPrinter(routine, traverseOn, indentBy); });
}

void AObjPrinter::RequireRoutine(PrintfRtn routine, const char* method) {
    if (!routine)
        +XError("CORE_PTR_IS_NULL", "str className", "AObjPrinter", "str methodName", method,
                "str pointerName", "printf", 0);
}

void AObjPrinter::IObjPrinter(PrintfRtn routine, bool traverseOn, int32_t indentBy) {
    IDomain(nullptr, 0, 0);
    SetIODesc(APrintDesc::New());
    printf = routine;
    traverse = traverseOn;
    indent = indentBy;
    objectCount = 0;
    printStream = nullptr;
}

void AObjPrinter::InitClass() { APortable::defaultDumpFunc = DefaultObjDump; }

// Makes a printer for this one dump, with traverse on, so the objects reached from the given one
// are printed too; the owner releases it on return.
void AObjPrinter::DefaultObjDump(APortable* object, PrintfRtn routine, int32_t indentBy) {
    ovcore::ObjectOwner<AObjPrinter> printer(New(routine, true, indentBy));
    printer.Get()->CopyIn(object);
}

PrintfRtn AObjPrinter::SetPrintf(PrintfRtn routine) {
    RequireRoutine(routine, "SetPrintf");
    const PrintfRtn previous = printf;
    printf = routine;
    return previous;
}

bool AObjPrinter::SetTraverse(bool on) {
    const bool previous = traverse;
    traverse = on;
    return previous;
}

int32_t AObjPrinter::SetIndent(int32_t n) {
    const int32_t previous = indent;
    indent = n;
    return previous;
}

void AObjPrinter::NoteReached(void* reached, AStream*, const char*, APortable* object) {
    static_cast<std::vector<APortable*>*>(reached)->push_back(object);
}

void AObjPrinter::Walk(AStream* walker, APortable* root, void (AObjPrinter::*visit)(APortable*)) {
    // Depth-first pre-order with a stack of its own, so that a graph of any
    // depth prints: the objects an object's Put reaches are visited in the
    // order it writes them, each with all it reaches before the next.
    std::vector<APortable*> toVisit{root};
    std::vector<APortable*> reached;
    // The walker holds the address of this call's local vector, so each Walk must install its own
    // before the first Put.
    walker->SetPtrFuncW(NoteReached, &reached);
    while (!toVisit.empty()) {
        APortable* const object = toVisit.back();
        toVisit.pop_back();
        // An object referred to twice can be on the stack twice, and a null reference gets there
        // too; testing when popped, not when pushed, keeps the pre-order and also ends cycles.
        if (!object || object->WasVisited()) continue;
        object->MarkVisited();
        (this->*visit)(object);
        if (!traverse) continue;
        reached.clear();
        object->Put(walker, GetIODesc());
        // Pushed in reverse because the stack pops from the back: if Put reaches A then B, B goes
        // in first and A is visited next.
        toVisit.insert(toVisit.end(), reached.rbegin(), reached.rend());
    }
}

void AObjPrinter::Number(APortable* object) { object->SetDomainData(++objectCount); }

void AObjPrinter::Print(APortable* object) {
    char message[256];
    ovcore::detail::objdoc::FormatProgressText(message, sizeof message, kPrintingText, objectCount);
    (void)DisplayTherm(message, object->GetDomainData(), objectCount, 1);
    // The "%*s" with an empty string pads by indent: with 4, four spaces precede the ">".
    ovcore::CallHost(printf, "%*s> (#%ld) %s (Handle: 0x%08lX, Size: %ld)\n", static_cast<int>(indent), "",
                     static_cast<long>(object->GetDomainData()), object->ClassName(),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)),
                     static_cast<long>(object->Size()));
    object->Put(printStream, GetIODesc());
    ovcore::CallHost(printf, "\n");
}

void AObjPrinter::CopyIn(APortable* root) {
    RunCopy([&] { PrintGraph(root); });
}

void AObjPrinter::PrintGraph(APortable* root) {
    // Numbered from 1 on every print, not on from the previous one.
    objectCount = 0;
    AStream* walker = nullptr;
    OvCleanupGuard(
        [&] {
            // Made for each print, so it takes the routine and indent set by then.
            printStream = APrintStream::New(printf, indent);
            walker = AStream::New();
            IncrementGlobalVisitID();
            Walk(walker, root, &AObjPrinter::Number);
            // A fresh visit ID makes the first walk's marks stale; without it the root would count
            // as visited and nothing would print.
            IncrementGlobalVisitID();
            Walk(walker, root, &AObjPrinter::Print);
        },
        [&] {
            // Either stream may still be null here if making it raised.
            if (walker) walker->Dispose();
            if (printStream) printStream->Dispose();
            printStream = nullptr;
        },
        "DOMAIN_COPYIN_FAILED", "str domain", "AObjPrinter", 0);
}
