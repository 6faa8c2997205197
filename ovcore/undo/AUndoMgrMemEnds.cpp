// The memory undo manager's room for its note of objects' ends, made before
// a disposal begins (AUndoable::Dispose, a tree's DisposeAll), so that the
// note itself never runs out of memory once an object is going.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "ovcore/lists/AHashTable.h"
#include "ovcore/objsys/internal/UndoableEnds.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoMgrMem.h"
#include "ovcore/undo/internal/UndoMgrTables.h"

namespace {
int32_t DeadItemBucket(const void* item, int32_t htSize, HTHashFunc hash) {
    return hash(static_cast<const ovcore::detail::UndoDeadItem*>(item)->storage, htSize);
}
}  // namespace

void AUndoMgrMem::RoomForEnds(AUndoMgr* installed, int64_t count) {
    AUndoMgrMem* manager = ovcore::detail::UndoInstalledMem();
    if (manager && manager == installed) manager->MakeRoomForEnds(count);
}

// The table of kept storage grows at least twofold, so that a run of
// disposals, each asking for room for one, rehashes it a few times only,
// and its buckets grow with it (as many as elements, up to the largest
// table), so that every pointer an image writes still finds its entry at
// once. With the largest bucket table it adds no room: an end then asks for
// its element as before.
void AUndoMgrMem::MakeRoomForEnds(int64_t count) {
    if (!deadList || count <= 0) return;
    const int64_t room = deadList->GetEASize();
    const int64_t wanted = int64_t{deadList->numItems} + count;
    if (wanted <= room) return;
    const int64_t more = std::max(wanted - room, room);
    if (more > INT32_MAX || room + more > INT32_MAX) +XError("MEM_OUT_OF_MEMORY");
    const int64_t buckets = deadList->GetHTSize();
    int64_t grow = std::max<int64_t>(room + more - buckets, 1);
    while (grow > 1 && AHashTable::PrimeSizeFor(buckets + grow) < 0) grow /= 2;
    if (AHashTable::PrimeSizeFor(buckets + grow) < 0) return;
    deadList->GrowBy(static_cast<int32_t>(grow), static_cast<int32_t>(more), &DeadItemBucket);
}
