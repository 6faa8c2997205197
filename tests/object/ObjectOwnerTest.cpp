#include "ovcore/object/ObjectOwner.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "TestSupport.h"

namespace {

int gDisposed = 0;
class Counted : public AObject {
public:
    void Dispose() override {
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
    EXPECT_EQ(gDisposed, 2);
    kept->Dispose();
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(ObjectOwnerTest, MovesAndResetsDisposeWhatWasOwnedOnce) {
    {
        ovcore::ObjectOwner<MoreCounted> derived(new MoreCounted);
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
    EXPECT_EQ(gDisposed, 3);
}

}  // namespace
