/*
 * Exercises the root object class through small subclasses: creation, byte copy, disposal, the log
 * hooks, Dump, placement new and the fatal path, then the counting in RefCountObject. Thing
 * objects come from a two-step factory and go away through Dispose. The hooks write to the shared
 * gEvents, while Dump and the fatal calls are captured by recorders from TestSupport. Installed
 * hooks apply to every later object, so the test that sets them takes them out again before it
 * checks.
 */
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/RefCountObject.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/AObject.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class Thing : public AObject {
public:
    static Thing* New() {
        // Without parentheses b and tail keep whatever operator new delivered; new Thing() would
        // zero them itself and hide a missing zero fill.
        Thing* t = new Thing;
        t->IThing();
        return t;
    }
    const char* ClassName() const override { return "Thing"; }
    bool IsInstanceOf(const char* name) const override {
        return (name && std::strcmp(name, "Thing") == 0) || AObject::IsInstanceOf(name);
    }
    int32_t a, b;
    char tail[5];

protected:
    // IObject runs the creation hook, so a hook sees a still zero here.
    void IThing() {
        IObject();
        a = 11;
    }
};

class LongNamed : public AObject {
public:
    const char* ClassName() const override {
        return "AClassWithAVeryLongNameThatWillNotFitIntoTheEightyCharacterMessageBuffer";
    }
};

std::vector<std::string> gEvents;
void Created(AObject* o) { gEvents.push_back(std::string("new ") + o->ClassName()); }
void Disposed(AObject* o) {
    // Name and size are read from the object itself, so the hook has to run while it is still
    // whole.
    gEvents.push_back("dispose " + std::string(o->ClassName()) + " " + std::to_string(o->Size()));
}

TEST(AObject, NamesAndInstanceTests) {
    Thing* t = Thing::New();
    EXPECT_TRUE(t->IsInstanceOf("Thing"));
    EXPECT_TRUE(t->IsInstanceOf("AObject"));
    EXPECT_FALSE(t->IsInstanceOf("aobject"));
    EXPECT_FALSE(t->IsInstanceOf(nullptr));
    t->Dispose();
}

TEST(AObject, NewZeroFillsAndCopyIsAByteCopy) {
    const int32_t ptrs = OvGetNumPtrs();
    Thing* t = Thing::New();
    EXPECT_EQ(t->b, 0);
    EXPECT_EQ(t->Size(), int32_t(sizeof(Thing)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 16, 0u);
    t->b = 22;
    // The copy gets 11 and 22 from the bytes of t, without IThing running again.
    Thing* c = static_cast<Thing*>(t->Copy());
    EXPECT_EQ(c->Size(), t->Size());
    EXPECT_EQ(c->a, 11);
    EXPECT_EQ(c->b, 22);
    EXPECT_STREQ(c->ClassName(), "Thing");
    t->Dispose();
    c->Dispose();
    EXPECT_EQ(OvGetNumPtrs(), ptrs);
}

TEST(AObject, HooksSeeWholeObjects) {
    gEvents.clear();
    Thing::New()->Dispose();  // no hooks: nothing called
    EXPECT_TRUE(gEvents.empty());
    AObject::InstallLogRoutines(&Created, &Disposed);
    Thing* t = Thing::New();
    t->Dispose();
    // The third Thing must leave no trace, which keeps the count at exactly two.
    AObject::InstallLogRoutines(nullptr, nullptr);
    Thing::New()->Dispose();
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[0], "new Thing");
    EXPECT_EQ(gEvents[1], "dispose Thing " + std::to_string(sizeof(Thing)));
}

TEST(AObject, DumpIndentsByTheGivenCount) {
    Thing* t = Thing::New();
    t->Dump(&ovtest::RecordingPrintfRtn, 0);
    EXPECT_EQ(ovtest::RecordedPrintfText().substr(0, 10), "> Thing (o");
    // The recorder appends, so the first dump has to go before the second is compared from
    // position 0.
    ovtest::RecordedPrintfText().clear();
    t->Dump(&ovtest::RecordingPrintfRtn, 4);
    EXPECT_EQ(ovtest::RecordedPrintfText().substr(0, 6), "    > ");
    EXPECT_NE(ovtest::RecordedPrintfText().find("size: " + std::to_string(sizeof(Thing)) + ")\n"),
              std::string::npos);
    t->Dispose();
}

TEST(AObject, PlacementNewZeroFillsExactlyTheSize) {
    unsigned char raw[16];
    std::memset(raw, 0xAB, sizeof raw);
    // Only 7 of the 16 bytes are asked for; raw[7] keeps its 0xAB and shows that the fill stops in
    // time.
    void* p = AObject::operator new(7, raw);
    EXPECT_EQ(p, raw);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(raw[i], 0) << i;
    EXPECT_EQ(raw[7], 0xAB);
}

TEST(AObject, MissingMethodsGoToTheFatalPath) {
    ovtest::RecordingFatal fatal;
    Thing* t = Thing::New();
    t->SubclassResponsibility();
    t->DoesNotImplement();
    t->Dispose();
    LongNamed* l = new LongNamed;
    l->SubclassResponsibility();
    l->Dispose();
    ASSERT_EQ(fatal.Count(), 3u);
    EXPECT_EQ(fatal.Calls()[0].message, "Class Thing should have implemented this method!");
    EXPECT_EQ(fatal.Calls()[1].message, "Class Thing does not support this method!");
    // The 72-character name makes a text of 6 + 72 + 37 = 115 characters, cut to the 79 that fit
    // an 80-byte buffer with its terminator.
    EXPECT_EQ(fatal.Calls()[2].message.size(), 79u);
}

class Counted : public RefCountObject {
public:
    explicit Counted(int* d) : destroyed(d) {}
    Counted(const Counted& o) = default;
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

TEST(RefCountObject, CountsShareAndDestroyAtZero) {
    int destroyed = 0;
    Counted* c = new Counted(&destroyed);
    EXPECT_EQ(c->GetRefCount(), 0);
    EXPECT_TRUE(c->IsShareable());
    c->AddReference();
    EXPECT_FALSE(c->IsShared());
    c->AddReference();
    EXPECT_TRUE(c->IsShared());
    c->MarkUnshareable();
    // The copy shares the destroyed pointer, but its destructor runs at the end of the test, after
    // the last check, so the counts 0 and 1 belong to c alone.
    Counted copy(*c);
    EXPECT_EQ(copy.GetRefCount(), 0);
    EXPECT_TRUE(copy.IsShareable());
    c->RemoveReference();
    EXPECT_EQ(destroyed, 0);
    c->RemoveReference();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace OVTEST_FILE
}  // namespace
