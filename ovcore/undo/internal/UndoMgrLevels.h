// What the memory undo manager's files share: positions in its level lists,
// one replay's state, and the bracket around its calls that may reach host
// code.
//
// Threads: as AUndoMgrMem, one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/AUndoMgrMem.h"

namespace ovcore::detail {

// The lists hold their newest level last, so that adding and taking the
// newest level moves nothing; positions here count from the newest (1).
inline AUndoLayer* UndoLayerAt(COvList* list, int32_t position) {
    return static_cast<AUndoLayer*>(list->NthItem(list->numItems - position + 1));
}

// Takes the item at position out; never fails. A list gives room back as it
// shrinks, and a shrinking reallocation may be refused (the memory layer's
// fault seam refuses it, though the C library never does): the list then
// keeps its room this once, with a growth step above the room it has free,
// so that a level never stays listed, nor shows on both sides, because its
// list could not give room back.
inline void UndoRemoveAt(COvList* list, int32_t position) {
    const int32_t index = list->numItems - position + 1;
    XError refused;
    const auto remove = [&] { list->DeleteItem(index); };
    if (RunGuarded(remove, refused)) return;
    const int16_t block = list->GetBlockSize();
    const int64_t free = int64_t{list->GetSlots()} - list->numItems + 1;
    list->SetBlockSize(static_cast<int16_t>(std::min<int64_t>(free, INT16_MAX)));
    const ScopeExit restore([&] { list->SetBlockSize(block); });
    list->DeleteItem(index);
}

// Work that runs to its end although a step raises: the first error passes
// on after (Raise), later ones only go to the raise log.
class UndoErrors {
public:
    template <class Work>
    void Run(Work&& work) {
        XError err;
        if (!RunGuarded(work, err)) Note(err);
    }
    /// Keeps err when it is the first, else logs it.
    void Note(const XError& err) {
        if (failed_) {
            xraiseLog("[%x] xsuppressed ", err);
            return;
        }
        first_ = err;
        failed_ = true;
    }
    void Raise() {
        if (failed_ && first_.GetCode()) xraisexerror(first_);
    }

private:
    XError first_;
    bool failed_ = false;
};

// A growable array of plain values in the memory layer's blocks, so that
// running out of memory is "MEM_OUT_OF_MEMORY" (and the allocation table of
// the tests reaches it), never std::bad_alloc.
template <class T>
class UndoArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    UndoArray() = default;
    UndoArray(const UndoArray&) = delete;
    UndoArray& operator=(const UndoArray&) = delete;
    ~UndoArray() { OvDisposePtr(data_); }

    int32_t size() const { return size_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](int32_t i) { return data_[i]; }

    /// Inserts value before position at. Raises "MEM_OUT_OF_MEMORY" (unchanged).
    void Insert(int32_t at, const T& value) {
        if (size_ == capacity_) Grow();
        std::memmove(data_ + at + 1, data_ + at, sizeof(T) * static_cast<size_t>(size_ - at));
        data_[at] = value;
        ++size_;
    }
    void Push(const T& value) { Insert(size_, value); }

private:
    void Grow() {
        const int64_t want = capacity_ ? int64_t{capacity_} * 2 : 16;
        const int64_t bytes = want * int64_t{sizeof(T)};
        if (bytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
        T* more = static_cast<T*>(OvNewPtr(static_cast<int32_t>(bytes)));
        if (size_) std::memcpy(more, data_, sizeof(T) * static_cast<size_t>(size_));
        OvDisposePtr(data_);
        data_ = more;
        capacity_ = static_cast<int32_t>(want);
    }

    T* data_ = nullptr;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
};

// Room for n more items, so that pushing them raises nothing: the step that
// must be taken back on a failure comes after the push.
template <class T>
void UndoRoomFor(std::vector<T>& items, size_t n) {
    if (items.capacity() - items.size() >= n) return;
    items.reserve(std::max(items.size() + n, items.size() * 2));
}

// Paces the host's waiting routine during one replay: every 20 objects.
class UndoWaitPacer {
public:
    void Tick();

private:
    int32_t count_ = 0;
};

// Marks that this thread runs a replay: every manager's history is refused
// and a disposal of a manager waits until the replay ends.
using UndoReplayScope = ovcore::HostCallScope<struct UndoReplayTag>;

}  // namespace ovcore::detail

// One replay of a level: the level, the inverse level recorded from it, and
// the objects the replay has made again or taken out so far.
struct AUndoMgrMem::Replay {
    // An object taken out that another manager listed until then.
    struct Forgotten {
        AUndoMgrMem* manager;
        AUndoable* object;
    };
    AUndoLayer* level = nullptr;
    AUndoLayer* inverse = nullptr;
    // The oldest level of the other side, which the inverse level pushed
    // beyond the limit: out of its list, disposed of once the replay is done,
    // listed again should it fail.
    AUndoLayer* displaced = nullptr;
    std::vector<AUndoable*> created;    // made again from images
    std::vector<AUndoable*> takenOut;   // created in the level: go now
    std::vector<AUndoable*> takenOn;    // live under another manager only
    std::vector<AUndoable*> remadeOut;  // in created and in takenOut
    std::vector<Forgotten> forgotten;   // handed back when the replay fails
    // takenOut[0, unplugged) have been unplugged; takenOut[unplugged] is the
    // one whose Unplug runs while unplugging names it.
    size_t unplugged = 0;
    const AUndoable* unplugging = nullptr;
    // Set once an Unplug returned: the host has dropped its links to an
    // object taken out, which nothing outside the level records, so a host
    // routine's error from then on passes on after the replay's end.
    bool committed = false;
    ovcore::detail::UndoErrors errors;
    ovcore::detail::UndoWaitPacer pacer;
};

// Host code the manager reaches (a replay's waiting routine or Unplug, a
// level's detach or held object's Dispose, an image's Put) may dispose of
// the manager: the disposal waits until the outermost call ends, so that
// nothing below runs on a freed manager.
template <class Work>
bool AUndoMgrMem::Bracket(Work&& work) {
    ++hostCallDepth;
    const auto leave = [this] {
        if (--hostCallDepth > 0 || !disposeWhenDone) return false;
        disposeWhenDone = 0;
        Dispose();
        return true;
    };
    OvCatchGuard(work, [&] { (void)ovcore::detail::RunSuppressed([&] { (void)leave(); }); });
    return !leave();
}

template <class Work>
void AUndoMgrMem::AsHostCall(Work&& work) {
    RefuseDuringReplay();
    (void)Bracket(work);
}
