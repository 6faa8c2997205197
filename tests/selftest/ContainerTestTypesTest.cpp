// The element types of the container self-tests and the comparison objects
// the tests hand to the sortable arrays.
#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/selftest/ContainerTestTypes.h"
#include "ovcore/selftest/internal/ContainerTestSortFuncs.h"
#include "ovcore/undo/CoreAttrList.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace ovcore::detail;  // the comparison objects
using ovtest::RaisedCode;

class ContainerTestTypes : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(ContainerTestTypes, SizesAreThoseOfThisBuild) {
    // The storage the self-tests expect is 16 (or 4) slots of these.
    EXPECT_EQ(sizeof(containerTestStruct), 8u);
    // Two 4-byte values at offsets 0 and 4, the text pointer at 8 and the flag at 16 make 17
    // bytes, padded to 24 for the pointer's alignment. A new field changes this and the offsets
    // read in the destructor test.
    EXPECT_EQ(sizeof(SimpleContainedTestClass), 24u);
    // The size of one pointer on a 64-bit platform.
    EXPECT_EQ(sizeof(AttrListWrapper), 8u);
}

TEST_F(ContainerTestTypes, StructComparesBothFieldsFirstValFirst) {
    const containerTestStruct a{5, 6}, same{5, 6}, second{5, 7}, first{4, 6};
    EXPECT_EQ(a == same, 1);
    EXPECT_EQ(a != same, 0);
    EXPECT_EQ(a == second, 0);
    EXPECT_EQ(a != second, 1);
    EXPECT_EQ(a == first, 0);
}

TEST_F(ContainerTestTypes, DefaultObjectsAreEqualWithTextsOfTheirOwn) {
    const SimpleContainedTestClass a, b;
    EXPECT_EQ(a.GetFirstVal(), 1);
    EXPECT_EQ(a.GetSecondVal(), 2);
    EXPECT_STREQ(a.GetStringVal(), "myString");
    EXPECT_TRUE(a.IsConstructed());
    EXPECT_EQ(a == b, 1);
    EXPECT_EQ(a != b, 0);
    // The texts compare equal by content but lie in separate buffers, so each object can release
    // its own.
    EXPECT_NE(a.GetStringVal(), b.GetStringVal());
}

TEST_F(ContainerTestTypes, EqualityNeedsBothValuesAndTheTextByteForByte) {
    SimpleContainedTestClass a, b;
    a.SetStringVal("Fooey");
    b.SetStringVal("fooey");
    EXPECT_EQ(a == b, 0);  // case counts
    b.SetStringVal("Fooey");
    EXPECT_EQ(a == b, 1);
    b.SetSecondVal(3);
    EXPECT_EQ(a == b, 0);
    EXPECT_EQ(a != b, 1);
    // Back to the default 2, so that the first value is the sole difference in the last check.
    b.SetSecondVal(2);
    b.SetFirstVal(0);
    EXPECT_EQ(a == b, 0);
}

TEST_F(ContainerTestTypes, CopiesKeepTheirTextsApart) {
    SimpleContainedTestClass source;
    source.SetStringVal("first");
    SimpleContainedTestClass copy(source);
    EXPECT_EQ(copy == source, 1);
    EXPECT_NE(copy.GetStringVal(), source.GetStringVal());
    source.SetStringVal("changed");
    EXPECT_STREQ(copy.GetStringVal(), "first");
    copy.SetStringVal("other");
    EXPECT_STREQ(source.GetStringVal(), "changed");
}

TEST_F(ContainerTestTypes, AssignmentCopiesTheWholeTextAndSelfAssignmentChangesNothing) {
    SimpleContainedTestClass target, source;
    target.SetStringVal("ab");
    source.SetStringVal("a much longer text than the target held");
    source.SetFirstVal(7);
    // The new text is much longer than the "ab" it replaces, so the old buffer cannot simply be
    // written over.
    target = source;
    EXPECT_STREQ(target.GetStringVal(), "a much longer text than the target held");
    EXPECT_EQ(target.GetFirstVal(), 7);
    EXPECT_NE(target.GetStringVal(), source.GetStringVal());
    const char* text = target.GetStringVal();
    SimpleContainedTestClass& self = target;
    target = self;
    // Comparing addresses shows that self-assignment kept the very buffer, rather than freeing it
    // and making an equal one.
    EXPECT_EQ(target.GetStringVal(), text);
    EXPECT_EQ(target.GetFirstVal(), 7);
}

TEST_F(ContainerTestTypes, DestroyingAnObjectLeavesItsMarks) {
    alignas(SimpleContainedTestClass) unsigned char slot[sizeof(SimpleContainedTestClass)];
    // Built in a local array because the storage then outlives the object, and its bytes can still
    // be read after the destructor has run. The destructor is called by hand, so nothing else
    // destroys the object.
    auto* object = new (slot) SimpleContainedTestClass;
    object->~SimpleContainedTestClass();
    // The slot's bytes, as a container's dump would read them: -1, -2, a null
    // text and the constructed flag still set.
    int32_t first = 0, second = 0;
    char* text = reinterpret_cast<char*>(slot);  // any non-null value
    bool constructed = false;
    // The bytes are copied out because the object itself is gone. The offsets 0, 4, 8 and 16
    // follow the order of the fields.
    std::memcpy(&first, slot, sizeof first);
    std::memcpy(&second, slot + 4, sizeof second);
    std::memcpy(&text, slot + 8, sizeof text);
    std::memcpy(&constructed, slot + 16, sizeof constructed);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -2);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(constructed);
}

TEST_F(ContainerTestTypes, DestroyingZeroFilledMemoryRaisesAndChangesNothing) {
    // A container slot no constructor ran on: zero-filled, as blocks are made.
    alignas(SimpleContainedTestClass) unsigned char slot[sizeof(SimpleContainedTestClass)] = {};
    auto* never = reinterpret_cast<SimpleContainedTestClass*>(slot);
    // Zero bytes read as a constructed flag that is not set, and the destructor raises on that.
    // Destructors are noexcept by default, so this one has to be declared as able to throw, or the
    // program would end here.
    EXPECT_EQ(RaisedCode([&] { never->~SimpleContainedTestClass(); }),
              "DTOR_CALLED_ON_MEM_BEFORE_CTOR_WAS_CALLED");
    // The marks -1 and -2 must not be written either, so the check for the flag has to come before
    // them.
    for (const unsigned char byte : slot) EXPECT_EQ(byte, 0);
}

TEST_F(ContainerTestTypes, AFailedTextAllocationLeavesTheObjectAsItWas) {
    SimpleContainedTestClass target, source;
    source.SetStringVal("source");
    source.SetFirstVal(9);
    const char* held = target.GetStringVal();
    // Makes the next allocation fail. It is set again before each of the three attempts, and the 0
    // further down turns it off.
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(RaisedCode([&] { target = source; }), "MEM_OUT_OF_MEMORY");
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(RaisedCode([&] { target.SetStringVal("x"); }), "MEM_OUT_OF_MEMORY");
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(RaisedCode([&] { SimpleContainedTestClass copy(source); }), "MEM_OUT_OF_MEMORY");
    ovcore::platform::SetAllocFailAfterForTesting(0);
    // The same address as before shows that the old text is not released until the new one has
    // been obtained.
    EXPECT_EQ(target.GetStringVal(), held);
    EXPECT_STREQ(target.GetStringVal(), "myString");
    // Still 1 and not the source's 9: a failed assignment must not leave the values half copied.
    EXPECT_EQ(target.GetFirstVal(), 1);
}

// ---- the comparison objects and functions

TEST_F(ContainerTestTypes, LongComparisonsAndTheSearchFor13) {
    struct Row {
        int32_t a, b, ascend;
    };
    for (const Row& r :
         {Row{1, 2, -1}, Row{2, 1, 1}, Row{3, 3, 0}, Row{-5, 4, -1}, Row{INT32_MIN, INT32_MAX, -1}}) {
        SCOPED_TRACE(std::to_string(r.a) + " vs " + std::to_string(r.b));
        // The last row rules out comparing by subtraction, since INT32_MIN - INT32_MAX overflows.
        EXPECT_EQ(sortAscendLong(r.a, r.b), r.ascend);
        EXPECT_EQ(sortDescendLong(r.a, r.b), -r.ascend);
    }
    // The result gives the direction to go on in: 12 is too small, so the search moves to later
    // elements, and 14 sends it back.
    EXPECT_EQ(searchLongFor13(12), 1);  // the one looked for lies after
    EXPECT_EQ(searchLongFor13(13), 0);
    EXPECT_EQ(searchLongFor13(14), -1);
    // The second values decide, 1 before 2, although the first values 9 and 0 would give the
    // opposite order.
    EXPECT_EQ(sortStruct({9, 1}, {0, 2}), -1);                              // by secondVal
    EXPECT_EQ(sortTestStruct<containerTestStruct>()({-1, 9}, {0, 0}), -1);  // by firstVal, signed
}

TEST_F(ContainerTestTypes, ClassComparisonsUseTheTextAsUnsignedBytesAndTheFirstValue) {
    SimpleContainedTestClass a, b;
    a.SetStringVal("\xff");
    b.SetStringVal("a");
    const sortTestClass<SimpleContainedTestClass> byText;
    // As an unsigned byte \xff is 255 and follows 'a', which is 97. As a signed char it would be
    // -1 and sort first.
    EXPECT_EQ(byText(a, b), 1);
    EXPECT_EQ(byText(b, a), -1);
    EXPECT_EQ(byText(a, a), 0);
    a.SetFirstVal(-3);
    // Here the first values decide, -3 against the default 1, where the texts would have put a
    // after b.
    EXPECT_EQ(sortClass(a, b), -1);
}

TEST_F(ContainerTestTypes, AddressOrderAndTheAlwaysEqualCompare) {
    // The values run against the addresses: pair[0] holds the larger value at the lower address,
    // so a comparison by value would fail the checks below.
    const int32_t pair[2] = {7, 3};
    EXPECT_EQ(sortAscendAddress<int32_t>()(pair[0], pair[1]), -1);
    EXPECT_EQ(sortAscendAddress<int32_t>()(pair[1], pair[0]), 1);
    EXPECT_EQ(sortDescendAddress<int32_t>()(pair[0], pair[1]), 1);
    EXPECT_EQ(sortDescendAddress<int32_t>()(pair[0], pair[0]), 0);
    const fooBinarySearchFunc<int32_t> same;
    EXPECT_EQ(same(pair[0], pair[1]), 0);
    EXPECT_EQ(same(pair[0], pair[0]), 0);
    // A clone compares as its original.
    const tsSortFuncTemplate<int32_t>* clone = sortDescendAddress<int32_t>().Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ((*clone)(pair[0], pair[1]), 1);
    delete clone;
}

TEST_F(ContainerTestTypes, WrapperComparisonsNeedAList) {
    // Declared before the wrappers, so the list is released after they are gone.
    const ovcore::ObjectOwner<CoreAttrList> list(CoreAttrList::New());
    const AttrListWrapper held(list.Get()), other(list.Get()), empty;
    EXPECT_EQ(sortAttrListTest<AttrListWrapper>()(held, other), 0);
    EXPECT_EQ(sortAttrList(held, other), 0);
    // An empty wrapper raises whichever side it is on; it is not ordered before or after the
    // others.
    EXPECT_EQ(RaisedCode([&] { sortAttrListTest<AttrListWrapper>()(held, empty); }), "AOBJSBW_POINTEE_NULL");
    EXPECT_EQ(RaisedCode([&] { sortAttrList(empty, held); }), "AOBJSBW_POINTEE_NULL");
}

}  // namespace OVTEST_FILE
}  // namespace
