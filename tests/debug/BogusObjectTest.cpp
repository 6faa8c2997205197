#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/debug/BogusObject.h"
#include "ovcore/mem/AltMem.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/AObject.h"
#include "ovcore/platform/DebugOutput.h"

#include "TestSupport.h"

namespace bogus_test {

// A caller's view of an object with many virtual operations of its own:
// Chain<n> adds the n-th operation after AObject's, so Call(Tag<n>*) goes
// through the n-th table entry after the destructor. Built independently of
// the trap's own list of entries. Outside the anonymous namespace: the
// optimiser would otherwise know every override and call it directly.
template <int N>
struct Tag {};

// Each Call hides the one before it on purpose: one new table entry each.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
template <int N>
struct Chain : Chain<N - 1> {
    virtual void Call(Tag<N>*) {}
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
template <>
struct Chain<0> : AObject {
    unsigned char data[4];
};
using Victim = Chain<199>;

}  // namespace bogus_test

namespace {
namespace OVTEST_FILE {

using bogus_test::Chain;
using bogus_test::Victim;

// Hides where a pointer came from, so no optimiser can assume the dynamic
// type of a block it saw made.
template <class T>
T* Opaque(T* p) {
    asm volatile("" : "+r"(p)::"memory");
    return p;
}

// The calls below run through a table that is not the caller's class's: the
// very situation the trap exists for, which the type checker would stop.
template <int N>
__attribute__((no_sanitize("vptr"), noinline)) void CallEntry(Victim* v) {
    static_cast<Chain<N>*>(Opaque(v))->Call(nullptr);
}
__attribute__((no_sanitize("vptr"), noinline)) void DisposeThrough(Victim* v) { Opaque(v)->Dispose(); }

void* TrapTable() {
    static void* const table = [] {
        InitBogusObject();
        return AltGetBogusVtableValue();
    }();
    return table;
}

// A freed-object stand-in: a block of the object allocator whose first word
// is the trap's table and whose first data bytes are given.
struct StandIn {
    void* block;
    explicit StandIn(const char (&bytes)[5]) : block(OvAllocateClear(16)) {
        void* table = TrapTable();
        std::memcpy(block, &table, sizeof table);
        std::memcpy(static_cast<unsigned char*>(block) + sizeof(void*), bytes, 4);
    }
    ~StandIn() { OvDispose(block); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    Victim* AsVictim() const { return static_cast<Victim*>(block); }
    AObject* AsObject() const { return static_cast<AObject*>(block); }
};

std::string Hex(uintptr_t v, int width, bool upper = false) {
    std::ostringstream s;
    if (upper) s << std::uppercase;
    s << std::hex << std::setw(width) << std::setfill('0') << v;
    return s.str();
}

std::string Report(const char* message, const void* object, const std::string& firstBytes) {
    return std::string("   ") + message + "\r   Object Addr:   0x" +
           Hex(reinterpret_cast<uintptr_t>(object), 8) + "\r   First 4 Bytes: " + firstBytes;
}
constexpr char kCalling[] = "Calling a method on a freed object.";

class BogusObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        // As at load: no trap table handed to the small-block heap yet (a
        // test before this one may have made the trap).
        AltSetBogusVtableValue(reinterpret_cast<void*>(~uintptr_t(0)));
    }
};

TEST_F(BogusObjectTest, InitHandsTheTrapTableToTheSmallBlockHeap) {
    EXPECT_EQ(AltGetBogusVtableValue(), reinterpret_cast<void*>(~uintptr_t(0)));
    const int32_t ptrs = OvGetNumPtrs();
    InitBogusObject();
    void* table = AltGetBogusVtableValue();
    EXPECT_NE(table, reinterpret_cast<void*>(~uintptr_t(0)));
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(OvGetNumPtrs(), ptrs + 1);  // the trap object, kept for good
    InitBogusObject();                    // a new object, the same table
    EXPECT_EQ(AltGetBogusVtableValue(), table);
    EXPECT_EQ(OvGetNumPtrs(), ptrs + 2);
}

TEST_F(BogusObjectTest, TrapEntriesReportAddressAndFirstBytes) {
    ovtest::RecordingFatal fatal;
    StandIn obj("OBJD");
    const std::string expected = Report(kCalling, obj.block, "0x444a424f 'OBJD'\r");
    CallEntry<1>(obj.AsVictim());
    CallEntry<100>(obj.AsVictim());
    CallEntry<199>(obj.AsVictim());
    ASSERT_EQ(fatal.Count(), 3u);
    for (const ovtest::FatalRecord& call : fatal.Calls()) {
        EXPECT_EQ(call.message, expected);
        EXPECT_NE(call.file.find("BogusObject.cpp"), std::string::npos) << call.file;
        EXPECT_GT(call.line, 0);
    }
}

TEST_F(BogusObjectTest, FirstBytesAreShownInMemoryOrder) {
    ovtest::RecordingFatal fatal;
    struct Case {
        const char bytes[5];
        const char* shown;
    };
    // A NUL among the four bytes ends the report's text there.
    const Case cases[] = {
        {"ABCD", "0x44434241 'ABCD'\r"},
        {"\x7f"
         "a1 ",
         "0x2031617f '\x7f"
         "a1 '\r"},
        {{'A', 0, 'B', 'C', 0}, "0x43420041 'A"},
        {{0, 'x', 'y', 'z', 0}, "0x7a797800 '"},
    };
    for (const Case& c : cases) {
        StandIn obj(c.bytes);
        CallEntry<7>(obj.AsVictim());
        EXPECT_EQ(fatal.LastMessage(), Report(kCalling, obj.block, c.shown)) << c.shown;
    }
    EXPECT_EQ(fatal.Count(), std::size(cases));
}

TEST_F(BogusObjectTest, DeletingReportsAndReleasesNothing) {
    ovtest::RecordingFatal fatal;
    StandIn obj("OBJD");
    const int32_t ptrs = OvGetNumPtrs(), bytes = OvGetPtrBytes();
    DisposeThrough(obj.AsVictim());
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(),
              Report("Deleting an already freed object", obj.block, "0x444a424f 'OBJD'\r"));
    // Still the caller's block (the stand-in frees it once, at its end).
    EXPECT_EQ(OvGetNumPtrs(), ptrs);
    EXPECT_EQ(OvGetPtrBytes(), bytes);
    EXPECT_EQ(OvGetPtrSize(obj.block), 16);
}

TEST_F(BogusObjectTest, RootOperationsBehaveAsOnAnAObject) {
    ovtest::RecordingFatal fatal;
    StandIn obj("OBJD");
    AObject* o = obj.AsObject();
    EXPECT_STREQ(o->ClassName(), "AObject");
    EXPECT_TRUE(o->IsInstanceOf("AObject"));
    EXPECT_FALSE(o->IsInstanceOf("BogusObject"));
    EXPECT_EQ(o->Size(), 16);
    o->DebugCheck();
    ovtest::RecordedPrintfText().clear();
    o->Dump(&ovtest::RecordingPrintfRtn, 2);
    EXPECT_EQ(
        ovtest::RecordedPrintfText(),
        "  > AObject (object: 0x" + Hex(reinterpret_cast<uintptr_t>(obj.block), 8, true) + ", size: 16)\n");
    EXPECT_EQ(fatal.Count(), 0u);
    o->DoesNotImplement();
    EXPECT_EQ(fatal.LastMessage(), "Class AObject does not support this method!");
}

TEST_F(BogusObjectTest, DefaultFatalRoutineStopsTheProcess) {
    StandIn obj("OBJD");
    EXPECT_DEATH(
        {
            ovcore::platform::SetDebugOutputToStderr(true);  // decided already when tests ran before
            CallEntry<5>(obj.AsVictim());
        },
        "Calling a method on a freed object\\.");
}

TEST_F(BogusObjectTest, FatalRoutineAnsweringTrueAborts) {
    StandIn obj("OBJD");
    EXPECT_DEATH(
        {
            ovtest::RecordingFatal fatal(true);
            DisposeThrough(obj.AsVictim());
        },
        "");
}

}  // namespace OVTEST_FILE
}  // namespace
