// The memory undo manager: its making and destruction, the history
// operations that drop levels, and the queries. The other files of the
// manager: AUndoMgrMemObjects.cpp (life ids, the live managers and their
// tables), AUndoMgrMemRecord.cpp (recording), AUndoMgrMemMerge.cpp
// (MergeSavePoint), AUndoMgrMemReplay.cpp (the replay).
#include "ovcore/undo/AUndoMgrMem.h"

#include <algorithm>
#include <cstdint>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/AHashTable.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/UndoDumpSection.h"
#include "ovcore/undo/internal/UndoMgrLevels.h"
#include "ovcore/undo/internal/UndoMgrTables.h"

namespace {
using ovcore::detail::UndoLayerAt;
using ovcore::detail::UndoRemoveAt;

constexpr int16_t kListBlock = 256;
}  // namespace

// ---- creation and destruction

AUndoMgrMem* AUndoMgrMem::New(int32_t maxLevels) {
    return ovcore::NewObject(new AUndoMgrMem, [&](AUndoMgrMem& manager) { manager.IUndoMgrMem(maxLevels); });
}

namespace {
constexpr DebugSubsystem kUndoSubsystems[] = {{"Undo", &AUndoLayer::UndoDbgID}};
const DebugSubsystemDeclaration kUndoDeclared(kUndoSubsystems);
}  // namespace

void AUndoMgrMem::IUndoMgrMem(int32_t levels) {
    IObject();
    JoinLiveManagers();
    dbgRegSubSystems(kUndoSubsystems);
    UndoRegisterDumpSection(this);
    maxLevels = levels < 0 ? 0 : levels;  // as SetMaxLevels: no level is ever made
    lastLifeID = 0;
    currentGeneration = 1;
    undoRedoMode = 0;
    recording = 1;
    objList =
        AHashTable::New(6000, 4000, sizeof(ovcore::detail::UndoLiveItem), nullptr, nullptr, HT_NO_DUPLICATES);
    deadList = AHashTable::New(500, 500, sizeof(ovcore::detail::UndoDeadItem), HTDefaultHashPtr,
                               HTDefaultComparePtr, HT_NO_DUPLICATES);
    past = COvList::New();
    future = COvList::New();
    // Long histories grow the lists in steps of this many levels, not three.
    past->SetBlockSize(kListBlock);
    future->SetBlockSize(kListBlock);
    doneList = past;
    todoList = future;
}

// A level's host error passes on once everything is released, by design.
// NOLINTNEXTLINE(bugprone-exception-escape)
AUndoMgrMem::~AUndoMgrMem() noexcept(false) {
    LeaveLiveManagers();
    // Host code the levels' disposal calls below finds the history refused
    // and a Dispose of the manager already under way.
    ++hostCallDepth;
    UndoRemoveDumpSection(this);
    // A manager disposed of while installed would leave every undoable
    // object calling through a dangling pointer.
    if (AUndoMgr::GetUndoMgr() == this) AUndoMgr::SetUndoMgr(nullptr);
    ovcore::detail::UndoForgetInstalledMem(this);
    recording = 0;
    // The live objects lose their ids first: objects the levels hold die
    // with them below, and no manager hears of it any more. An object
    // another manager knows keeps its id for that one.
    ForgetLiveObjects();
    // Everything goes although a level's host code raises; its first error
    // passes on after.
    ovcore::detail::UndoErrors errors;
    if (future) errors.Run([&] { DisposeLevels(future); });
    if (past) errors.Run([&] { DisposeLevels(past); });
    if (future) future->Dispose();
    if (past) past->Dispose();
    future = past = doneList = todoList = nullptr;
    if (deadList) {
        errors.Run([&] { ReleaseDead(); });
        deadList->Dispose();
        deadList = nullptr;
    }
    errors.Raise();
}

// ---- levels

// Each level leaves its list before it is disposed of: its destruction may
// run host code (detaches, held objects) that reaches the manager again.
// Emptying a list takes the newest first, which moves nothing. Every level
// goes even when a level's host code raises (a redo history left in part
// would replay over the change that ended it, a manager's destruction would
// leave the rest unfreed): the first error passes on after.
void AUndoMgrMem::DisposeLevels(COvList* list) { DropOldest(list, 0); }

// A level limit holds even when a level's host code raises: the levels
// beyond it still go, and the first such error passes on after (the others
// are only logged). Leaving its list never fails.
void AUndoMgrMem::DropOldest(COvList* list, int32_t keep) {
    ovcore::detail::UndoErrors errors;
    while (list->numItems > keep) {
        const int32_t position = keep == 0 ? 1 : list->numItems;
        AUndoLayer* layer = UndoLayerAt(list, position);
        UndoRemoveAt(list, position);
        if (layer) errors.Run([layer] { layer->Dispose(); });
    }
    errors.Raise();
}

AUndoLayer* AUndoMgrMem::CurrentLayer() {
    return doneList && doneList->numItems ? UndoLayerAt(doneList, 1) : nullptr;
}

unsigned char AUndoMgrMem::IsThereACurrentLayer() { return CurrentLayer() != nullptr; }

bool AUndoMgrMem::Tracing() const { return dbgTestFlag(AUndoLayer::UndoDbgID, 2) != 0; }

// ---- history

// Any replay of this thread counts, another manager's too: its history
// would act on objects the replay is taking out or making again.
void AUndoMgrMem::RefuseDuringReplay() const {
    if (undoRedoMode || hostCallDepth > 0 || ovcore::detail::UndoReplayScope::Active())
        +XError("UNDO_REPLAY_RUNNING", 0);
}

void AUndoMgrMem::Dispose() {
    if (hostCallDepth > 0) {
        // From host code the manager called, or from its own destruction
        // (hostCallDepth stays raised then, and this is never acted on).
        disposeWhenDone = 1;
        return;
    }
    if (ovcore::detail::UndoReplayScope::Active()) {
        // Another manager's replay runs: this one's objects would go back
        // to a table the replay has taken them out of.
        disposeAfterReplay = 1;
        return;
    }
    AUndoMgr::Dispose();
}

void AUndoMgrMem::SavePoint(char* name) {
    AsHostCall([&] { OpenLevel(name); });
}

void AUndoMgrMem::OpenLevel(char* name) {
    AddLevel(name);
    if (maxLevels > 0) DropOldest(doneList, maxLevels);
    if (!undoRedoMode) ++currentGeneration;
}

// The new level goes in before the oldest goes, so a failure loses nothing.
AUndoLayer* AUndoMgrMem::AddLevel(const char* name) {
    if (Tracing()) dprintf("Marking undo savepoint: %s\n", name ? name : "NULL");
    {
        recording = 0;
        ovcore::ScopeExit on([&] { recording = 1; });
        ReleaseDead();
    }
    const int32_t cnt = doneList->numItems;
    OV_ASSERT(cnt <= maxLevels);
    if (maxLevels <= 0) return nullptr;
    AUndoLayer* layer = AUndoLayer::New(ReadCallback, WriteCallback, this);
    OvCatchGuard(
        [&] {
            layer->SetMark(++lastLevelMark);
            layer->SetNameCopy(name);
            layer->SetTimestamp(static_cast<int32_t>(ovcore::platform::WallClockSeconds()));
            doneList->Add(layer);
        },
        [&] { layer->Dispose(); });
    return layer;
}

// A level's disposal runs host code (deferred detaches, held objects'
// Dispose): each runs in the bracket, so that a disposal of the manager from
// there waits for the call's end.
void AUndoMgrMem::Clear() {
    AsHostCall([&] {
        if (Tracing()) dprintf("Clearing past and future\n");
        DisposeLevels(future);
        DisposeLevels(past);
    });
}

void AUndoMgrMem::ClearPast() {
    AsHostCall([&] {
        if (Tracing()) dprintf("Clearing Past\n");
        DisposeLevels(past);
    });
}

void AUndoMgrMem::ClearFuture() {
    AsHostCall([&] {
        if (Tracing()) dprintf("Clearing Future\n");
        DisposeLevels(future);
    });
}

void AUndoMgrMem::SetMaxLevels(int32_t n) {
    AsHostCall([&] {
        maxLevels = n < 0 ? 0 : n;
        DropOldest(past, maxLevels);
        DropOldest(future, maxLevels);
    });
}

int32_t AUndoMgrMem::WringMemory(int32_t bytes, unsigned char doIt) {
    // A replay's levels stay where it left them; host code the manager
    // called finds nothing to free.
    if (!doIt || undoRedoMode || hostCallDepth > 0 || ovcore::detail::UndoReplayScope::Active()) return 0;
    int64_t freed = 0;
    (void)Bracket([&] {
        while (freed < bytes && past->numItems > 1) {
            AUndoLayer* oldest = UndoLayerAt(past, past->numItems);
            freed += oldest->Size();
            UndoRemoveAt(past, past->numItems);
            oldest->Dispose();
        }
    });
    return static_cast<int32_t>(std::min<int64_t>(freed, INT32_MAX));
}

// ---- queries

int32_t AUndoMgrMem::NumLevels(UndoRedo_t which) {
    return which == kUndoSide ? past->numItems : future->numItems;
}

unsigned char AUndoMgrMem::GetLevelInfo(UndoRedo_t which, int32_t index, char* name, int32_t nameSize,
                                        int32_t* time) {
    COvList* list = which == kUndoSide ? past : future;
    if (index < 0 || index >= list->numItems) return 0;
    AUndoLayer* layer = UndoLayerAt(list, index + 1);
    if (time) *time = layer->GetTimestamp();
    (void)layer->GetNameCopy(name, nameSize);
    return 1;
}

char* AUndoMgrMem::GetUndoNameCopy(char* buffer) {
    return GetLevelInfo(kUndoSide, 0, buffer, 0x7FFFFFFF, nullptr) ? buffer : nullptr;
}

char* AUndoMgrMem::GetRedoNameCopy(char* buffer) {
    return GetLevelInfo(kRedoSide, 0, buffer, 0x7FFFFFFF, nullptr) ? buffer : nullptr;
}

// ---- dump and size

// The host's printf may call back: the history is refused and a disposal
// waits until the dump ends.
void AUndoMgrMem::Dump(PrintfRtn printf, int32_t indent) {
    (void)Bracket([&] { DumpLevels(printf, indent); });
}

void AUndoMgrMem::DumpLevels(PrintfRtn print, int32_t indent) {
    const auto printf = [print](const char* format, auto... args) {
        ovcore::CallHost(print, format, args...);
    };
    AObject::Dump(print, indent);
    const int in = int(indent) + 2;
    printf("%*sMaxLevels: %d\n", in, "", int(maxLevels));
    printf("%*sCurrentGeneration: %ld\n", in, "", static_cast<long>(currentGeneration));
    printf("%*sLastLifeID: %ld\n", in, "", static_cast<long>(lastLifeID));
    printf("%*sUndoRedoMode: %s\n", in, "", undoRedoMode ? "TRUE" : "FALSE");
    printf("%*sobjList items: %ld (%ld bytes)\n", in, "", static_cast<long>(objList->numItems),
           static_cast<long>(objList->Size()));
    printf("%*sDeadList items: %ld (%ld bytes)\n", in, "", static_cast<long>(deadList->numItems),
           static_cast<long>(deadList->Size()));
    printf("\n");
    printf("%*sFuture contains %ld layers (Total Size: %ld bytes)\n", in, "",
           static_cast<long>(future->numItems), static_cast<long>(future->SizeWithItems()));
    for (int32_t i = future->numItems; i >= 1; --i) UndoLayerAt(future, i)->Dump(print, indent + 4);
    printf("%*sPast contains %ld layers (Total Size: %ld bytes).\n", in, "",
           static_cast<long>(past->numItems), static_cast<long>(past->SizeWithItems()));
    for (int32_t i = 1; i <= past->numItems; ++i) UndoLayerAt(past, i)->Dump(print, indent + 4);
}

int32_t AUndoMgrMem::Size() {
    const int64_t total = int64_t{past->SizeWithItems()} + future->SizeWithItems() + objList->Size() +
                          deadList->Size() + AObject::Size();
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}
