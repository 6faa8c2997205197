// The naming overrides of the object-system and stream classes: each answers
// its own name, recognises it and its bases' names exactly, and answers false
// for a null name (which used to be handed to strcmp).
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/AArray.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/stream/ABlockMemStream.h"
#include "ovcore/stream/ACrcStream.h"
#include "ovcore/stream/ADynamicMemStream.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/stream/BufferStream.h"
#include "ovcore/text/OvText.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// One row of the table: the names an object must answer to, paired with the way to make it. The
// row for AObjDoc lists four names, so its object is asked about itself and three bases.
struct Case {
    std::vector<std::string> chain;  // the class's name, then its bases' up to AObject
    // Each call makes a new object that the caller must dispose of. Some rows capture the test's
    // locals by reference, so they may run only while those locals live.
    std::function<AObject*()> make;
};

class ClassNamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both test bodies turn to the memory layer at once, for handles or for its counters, so
        // it has to be up before they start.
        ovtest::BringUpMemory();
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
    }
};

TEST_F(ClassNamingTest, EveryClassNamesItselfAndRefusesANullName) {
    aliasSpec_struct alias;
    // The three streams made over a handle get one each, so no row works on memory that another
    // row's stream has used.
    Handle h1 = OvNewHandle(8);
    Handle h2 = OvNewHandle(8);
    Handle h3 = OvNewHandle(8);
    // Building the table makes no objects, only the functions; the loop makes and disposes of them
    // one at a time.
    const std::vector<Case> cases = {
        {{"AIODesc", "AObject"}, [] { return new AIODesc; }},
        {{"AStoreDesc", "AIODesc", "AObject"}, [] { return AStoreDesc::New(); }},
        {{"AUndoDesc", "AIODesc", "AObject"}, [] { return AUndoDesc::New(); }},
        {{"APrintDesc", "AIODesc", "AObject"}, [] { return APrintDesc::New(); }},
        {{"AConv55Desc", "AIODesc", "AObject"}, [] { return AConv55Desc::New(); }},
        {{"AConv62Desc", "AIODesc", "AObject"}, [] { return AConv62Desc::New(); }},
        {{"AAssociation", "AObject"}, [&] { return AAssociation::New(1, alias); }},
        {{"ADomain", "APortable", "AObject"}, [] { return ADomain::RegNew(); }},
        {{"AObjDoc", "ADomain", "APortable", "AObject"}, [] { return AObjDoc::New(nullptr, 0, 0); }},
        {{"AUndoable", "APortable", "AObject"}, [] { return AUndoable::RegNew(); }},
        {{"AUnknown", "AUndoable", "APortable", "AObject"}, [] { return AUnknown::RegNew(); }},
        {{"AUnknownArray", "AArray", "ACollection", "AObject"}, [] { return new AUnknownArray; }},
        {{"OvText", "APortable", "AObject"}, [] { return new OvText("x"); }},
        {{"AStream", "AObject"}, [] { return AStream::New(); }},
        {{"AMemStream", "AStream", "AObject"}, [&] { return AMemStream::New(h1, 0); }},
        {{"AVariMemStream", "AMemStream", "AStream", "AObject"}, [&] { return AVariMemStream::New(h2); }},
        {{"ADynamicMemStream", "AStream", "AObject"}, [&] { return ADynamicMemStream::New(h3); }},
        {{"ABlockMemStream", "AStream", "AObject"}, [] { return ABlockMemStream::New(16, 2); }},
        {{"ACrcStream", "AStream", "AObject"}, [] { return ACrcStream::New(); }},
        {{"BufferStream", "AStream", "AObject"}, [] { return new BufferStream(16, 64, 0); }},
    };
    for (const Case& c : cases) {
        // All rows share the checks below, so a failure needs the class name to tell which row it
        // came from.
        SCOPED_TRACE(c.chain[0]);
        AObject* o = c.make();
        EXPECT_EQ(std::string(o->ClassName()), c.chain[0]);
        EXPECT_FALSE(o->IsInstanceOf(nullptr));
        for (const std::string& name : c.chain) EXPECT_TRUE(o->IsInstanceOf(name.c_str())) << name;
        EXPECT_FALSE(o->IsInstanceOf(""));
        std::string lower = c.chain[0];
        // The cast to unsigned char matters because std::tolower is undefined for negative values
        // other than EOF. "AStream" becomes "astream", which must be refused: names match by case.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_FALSE(o->IsInstanceOf(lower.c_str()));
        // A longer name such as "AStreamX" catches a comparison that stops at the end of the
        // class's own name.
        EXPECT_FALSE(o->IsInstanceOf((c.chain[0] + "X").c_str()));
        // The checks above are EXPECTs, which let the loop go on after a failure, so the object is
        // still disposed of.
        o->Dispose();
    }
    // The handles go only after the loop, when the streams made over them have been disposed of.
    OvDisposeHandle(h1);
    OvDisposeHandle(h2);
    OvDisposeHandle(h3);
}

// The tally can be made the way the host is told to: constructed and stored.
TEST_F(ClassNamingTest, UnknownArrayHasAPublicConstructor) {
    // Taken before the array exists, so that the last check covers the object and whatever its
    // updates allocated.
    const ovtest::MemCounts before = ovtest::MemNow();
    auto* tally = new AUnknownArray;
    EXPECT_EQ(tally->GetElementSize(), 8);
    EXPECT_EQ(tally->GetNumItems(), 0);
    tally->Update(0x5A5A5A5A);
    // The same value again: the count must go from 1 to 2, not start over.
    tally->Update(0x5A5A5A5A);
    EXPECT_EQ(tally->CountOf(0x5A5A5A5A), 2);
    // Must come before the final comparison, which expects the counters back where they were.
    tally->Dispose();
    EXPECT_EQ(ovtest::MemNow(), before);
}

}  // namespace OVTEST_FILE
}  // namespace
