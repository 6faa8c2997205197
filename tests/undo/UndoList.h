// An attribute list for the undo tests: a CoreAttrList under its own class
// id whose Unplug calls the host's code, so that a host learns when a replay
// takes one out. It names its key in the number "k" (written before undo is
// on, so never changed by a replay) and keeps its state in the number "v"
// (absent: 0).
//
// A replay takes an object out without running its destructor (its storage
// waits for the next save point), so a list taken out would keep its items
// array for good: its Unplug, unless it is being disposed of, hands the
// array to the host (Parked), who gives it back should the list be live
// again once the call ends (a failed replay), and frees it otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "ovcore/lists/AArray.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/CoreAttrList.h"

namespace undotest {

class UList : public CoreAttrList {
public:
    static constexpr uint32_t kID = 0x554C5354;  // 'ULST'
    /// Called from every Unplug when set: the host's code there.
    static inline void (*onUnplug)(UList* list) = nullptr;

    static void Register() { PClassAdd(static_cast<int32_t>(kID), "UList", RegNew); }
    static APortable* RegNew() { return new UList; }
    /// A new list naming key; with enable, undo is switched on as a new object.
    static UList* New(int32_t key, bool enable = true) {
        auto* l = ovcore::NewObject(new UList, [&](UList& list) {
            list.ICoreAttrList(0);
            list.AddInt("k", key);
        });
        if (enable) OvCatchGuard([&] { l->SetUndoability(1, 1); }, [&] { l->Dispose(); });
        return l;
    }

    UList() noexcept = default;
    OV_DECLARE_CLASS(UList, CoreAttrList)
    uint32_t GetClassID() const override { return kID; }
    void Unplug() override {
        if (onUnplug) onUnplug(this);
        if (disposing || !items) return;
        parked.push_back({this, GetLifeID(), items});
        items = nullptr;
    }
    void Dispose() override {
        disposing = true;
        CoreAttrList::Dispose();
    }

    /// An items array a taken-out list handed over: its list's address and
    /// life id (the list may be freed) and the array.
    struct Parked {
        UList* list;
        int32_t lifeID;
        AArray* items;
    };
    static inline std::vector<Parked> parked;
    /// Gives the array back to a list that is live again (one whose items a
    /// replay's image already filled keeps them); frees it otherwise.
    static void Settle(const Parked& p, bool live) {
        if (live && !p.list->items) {
            p.list->items = p.items;
            return;
        }
        p.items->Dispose();
    }

    int32_t Key() { return FindIntAlways("k", 0, nullptr); }
    int32_t Version() { return FindIntAlways("v", 0, nullptr); }
    /// Sets the state: a version above 0 is stored, 0 removes it.
    void SetVersion(int32_t version) {
        if (version > 0) {
            AddInt("v", version);
        } else {
            unsigned char found = 0;
            (void)RemoveInt("v", &found);
        }
    }

protected:
    ~UList() noexcept(false) override = default;

private:
    bool disposing = false;
};

}  // namespace undotest
