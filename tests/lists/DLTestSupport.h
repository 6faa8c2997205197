// Records and views shared by the record list tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/DLList.h"
#include "ovcore/lists/internal/DLRecords.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/utils/UniqueId.h"

#include "TestSupport.h"

namespace dltest {

using namespace ovcore::detail;

// The data of every test record; the keys sit at these offsets.
struct Rec {
    int32_t n;
    int16_t s;
    char name[16];
    ovcore::uid_t uid;
};
constexpr int32_t kOffN = offsetof(Rec, n), kOffS = offsetof(Rec, s), kOffName = offsetof(Rec, name),
                  kOffUid = offsetof(Rec, uid);

inline Handle NewRec(int32_t n, const char* name = "", int16_t s = 0, ovcore::uid_t uid = {0, 0}) {
    Handle h = OvNewHandleClear(sizeof(Rec));
    Rec& r = *reinterpret_cast<Rec*>(*h);
    r.n = n;
    r.s = s;
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.uid = uid;
    return h;
}
inline Rec& R(Handle h) { return *reinterpret_cast<Rec*>(*h); }
inline int32_t N(intptr_t position) { return R(AsNode(position)->record).n; }

// The main list's record numbers, top to bottom.
inline std::vector<int32_t> MainOrder(intptr_t list) {
    std::vector<int32_t> out;
    for (DLNode* n = Hdr(list).top; n; n = n->next) out.push_back(R(n->record).n);
    return out;
}
// A thread's record numbers in slot order, empty slots left out.
inline std::vector<int32_t> ThreadOrder(intptr_t thread) {
    std::vector<int32_t> out;
    Handle t = AsThread(thread);
    for (int32_t s = 0; s <= Thr(t).tail; ++s)
        if (DLNode* n = SlotNode(t, s)) out.push_back(R(n->record).n);
    return out;
}

// Turns the "DL" consistency check on for the test (the subsystem is
// registered by the first DLCreate).
inline void DebugOn() { dbgSetFlag(dbgGetSubSystemID("DL"), 1); }

class DLFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        list = DLCreate();
        DebugOn();
    }
    void TearDown() override {
        if (list) DLDelete(list, true);
    }
    intptr_t Tail(int32_t n, const char* name = "") { return DLAddTail(list, NewRec(n, name)); }
    intptr_t list = 0;
};

}  // namespace dltest
