/*
 * Implements a stack of fixed-size records as a linked chain of handles, oldest first. The chain
 * begins with a permanent record that holds no data and is always marked used, so an empty stack
 * still has a first link. Used records come before unused ones: popping and flushing only clear
 * the used byte, and PushRecord refills the first unused record before it allocates another. Walks
 * therefore stop at the first unused record.
 */
#include "ovcore/lists/RecordStack.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace {
// One record handle: the next record, the used byte, then the data.
struct RecordHead {
    Handle next;
    unsigned char used;
};
// Data follows the used byte directly, without the struct's tail padding: with 8-byte handles it
// starts at 9, not 16. It may be unaligned, so records are moved with memcpy.
constexpr int32_t kDataOffset = offsetof(RecordHead, used) + 1;

RecordHead* Head(Handle record) { return reinterpret_cast<RecordHead*>(*record); }
char* Data(Handle record) { return *record + kDataOffset; }

Handle NewRecord(int32_t recordSize) {
    // Summed in 64 bits, so a size near INT32_MAX is refused instead of wrapping.
    const int64_t bytes = int64_t{recordSize} + kDataOffset;
    if (recordSize < 0 || bytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
    Handle record = OvNewHandle(static_cast<int32_t>(bytes));
    Head(record)->next = nullptr;
    Head(record)->used = 0;
    return record;
}

// The last used record of the chain (the first record when the stack is empty).
Handle Top(StackHdl stack) {
    Handle top = (*stack)->first;
    for (Handle next = Head(top)->next; next && Head(next)->used; next = Head(next)->next) top = next;
    return top;
}
}  // namespace

StackHdl NewStack(int32_t recordSize) {
    // Held by an owner because NewRecord may raise; released once the first record exists.
    ovcore::HandleOwner header(OvNewHandle(sizeof(stackHdr)));
    Handle first = NewRecord(recordSize);
    Head(first)->used = 1;
    auto stack = reinterpret_cast<StackHdl>(header.Release());
    **stack = stackHdr{first, recordSize, 1, 32767};
    return stack;
}

void PushRecord(StackHdl stack, const void* record) {
    Handle last = (*stack)->first;
    while (Head(last)->used && Head(last)->next) last = Head(last)->next;
    Handle target = last;
    if (Head(last)->used) {
        target = NewRecord((*stack)->recordSize);
        // Linked only after the allocation succeeded, so a raise leaves the chain as it was.
        Head(last)->next = target;
        // The count includes the permanent first record and unused ones. With max 3 and records A
        // and B, pushing C makes 4, so A is unlinked and freed and the count returns to 3.
        if (++(*stack)->numRecords > (*stack)->max) {
            Handle first = (*stack)->first;
            Handle oldest = Head(first)->next;
            Head(first)->next = Head(oldest)->next;
            OvDisposeHandle(oldest);
            --(*stack)->numRecords;
            // With room for no record at all, the new one was the oldest.
            if (oldest == target) return;
        }
    }
    std::memcpy(Data(target), record, static_cast<size_t>((*stack)->recordSize));
    Head(target)->used = 1;
}

void PopRecord(StackHdl stack, void* record) {
    Handle top = Top(stack);
    // Reaching the permanent record means nothing is left to pop; record is then not written.
    if (top == (*stack)->first) {
        (void)OV_FATAL("Too many pops");
        return;
    }
    std::memcpy(record, Data(top), static_cast<size_t>((*stack)->recordSize));
    Head(top)->used = 0;
}

// Index 0 is the oldest record. An index past the end gives the newest: with three records, index
// 7 copies the third. An empty stack leaves record untouched.
void GetRecord(StackHdl stack, int32_t index, void* record) {
    Handle at = Head((*stack)->first)->next;
    if (!at || !Head(at)->used) return;
    for (int32_t i = 0; i < index; ++i) {
        Handle next = Head(at)->next;
        if (!next || !Head(next)->used) break;
        at = next;
    }
    std::memcpy(record, Data(at), static_cast<size_t>((*stack)->recordSize));
}

int32_t GetStackHeight(StackHdl stack) {
    int32_t height = 0;
    for (Handle r = Head((*stack)->first)->next; r && Head(r)->used; r = Head(r)->next) ++height;
    return height;
}

// One is added for the permanent first record, so 10 is kept as 11; INT32_MAX is kept as it is to
// avoid overflow. Nothing is freed here.
void SetStackMax(StackHdl stack, int32_t max) { (*stack)->max = max < INT32_MAX ? max + 1 : INT32_MAX; }

void FlushStack(StackHdl stack) {
    // Goes through to the chain's end and keeps the handles for later pushes.
    for (Handle r = Head((*stack)->first)->next; r; r = Head(r)->next) Head(r)->used = 0;
}

void DisposeStack(StackHdl stack) {
    Handle r = (*stack)->first;
    while (r) {
        // Read before the record holding the link is freed.
        Handle next = Head(r)->next;
        OvDisposeHandle(r);
        r = next;
    }
    OvDisposeHandle(reinterpret_cast<Handle>(stack));
}
