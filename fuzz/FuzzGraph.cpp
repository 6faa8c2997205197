#include "fuzz/FuzzGraph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/text/OvText.h"
#include "ovcore/undo/CoreAttrList.h"

namespace ovfuzz {
namespace {

// Every graph object alive that no one else will dispose of.
std::set<AObject*>& Live() {
    static std::set<AObject*> live;
    return live;
}

void Created(AObject* object) {
    // The document and its descriptors are disposed by their owners; only
    // objects of the graph are the reader's caller's to dispose.
    if (object->IsInstanceOf("APortable") && !object->IsInstanceOf("ADomain")) Live().insert(object);
}
void Disposed(AObject* object) { Live().erase(object); }

size_t gFatalCount = 0;

// A failed assertion on damaged bytes is an accepted outcome: go on.
unsigned char IgnoreFatal(char*, char*, int32_t) {
    ++gFatalCount;
    FtlClearFatalError();
    return 0;
}

// The library classes' factories make objects that announce themselves only
// once their Get runs; these count them from the start.
APortable* NewText() {
    APortable* object = OvText::RegNew();
    Live().insert(object);
    return object;
}
APortable* NewUndoable() {
    APortable* object = AUndoable::RegNew();
    Live().insert(object);
    return object;
}
APortable* NewList() {
    APortable* object = CoreAttrList::RegNew();
    Live().insert(object);
    return object;
}

// Takes every object item out of every live list, disposing of nothing.
void DetachListItems() {
    for (AObject* object : Live()) {
        if (!object->IsInstanceOf("CoreAttrList")) continue;
        auto* list = static_cast<CoreAttrList*>(object);
        for (int32_t i = 0; i < list->GetNumItems();) {
            int32_t kind = 0;
            char name[CoreAttrList::kMaxNameLength + 1] = "";
            unsigned char found = 0;
            list->FindNthValue(i, &kind, name, nullptr, &found);
            if (found && kind == CoreAttrList::kObject) {
                (void)list->RemoveAttr(kind, name, &found);
                i = 0;  // the first item of that name went: look again from the start
            } else {
                ++i;
            }
        }
    }
}

}  // namespace

void BringUp() {
    static bool done = false;
    if (done) return;
    done = true;
    MBInit();
    ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
    FtlInstall(&IgnoreFatal);
    ovtest::gNodeLife = [](AObject* node, bool alive) {
        if (alive) {
            Live().insert(node);
        } else {
            Live().erase(node);
        }
    };
    AObjDoc::InitClass();
    SetDefaultFileCreator(0x4F56465A);  // 'OVFZ': the harness writes what it read
    AUnknown::PCRegister();
    PClassAdd(static_cast<int32_t>(AUndoable::kClassID), "AUndoable", NewUndoable);
    PClassAdd(static_cast<int32_t>(kOvTextClassID), "OvText", NewText);
    PClassAdd(static_cast<int32_t>(kNodeID), "FuzzNode", FuzzNode::RegNew);
    PClassAdd(static_cast<int32_t>(CoreAttrList::kClassID), "CoreAttrList", NewList);
    PClassAdd(static_cast<int32_t>(kMinorNodeID), "MinorNode", MinorNode::RegNew);
    PClassAdd(static_cast<int32_t>(kMigratedNodeID), "MigratedNode", MigratedNode::RegNew);
}

void BeginTally() { AObject::InstallLogRoutines(Created, Disposed); }

void SweepTally() {
    DetachListItems();
    while (!Live().empty()) (*Live().begin())->Dispose();
    AObject::InstallLogRoutines(nullptr, nullptr);
}

MemCounts MemNow() {
    return {OvGetNumPtrs(), OvGetPtrBytes(), OvGetNumHdls(), OvGetHdlBytes(),
            OrunHandleMgr::GetStatistics().NumCurrentHandles};
}

void Fault(const char* harness, const char* what) {
    std::fprintf(stderr, "%s: %s\n", harness, what);
    std::fflush(stderr);
    std::abort();
}

size_t LiveCount() { return Live().size(); }

size_t FatalCount() { return gFatalCount; }

}  // namespace ovfuzz
