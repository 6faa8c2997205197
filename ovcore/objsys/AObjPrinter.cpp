#include "ovcore/objsys/AObjPrinter.h"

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
    return ovcore::NewObject(new AObjPrinter,
                             [&](AObjPrinter& p) { p.IObjPrinter(routine, traverseOn, indentBy); });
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

void AObjPrinter::DefaultObjDump(APortable* object, PrintfRtn routine, int32_t indentBy) {
    ovcore::ObjectOwner<AObjPrinter> printer(New(routine, true, indentBy));
    printer.Get()->CopyIn(object);
}

PrintfRtn AObjPrinter::SetPrintf(PrintfRtn routine) {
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

void AObjPrinter::NumberingCallback(void* context, AStream* walker, const char*, APortable* object) {
    auto* printer = static_cast<AObjPrinter*>(context);
    if (!object || object->WasVisited()) return;
    object->MarkVisited();
    object->SetDomainData(++printer->objectCount);
    if (printer->traverse) object->Put(walker, printer->GetIODesc());
}

void AObjPrinter::PrintingCallback(void* context, AStream* walker, const char*, APortable* object) {
    auto* printer = static_cast<AObjPrinter*>(context);
    if (!object || object->WasVisited()) return;
    object->MarkVisited();
    char message[256];
    ovcore::detail::objdoc::FormatProgressText(message, sizeof message, kPrintingText, printer->objectCount);
    (void)DisplayTherm(message, object->GetDomainData(), printer->objectCount, 1);
    printer->printf("%*s> (#%ld) %s (Handle: 0x%08lX, Size: %ld)\n", static_cast<int>(printer->indent), "",
                    static_cast<long>(object->GetDomainData()), object->ClassName(),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)),
                    static_cast<long>(object->Size()));
    object->Put(printer->printStream, printer->GetIODesc());
    printer->printf("\n");
    if (printer->traverse) object->Put(walker, printer->GetIODesc());
}

void AObjPrinter::CopyIn(APortable* root) {
    // Numbered from 1 on every print, not on from the previous one.
    objectCount = 0;
    AStream* walker = nullptr;
    OvCleanupGuard(
        [&] {
            printStream = APrintStream::New(printf, indent);
            walker = AStream::New();
            IncrementGlobalVisitID();
            walker->SetPtrFuncW(NumberingCallback, this);
            walker->WriteObjPtr(nullptr, root);
            IncrementGlobalVisitID();
            walker->SetPtrFuncW(PrintingCallback, this);
            walker->WriteObjPtr(nullptr, root);
        },
        [&] {
            if (walker) walker->Dispose();
            if (printStream) printStream->Dispose();
            printStream = nullptr;
        },
        "DOMAIN_COPYIN_FAILED", "str domain", "AObjPrinter", 0);
}
