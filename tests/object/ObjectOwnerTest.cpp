/*
 * Checks that an ObjectOwner disposes of its object exactly once, whether by scope exit,
 * unwinding, move or reset, and that NewObject leaves nothing behind when an initialiser fails.
 * The test classes derive from Counted, whose Dispose raises gDisposed, so a missed or doubled
 * disposal shows as a wrong number. Several tests also compare memory counts from before and after
 * to find leaks.
 */
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// Counts Dispose calls, not destructors; SetUp puts it back to 0, so the numbers in a test build
// up from its own start.
int gDisposed = 0;
class Counted : public AObject {
public:
    void Dispose() override {
        // Counts first, since the object is gone once AObject::Dispose returns.
        ++gDisposed;
        AObject::Dispose();
    }
    int value = 7;
};
class MoreCounted : public Counted {};

class ObjectOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        gDisposed = 0;
    }
};

TEST_F(ObjectOwnerTest, DisposesOnScopeExitUnlessReleased) {
    const ovtest::MemCounts before = ovtest::MemNow();
    {
        ovcore::ObjectOwner<Counted> o(new Counted);
        EXPECT_EQ(o->value, 7);
        EXPECT_EQ((*o).value, 7);
    }
    EXPECT_EQ(gDisposed, 1);
    try {
        ovcore::ObjectOwner<Counted> o(new Counted);
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(gDisposed, 2);
    Counted* kept = nullptr;
    {
        ovcore::ObjectOwner<Counted> o(new Counted);
        kept = o.Release();
        EXPECT_FALSE(o);
    }
    // Still 2: the released owner went out of scope empty, and kept is now the test's to dispose
    // of.
    EXPECT_EQ(gDisposed, 2);
    kept->Dispose();
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(ObjectOwnerTest, MovesAndResetsDisposeWhatWasOwnedOnce) {
    {
        ovcore::ObjectOwner<MoreCounted> derived(new MoreCounted);
        // Moving into an owner of the base type empties the source, so derived has nothing left to
        // dispose of at the end of the scope.
        ovcore::ObjectOwner<Counted> base(std::move(derived));
        EXPECT_FALSE(derived);
        EXPECT_TRUE(base);
        ovcore::ObjectOwner<Counted> other(new Counted);
        other = std::move(base);  // other's first object goes now
        EXPECT_EQ(gDisposed, 1);
        other.Reset(new Counted);
        EXPECT_EQ(gDisposed, 2);
        other.Reset();
        EXPECT_EQ(gDisposed, 3);
    }
    // Still 3: all three owners are empty by now, and their destructors add nothing.
    EXPECT_EQ(gDisposed, 3);
}

// An object whose disposal fails with an exception of another kind, after
// releasing what it holds.
class FailsToDispose : public Counted {
public:
    void Dispose() override {
        // The object no longer exists after this call, so the throw below must not touch any
        // member.
        Counted::Dispose();
        throw std::runtime_error("dispose failed");
    }
};

// While another error unwinds, the owner's disposal error goes to the raise
// log whatever its kind (raising then would end the process), and the first
// error passes on.
TEST_F(ObjectOwnerTest, ADisposalErrorOfAnyKindWhileAnotherUnwindsIsLogged) {
    ovtest::CaptureRaiseLog log;
    const XError e = ovtest::Caught([] {
        ovcore::ObjectOwner<FailsToDispose> o(new FailsToDispose);
        +XError("TEST_FIRST", 0);
    });
    EXPECT_STREQ(e.GetCode(), "TEST_FIRST");
    EXPECT_EQ(gDisposed, 1);
    bool converted = false;
    bool suppressed = false;
    // The two marks may stand on different lines and in any order, so each is collected over the
    // whole log.
    for (const std::string& line : log.Lines()) {
        converted |= line.find("Caught non-xraise exception!") != std::string::npos;
        suppressed |=
            line.find("xsuppressed") != std::string::npos && line.find("std::exception") != std::string::npos;
    }
    EXPECT_TRUE(converted);
    EXPECT_TRUE(suppressed);
}

// A two-step class: its initialiser fails on request, after taking a block.
class TwoStep : public Counted {
public:
    void ITwoStep(bool fail) {
        // Taken before the failure, so that a failed initialiser leaves a block which Dispose has
        // to give back.
        block = OvNewPtr(16);
        if (fail) +XError("TEST_INIT_FAILED", 0);
    }
    void Dispose() override {
        // The block is still null when the initialiser threw before ITwoStep ran, as in the last
        // case of the test below.
        if (block) OvDisposePtr(block);
        Counted::Dispose();
    }
    void* block = nullptr;
};

TEST_F(ObjectOwnerTest, NewObjectInitialisesOrDisposesWithNothingLeft) {
    const ovtest::MemCounts before = ovtest::MemNow();
    TwoStep* made = ovcore::NewObject(new TwoStep, [](TwoStep& t) { t.ITwoStep(false); });
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->block, nullptr);
    EXPECT_EQ(gDisposed, 0);
    made->Dispose();
    try {
        (void)ovcore::NewObject(new TwoStep, [](TwoStep& t) { t.ITwoStep(true); });
        FAIL();
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "TEST_INIT_FAILED");
    }
    try {
        (void)ovcore::NewObject(new TwoStep, [](TwoStep&) { throw std::runtime_error("boom"); });
        FAIL();
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "std::exception");  // converted, as the catch guard does
    }
    // One for the finished object disposed of by hand and one for each of the two failed
    // initialisers.
    EXPECT_EQ(gDisposed, 3);
    EXPECT_EQ(ovtest::MemNow(), before);
}

}  // namespace OVTEST_FILE
}  // namespace
