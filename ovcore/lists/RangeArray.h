// The range array: maps every 32-bit position to a 32-bit value by keeping
// one 8-byte item per run of equal values, {value, from} (two int32_t, in
// that order), in strictly rising order of `from`. A run lasts up to the
// next run's start - 1; the last up to INT32_MAX; the first starts at
// INT32_MIN, so every position has a value. Neighbouring runs never carry
// the same value. The stream form lives with the object system
// (ovcore/objsys/RangeArrayStream.h).
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/lists/AArray.h"

OVCORE_API_BEGIN

class RangeArray : public AArray {
public:
    /// One run: its value and first position.
    struct Range {
        int32_t value;
        int32_t from;
    };

    /// A map of every position to `initial`; room for `slots` runs (growing
    /// by 3) or the AArray default when 0. Raises "MEM_OUT_OF_MEMORY"
    /// (nothing left then).
    static RangeArray* New(int32_t slots, int32_t initial);

    /// The object's own line, then "Value: %ld,  From: %ld\n" per run,
    /// unindented. Raises what print raises. While print runs, SetRange,
    /// OffsetRange and every resize or Dispose of the array fail
    /// "blockInUse == FALSE" (nothing changed).
    void Dump(PrintfRtn print, int32_t indent) override;

    /// Gives the positions from..to-1 the value, splitting and merging runs;
    /// the room of runs it merges away is kept. Asserts "found || index > 1"
    /// and "to > from" (nothing changes then). Raises "MEM_OUT_OF_MEMORY"
    /// with the array unchanged.
    void SetRange(int32_t value, int32_t from, int32_t to);
    /// The run holding `position`: its value, start and the next run's start
    /// (INT32_MAX after the last), each written when its pointer is not null.
    /// Asserts "index > 1" (nothing written then).
    void GetRange(int32_t position, int32_t* value, int32_t* from, int32_t* to);
    /// Appends the run {value, from}, never merging. Asserts
    /// "from > lastRange.from". Raises "MEM_OUT_OF_MEMORY".
    void AppendNextValue(int32_t value, int32_t from);
    /// Moves the starts of the runs after `position` by delta: a positive
    /// delta opens delta positions after it (with the value that held it), a
    /// negative one closes the |delta| positions from it. A run emptied by
    /// the close is dropped and equal neighbours merge. Raises
    /// "RANGE_ARRAY_OFFSET_OVERFLOW" ("long position", "long delta") when a
    /// start would pass INT32_MAX, the array unchanged.
    void OffsetRange(int32_t position, int32_t delta);

    /// The run at an index (from the index base). Asserts the range.
    Range RunAt(int32_t index) {
        Range r{0, 0};
        GetItem(&r, index);
        return r;
    }

protected:
    RangeArray() = default;
    RangeArray(const RangeArray&) = delete;
    RangeArray& operator=(const RangeArray&) = delete;
    void IRangeArray(int32_t slots, int32_t initial);

private:
    // The index of the run starting at position (*found) or the insertion index.
    int32_t Find(int32_t position, bool* found);
    // Step 4 of SetRange: the run that now covers `from`; *toIndex follows
    // inserts and deletes.
    int32_t StartSpan(int32_t value, int32_t from, bool fromFound, int32_t fromIndex, int32_t* toIndex);
    void SetValueAt(int32_t index, int32_t value);
    // Removes a run without giving its room back (nothing can fail).
    void DropRun(int32_t index);
    void MergeWithPrevious(int32_t index);
    void CloseGap(int32_t position, int32_t delta);
};

OVCORE_API_END
