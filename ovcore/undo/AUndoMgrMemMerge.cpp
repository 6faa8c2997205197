// The memory undo manager's MergeSavePoint: the current level folds into
// the one before, all or nothing.
#include <algorithm>
#include <cstdint>

#include "ovcore/lists/COvList.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/AUndoMgrMem.h"
#include "ovcore/undo/internal/UndoMgrLevels.h"

namespace {
using ovcore::detail::UndoLayerAt;
using ovcore::detail::UndoRemoveAt;
using LifeIDs = ovcore::detail::UndoArray<int32_t>;

// Enters lifeID in ids, kept ascending, each once.
void AddLifeID(LifeIDs& ids, int32_t lifeID) {
    const int32_t* at = std::lower_bound(ids.begin(), ids.end(), lifeID);
    if (at == ids.end() || *at != lifeID) ids.Insert(static_cast<int32_t>(at - ids.begin()), lifeID);
}

// The life IDs of the objects a level holds, ascending, each once.
void LifeIDsOf(AUndoLayer* layer, LifeIDs& ids) {
    unsigned char isNew = 0;
    int32_t classID = 0;
    int32_t lifeID = 0;
    if (layer->IsClosed()) layer->ResetToEnd();
    while (layer->PrevObjectInfo(&isNew, &classID, &lifeID)) AddLifeID(ids, lifeID);
}

// One record of a level, by position.
struct MergeRecord {
    int32_t start;
    int32_t end;
    unsigned char isNew;
    int32_t classID;
    int32_t lifeID;
};

// The records of cur whose objects prev does not hold, newest first; every
// life id of cur into curIDs.
void RecordsToMerge(AUndoLayer* cur, const LifeIDs& held, ovcore::detail::UndoArray<MergeRecord>& records,
                    LifeIDs& curIDs) {
    if (cur->IsClosed()) cur->ResetToEnd();
    MergeRecord r{};
    int32_t end = -1;
    while (cur->PrevObjectInfo(&r.isNew, &r.classID, &r.lifeID)) {
        if (end < 0) end = cur->EndPosition();
        r.start = cur->RecordStart();
        r.end = end;
        end = r.start;
        AddLifeID(curIDs, r.lifeID);
        if (!std::binary_search(held.begin(), held.end(), r.lifeID)) records.Push(r);
    }
}
}  // namespace

// The records of cur that prev does not hold are appended oldest first, so
// that they keep their order: where cur holds several records of one
// object, the oldest must stay the one a replay applies last.
void AUndoMgrMem::MergeSavePoint() {
    AsHostCall([&] { MergeLevels(); });
}

// All or nothing: what may fail (the walks, their arrays, the appended
// records, the held objects' move) comes before anything that shows; a
// failure leaves both levels open as they were and the generation as it was.
void AUndoMgrMem::MergeLevels() {
    AUndoLayer* cur = CurrentLayer();
    if (!cur) return;
    if (doneList->numItems > 1) MergeInto(UndoLayerAt(doneList, 2), cur);
    UndoRemoveAt(doneList, 1);
    cur->Dispose();
}

void AUndoMgrMem::MergeInto(AUndoLayer* prev, AUndoLayer* cur) {
    const bool prevOpen = !prev->IsClosed();
    const int32_t prevRecords = prev->GetNumObjects();
    LifeIDs held;
    LifeIDs curIDs;
    ovcore::detail::UndoArray<MergeRecord> records;
    OvCatchGuard(
        [&] {
            LifeIDsOf(prev, held);
            RecordsToMerge(cur, held, records, curIDs);
            prev->ReOpen();
            OvCatchGuard(
                [&] {
                    for (int32_t i = records.size() - 1; i >= 0; --i) {
                        cur->SeekRecord(records[i].start, records[i].end);
                        prev->MergeIn(cur, records[i].isNew, records[i].classID, records[i].lifeID);
                    }
                    prev->TakeHeldObjects(cur);
                },
                [&] { prev->TakeBackMerged(prevRecords); });
        },
        [&] {
            // The walks closed them; cur stays the current level.
            (void)ovcore::detail::RunSuppressed([&] {
                if (prevOpen) prev->ReOpen();
                cur->ReOpen();
            });
        });
    --currentGeneration;
    for (const int32_t lifeID : curIDs)
        if (AUndoable* obj = FindObjectByLifeID(lifeID)) obj->SetLastSave(currentGeneration);
    AAssociation* a = nullptr;
    while (cur->PrevAssociation(&a)) prev->CopyAssociation(a);
}
