// A23TreeAC: the 2-3 tree in which every item carries a value (a length of
// 0 or more) and every node the sum below it. Besides lookup by position it
// finds the item that covers a point of the accumulated values, in either
// boundary convention, and keeps the sums right when a value changes, all in
// logarithmic time. It is the tree with public insertion. Its nodes are
// A23NodeAC objects.
//
// Values are 0 or more: inserting or changing to a negative value raises
// "CORE_INVALID_VALUE" ("str className", "str methodName", "str valName",
// "long val") and changes nothing. Sums wrap in 32 bits rather than overflow.
// Descents stay among a node's children: counts or sums that a damaged
// document broke make a fetch find nothing.
//
// Stream form: the A23Tree form, then class mark 'A23T' version 1; no fields.
// Reading raises "A23_STREAM_CORRUPT" when the root or an end leaf is not an
// A23NodeAC.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/trees/A23NodeAC.h"
#include "ovcore/trees/A23Tree.h"

OVCORE_API_BEGIN

/// The answer of a fetch. On failure item and hint are 0 and the other
/// fields are left as they were.
struct ItemInfoAC {
    void* item;
    int32_t index;   ///< position, from 0
    int32_t value;   ///< the point asked for, or where the item begins
    int32_t offset;  ///< value minus where the item begins
    intptr_t hint;   ///< the item's leaf
};

class A23TreeAC : public A23Tree {
    OV_DECLARE_PERSISTENT(A23TreeAC, A23Tree, "A23T", 1, 1)

    /// A new, empty tree. Raises "MEM_OUT_OF_MEMORY".
    static A23TreeAC* New();

    A23TreeAC(const A23TreeAC&) = default;
    A23TreeAC& operator=(const A23TreeAC&) = default;

    /// The root's value; 0 when empty.
    virtual int32_t TotalValue();
    /// Inserts at index (an index at or past the end appends); answers the
    /// new leaf's hint, or -1 for a negative index (nothing changed). Raises
    /// "CORE_INVALID_VALUE" for a negative value, "CORE_INTEGER_TOO_BIG" for
    /// one that would carry TotalValue past INT32_MAX, "MEM_OUT_OF_MEMORY" and
    /// what the undo manager raises (the tree unchanged).
    virtual intptr_t InsertAtIndex(int32_t index, int32_t value, void* item);
    /// Inserts before (after) the leaf; hint 0 appends (puts in front).
    /// Answers the new hint. Raises as InsertAtIndex.
    virtual intptr_t InsertBeforeHint(intptr_t hint, int32_t value, void* item);
    virtual intptr_t InsertAfterHint(intptr_t hint, int32_t value, void* item);
    /// The item at index; info: index, value = where it begins, offset 0.
    virtual void* FetchByIndex(int32_t index, ItemInfoAC* info);
    /// The item covering value (from b to b + v - 1: a boundary belongs to
    /// the later item; a value-0 item is never found).
    virtual void* FetchByValue(int32_t value, ItemInfoAC* info);
    /// The item covering value from b + 1 to b + v (a boundary belongs to
    /// the earlier item).
    virtual void* FetchByValueReverse(int32_t value, ItemInfoAC* info);
    /// The leaf's item, index and start; fails for 0 and non-leaves.
    virtual void* FetchByHint(intptr_t hint, ItemInfoAC* info);
    /// The item; its value through value (when not null). Hint 0 answers
    /// null and leaves *value alone.
    virtual void* GetItemValue(intptr_t hint, int32_t* value);
    /// Gives one item a new value; out of range or hint 0 does nothing.
    /// Raises "CORE_INVALID_VALUE" for a negative value,
    /// "CORE_INTEGER_TOO_BIG" for one that would carry TotalValue past
    /// INT32_MAX and what the undo manager raises, each before any sum
    /// changes.
    virtual void ChangeByIndex(int32_t index, int32_t newValue);
    virtual void ChangeByHint(intptr_t hint, int32_t newValue);
    virtual void I23TreeAC();

    /// Writes the form above. Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Reads it. Raises the stream's errors and "A23_STREAM_CORRUPT".
    void Get(AStream* stream, AIODesc* descriptor) override;

protected:
    A23TreeAC() = default;
    ~A23TreeAC() noexcept(false) override;
    /// A23NodeAC::New().
    void* GetNewNode() override;

private:
    intptr_t InsertLeaf(A23Node* ref, int32_t value, void* item, bool after, const char* method);
    void ChangeLeaf(A23NodeAC* leaf, int32_t newValue, const char* method);
};

OVCORE_API_END

namespace ovcore::detail {
/// Totals stay 32-bit figures: raises "CORE_INTEGER_TOO_BIG" ("str intName"
/// value, "long intVal" value, "long maxIntVal" the most that fits) when
/// value, in place of oldValue, would carry total past INT32_MAX. Writes
/// nothing.
void CheckA23Total(const char* className, int64_t total, int64_t oldValue, int32_t value, const char* method);
}  // namespace ovcore::detail
