/*
 * Tests that an owning wrapper for memory handles gives each handle back exactly once, whether it
 * leaves scope, is unwound, moved from or reset. The first two tests take a snapshot of the memory
 * counters and expect the same values after the owners are gone, so a leak shows up as a
 * difference. The last test disposes a handle early to make the owner's own dispose fail.
 */
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OrunHandleMgr.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class HandleOwnerTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(HandleOwnerTest, DisposesOnScopeExitUnlessReleased) {
    const ovtest::MemCounts before = ovtest::MemNow();
    { ovcore::HandleOwner h(OvNewHandle(64)); }
    EXPECT_EQ(ovtest::MemNow(), before);

    try {
        ovcore::HandleOwner h(OvNewHandle(64));
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ovtest::MemNow(), before);

    // Declared outside the block so the handle can still be checked after its former owner is
    // destroyed.
    Handle kept = nullptr;
    {
        ovcore::HandleOwner h(OvNewHandle(16));
        EXPECT_TRUE(h);
        kept = h.Release();
        EXPECT_FALSE(h);
        EXPECT_EQ(h.Get(), nullptr);
    }
    EXPECT_EQ(OvGetHandleSize(kept), 16);
    OvDisposeHandle(kept);
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(HandleOwnerTest, MovesAndResetsDisposeWhatWasOwnedOnce) {
    const ovtest::MemCounts before = ovtest::MemNow();
    {
        ovcore::HandleOwner a(OvNewHandle(8));
        ovcore::HandleOwner b(OvNewHandle(8));
        const Handle second = b.Get();
        a = std::move(b);  // the first handle goes now
        EXPECT_EQ(a.Get(), second);
        EXPECT_FALSE(b);
        ovcore::HandleOwner c(std::move(a));
        EXPECT_EQ(c.Get(), second);
        // Replaces the 8-byte handle with a 4-byte one. The old one must be disposed here, since
        // nothing else refers to it as owner.
        c.Reset(OvNewHandle(4));
        EXPECT_EQ(OvGetHandleSize(c.Get()), 4);
        c.Reset();
        EXPECT_FALSE(c);
        ovcore::HandleOwner empty;
        EXPECT_FALSE(empty);
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

// A handle of the library's own kind disposed behind the owner's back: the
// owner's release raises, and while another error unwinds it only logs.
TEST_F(HandleOwnerTest, AFailingDisposeRaisesOnlyWhenNoOtherErrorUnwinds) {
    // A second dispose raises only for the own kind; a runtime handle from the main thread would
    // pass silently.
    std::thread([] {
        Handle h = OvNewHandle(8);  // not the main thread: the own kind
        EXPECT_TRUE(OrunHandleMgr::IsLiveHandle(h));
        EXPECT_NE(ovtest::RaisedCode([h] {
                      ovcore::HandleOwner owner(h);
                      OvDisposeHandle(h);
                  }),
                  "");
        Handle g = OvNewHandle(8);
        bool caughtOwn = false;
        try {
            ovcore::HandleOwner owner(g);
            OvDisposeHandle(g);
            // The owner's destructor now runs during unwinding, where an escaping exception would
            // end the process through std::terminate.
            throw std::runtime_error("first");
        } catch (const std::runtime_error&) {
            caughtOwn = true;  // the owner's error did not replace it
        }
        EXPECT_TRUE(caughtOwn);
    }).join();
}

}  // namespace OVTEST_FILE
}  // namespace
