// Links made while operator new fails: an AddListener that cannot grow either
// side's list leaves both sides as they were, so neither keeps a pointer the
// other side no longer answers for.
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "ovcore/events/OvBroadcaster.h"
#include "ovcore/events/OvListener.h"

#include "NewFault.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class Counting : public OvListener {
public:
    void ListenToMessage(int32_t, void*) override { ++heard; }
    int heard = 0;
};

// Every allocation of an AddListener failed in turn: a failed add leaves
// both lists as they were, and the listener, destroyed after, is never
// reached through the broadcaster again (ASan sees a use after free).
TEST(BroadcasterOutOfMemory, FailedAddLeavesBothSidesUnlinked) {
    for (int n = 1;; ++n) {
        OvBroadcaster b;
        Counting kept;
        b.AddListener(&kept);
        bool fired = false;
        {
            auto gone = std::make_unique<Counting>();
            {
                ovtest::ScopedNewFault fault(n);
                try {
                    b.AddListener(gone.get());
                } catch (const std::bad_alloc&) {
                }
                fired = fault.Fired();
            }
            if (fired) {
                EXPECT_EQ(b.CountListeners(), 1) << "allocation " << n;
                EXPECT_EQ(gone->CountBroadcasters(), 0) << "allocation " << n;
            } else {
                EXPECT_EQ(b.CountListeners(), 2);
                EXPECT_EQ(gone->CountBroadcasters(), 1);
            }
        }  // the new listener goes; its links go with it
        b.BroadcastMessage(1, nullptr);
        EXPECT_EQ(b.CountListeners(), 1) << "allocation " << n;
        EXPECT_EQ(kept.heard, 1);
        if (!fired) break;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
