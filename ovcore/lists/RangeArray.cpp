/*
 * Keeps a map from positions to values as a sorted list of runs and edits that list in place.
 * Lookups go through Find, a binary search; on a miss it gives the insertion index, so the run
 * covering the position is the one before it. SetRange settles the start of a span through
 * StartSpan, then its end, then drops the runs left between. OffsetRange raises starts itself and
 * passes negative shifts to CloseGap. The search depends on starts that rise strictly, so an edit
 * must preserve that order.
 */
#include "ovcore/lists/RangeArray.h"

#include <climits>
#include <cstring>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/OvBool.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace {
// A position against a run's start: negative, zero or positive as the
// position lies before, at or after it.
int32_t ComparePosition(intptr_t key, const void* item) {
    // Copied out byte by byte, so the item's address needs no particular alignment.
    RangeArray::Range r;
    std::memcpy(&r, item, sizeof r);
    const auto position = static_cast<int32_t>(key);
    // Compared, not subtracted: INT32_MAX minus INT32_MIN would overflow.
    return position < r.from ? -1 : position > r.from ? 1 : 0;
}
}  // namespace

RangeArray* RangeArray::New(int32_t slots, int32_t initial) {
    return ovcore::NewObject(new RangeArray, [&](RangeArray& a) { a.IRangeArray(slots, initial); });
}

void RangeArray::IRangeArray(int32_t slots, int32_t initial) {
    if (slots != 0)
        IArrayWithSlotAndBlock(8, slots, 3);
    else
        IArray(8);
    // No run exists yet, so SetRange takes its empty-array branch and stores the single run
    // {initial, INT32_MIN}.
    SetRange(initial, INT32_MIN, INT32_MAX);
}

void RangeArray::Dump(PrintfRtn print, int32_t indent) {
    // print is the host's: it may not change or dispose of the runs it prints.
    const BlockInUse inUse(*this);
    AObject::Dump(print, indent);
    for (int32_t i = 0; i < numItems; ++i) {
        const Range r = RunAt(indexBase + i);
        // The casts match %ld, since int32_t may be narrower than long.
        ovcore::CallHost(print, "Value: %ld,  From: %ld\n", static_cast<long>(r.value),
                         static_cast<long>(r.from));
    }
}

int32_t RangeArray::Find(int32_t position, bool* found) {
    int32_t index = 0;
    *found = BinarySearchItem(position, ComparePosition, &index, nullptr) != 0;
    return index;
}

void RangeArray::SetValueAt(int32_t index, int32_t value) {
    Range r = RunAt(index);
    r.value = value;
    SetItem(&r, index);
}

// Makes one run begin the span without leaving equal neighbours. An insert or a drop here shifts
// the later runs by one, so *toIndex is adjusted with it.
int32_t RangeArray::StartSpan(int32_t value, int32_t from, bool fromFound, int32_t fromIndex,
                              int32_t* toIndex) {
    if (!fromFound) {
        // The run before already carries the value and reaches past from, so it is simply
        // extended.
        if (RunAt(fromIndex - 1).value == value) return fromIndex - 1;
        const Range r{value, from};
        InsertAtIndex(&r, fromIndex);
        ++*toIndex;
        return fromIndex;
    }
    // The run starting at from would equal its predecessor once changed, so it goes and the
    // predecessor covers the span.
    if (fromIndex > indexBase && RunAt(fromIndex - 1).value == value) {
        DropRun(fromIndex);
        --*toIndex;
        return fromIndex - 1;
    }
    if (RunAt(fromIndex).value != value) SetValueAt(fromIndex, value);
    return fromIndex;
}

void RangeArray::SetRange(int32_t value, int32_t from, int32_t to) {
    // An empty array has nothing to resume after the span, so to is ignored and the run is
    // open-ended.
    if (numItems == 0) {
        const Range r{value, from};
        InsertAtIndex(&r, indexBase);
        return;
    }
    bool found = false, toFound = false;
    const int32_t index = Find(from, &found);
    int32_t toIndex = Find(to, &toFound);
    if (!OV_CHECK(found || index > 1)) return;
    if (!OV_CHECK(to > from)) return;
    // A Dump's print routine changing the runs it prints.
    if (!OV_CHECK(blockInUse == FALSE)) return;
    // At most two runs are added: room first, so that a refusal changes
    // nothing; runs are dropped without giving room back, so that nothing can
    // fail once a run has changed.
    if (slots < numItems + 2) Resize(numItems + 2 + EffectiveBlock());
    // The run that decides what follows the span, taken before anything moves.
    const Range atTo = RunAt(toFound ? toIndex : toIndex - 1);
    // With runs A from INT32_MIN, B from 10 and C from 20 (index base 1), setting D on 12..14 (to
    // = 15) finds both indexes as 3. StartSpan inserts D at 3 and moves toIndex to 4, where B is
    // inserted again from 15. With from = 10 the run B itself is overwritten, which is why atTo
    // was copied earlier.
    const int32_t cover = StartSpan(value, from, found, index, &toIndex);
    // The run starting at to has the span's value, so it merges into the span.
    if (toFound && atTo.value == value) {
        DropRun(toIndex);
    } else if (!toFound && atTo.value != value) {
        // The span ends inside a run of another value; its remainder needs a start of its own at
        // to.
        const Range rest{atTo.value, to};
        InsertAtIndex(&rest, toIndex);
    }
    while (cover + 1 < indexBase + numItems && RunAt(cover + 1).from < to) DropRun(cover + 1);
}

void RangeArray::DropRun(int32_t index) {
    if (!OV_CHECK(lockChanges == FALSE)) return;  // as DeleteItem
    if (!OV_CHECK(blockInUse == FALSE)) return;
    unsigned char* const at = ItemAddress(index);
    // The number of runs behind the dropped one, 0 for the last. They slide down over it, and
    // memmove allows the overlap.
    const int64_t after = int64_t{indexBase} + numItems - 1 - index;
    std::memmove(at, at + elementSize, static_cast<size_t>(after * elementSize));
    --numItems;
}

void RangeArray::GetRange(int32_t position, int32_t* value, int32_t* from, int32_t* to) {
    bool found = false;
    int32_t index = Find(position, &found);
    // With starts 10 and 20 at indexes 2 and 3, position 12 yields insertion index 3; stepping
    // back gives run 2, reported as 10 to 20.
    if (!found) {
        if (!OV_CHECK(index > 1)) return;
        --index;
    }
    const Range r = RunAt(index);
    if (value) *value = r.value;
    if (from) *from = r.from;
    if (to) *to = index + 1 < indexBase + numItems ? RunAt(index + 1).from : INT32_MAX;
}

void RangeArray::AppendNextValue(int32_t value, int32_t from) {
    // An empty array accepts any start; otherwise the new one must lie beyond the last to keep the
    // order.
    if (numItems > 0) {
        const Range lastRange = RunAt(indexBase + numItems - 1);
        if (!OV_CHECK(from > lastRange.from)) return;
    }
    const Range r{value, from};
    InsertAtIndex(&r, indexBase + numItems);
}

// Drops the later of two equal runs, as the earlier then reaches over both. The first run and an
// index past the end are left alone.
void RangeArray::MergeWithPrevious(int32_t index) {
    if (index > indexBase && index < indexBase + numItems && RunAt(index - 1).value == RunAt(index).value)
        DeleteItem(index);
}

// Walks from the last run down, so a deletion never shifts a run still to be visited. With starts
// 10, 20 and 30, position 15 and delta -20, the run at 30 lands on 15 and the run at 20 is
// deleted, leaving 10 and 15.
void RangeArray::CloseGap(int32_t position, int32_t delta) {
    int32_t moved = 0;  // the run that now starts at `position`, 0 for none
    int32_t i = indexBase + numItems - 1;
    for (; i >= indexBase; --i) {
        Range r = RunAt(i);
        if (r.from <= position) break;
        const int64_t start = int64_t{r.from} + delta;
        if (start > position) {
            r.from = static_cast<int32_t>(start);
            SetItem(&r, i);
        } else if (moved == 0) {
            // The first start to fall into the gap, seen from the back, belongs to the run that
            // holds the first position after it; it is clamped to position.
            r.from = position;
            SetItem(&r, i);
            moved = i;
        } else {
            // This run lay wholly inside the gap. Deleting it moves the clamped run down one
            // index.
            DeleteItem(i);
            --moved;
        }
    }
    // No start fell into the gap, so no run vanished and no new neighbours met.
    if (moved == 0) return;
    // A run that started at the position itself is now empty: drop it.
    if (i >= indexBase && RunAt(i).from == position) {
        DeleteItem(i);
        --moved;
    }
    MergeWithPrevious(moved);
}

void RangeArray::OffsetRange(int32_t position, int32_t delta) {
    if (!OV_CHECK(blockInUse == FALSE)) return;  // as SetRange
    if (delta == 0 || numItems == 0) return;
    if (delta < 0) return CloseGap(position, delta);
    // The last start is the largest, so checking it alone covers every run before any is changed.
    const Range last = RunAt(indexBase + numItems - 1);
    if (last.from > position && int64_t{last.from} + delta > INT32_MAX)
        +XError("RANGE_ARRAY_OFFSET_OVERFLOW", "long position", position, "long delta", delta, 0);
    for (int32_t i = indexBase + numItems - 1; i >= indexBase; --i) {
        Range r = RunAt(i);
        // Starts rise, so the remaining runs also begin at or before position and stay put.
        if (r.from <= position) break;
        r.from += delta;
        SetItem(&r, i);
    }
}
