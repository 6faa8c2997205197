// Handles of both kinds: the kind a new handle takes from the calling thread,
// every handle call on each kind, the counters each kind moves, handles
// released twice, refused memory, and the checks and assertions.

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/OvSlots.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/platform/toolbox/ToolboxHandles.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"

#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

enum class Kind { Runtime, Own };

constexpr int64_t kNoContext = -1;
const char* const kFreeSlot = "OrunMasterPointerBlock::Contains (can't delete a free handle)";

using ovtest::RaisedCode;

// Runs work on a new thread registered with `flags` (none for kNoContext)
// and waits for it.
void OnThread(int64_t flags, const std::function<void()>& work) {
    std::thread t([&] {
        if (flags != kNoContext) ThreadContext::Register(uint32_t(flags));
        try {
            work();
        } catch (const XError& e) {
            ADD_FAILURE() << "raised " << (e.GetCode() ? e.GetCode() : "<no code>");
        }
        if (flags != kNoContext) ThreadContext::Unregister();
    });
    t.join();
}

// Runtime handles are made on the main thread, own handles on a thread
// registered as the library's workers are (flags 0x08).
void AsKind(Kind kind, const std::function<void()>& work) {
    if (kind == Kind::Runtime)
        work();
    else
        OnThread(0x08, work);
}

Kind KindOf(Handle h) { return OrunHandleMgr::IsOrunHandle(h) ? Kind::Own : Kind::Runtime; }

using Counts = ovtest::MemCounts;
Counts Now() { return ovtest::MemNow(); }

// What a handle of `size` bytes adds to the counters.
Counts Plus(Counts c, Kind kind, int32_t count, int32_t bytes) {
    if (kind == Kind::Own) {
        c.ptrs += count;
        c.ptrBytes += bytes;
        c.orun += count;
    } else {
        c.hdls += count;
        c.hdlBytes += bytes;
    }
    return c;
}

std::string Bytes(Handle h) {
    const int32_t size = OvGetHandleSize(h);
    return size > 0 ? std::string(*h, size_t(size)) : std::string();
}

void Put(Handle h, const std::string& text) { std::memcpy(*h, text.data(), text.size()); }

struct HookOff {
    ~HookOff() { ovcore::platform::SetAllocFailAfterForTesting(0); }
};

class HandleTest : public ::testing::Test {
protected:
    ovtest::FreshMemory fresh;  // the handle manager's blocks of a fresh process
    void SetUp() override { ovtest::BringUpMemory(); }
};

class HandleKindTest : public HandleTest, public ::testing::WithParamInterface<Kind> {};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::Own ? "Own" : "Runtime";
}

// ---------------------------------------------------------------- which kind

TEST_F(HandleTest, ANewHandleTakesItsKindFromTheCallingThread) {
    struct Case {
        const char* thread;
        int64_t flags;  // kNoContext: no context; 0x07: the main thread itself
        Kind kind;
    };
    const Case cases[] = {
        {"main thread", 0x07, Kind::Runtime},   {"cooperative server thread", 0x06, Kind::Runtime},
        {"no context", kNoContext, Kind::Own},  {"registered worker", 0x08, Kind::Own},
        {"automatic context", 0x28, Kind::Own}, {"preemptive server thread", 0x00, Kind::Own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thread);
        const auto check = [&] {
            const Counts before = Now();
            Handle h = OvNewHandle(16);
            EXPECT_EQ(KindOf(h), c.kind);
            EXPECT_EQ(ovcore::platform::toolbox::IsHandle(h), c.kind == Kind::Runtime);
            EXPECT_EQ(OvGetHandleSize(h), 16);
            EXPECT_EQ(Now(), Plus(before, c.kind, 1, 16));

            Handle clear = OvNewHandleClear(4);
            Handle empty = OvNewEmptyHandle();
            Handle max = OvNewMaxHandle(8, 1, 1);
            Handle hi = OvNewHandleHi(2);
            for (Handle other : {clear, empty, max, hi}) EXPECT_EQ(KindOf(other), c.kind);
            Counts expected = Plus(before, c.kind, 5, 16 + 4 + 8 + 2);
            if (c.kind == Kind::Own) expected.ptrs -= 1;  // the empty handle has no data block
            EXPECT_EQ(Now(), expected);

            for (Handle other : {h, clear, empty, max, hi}) OvDisposeHandle(other);
            EXPECT_EQ(Now(), before);
        };
        if (c.flags == 0x07)
            check();
        else
            OnThread(c.flags, check);
    }
}

TEST_F(HandleTest, AHandleKeepsItsKindOnEveryThread) {
    Handle own = nullptr;
    OnThread(kNoContext, [&] {
        own = OvNewHandle(6);
        Put(own, "worker");
    });
    ASSERT_EQ(KindOf(own), Kind::Own);
    const Counts before = Now();

    // On the main thread, every call still serves the own kind.
    EXPECT_EQ(OvGetHandleSize(own), 6);
    OvSetHandleSize(own, 10);
    EXPECT_EQ(Bytes(own).substr(0, 6), "worker");
    Handle copy = OvCopyHand(own);
    EXPECT_EQ(KindOf(copy), Kind::Own);
    EXPECT_EQ(Bytes(copy), Bytes(own));
    EXPECT_EQ(Now(), Plus(Plus(before, Kind::Own, 0, 4), Kind::Own, 1, 10));
    OvDisposeHandle(copy);
    OvDisposeHandle(own);
    EXPECT_EQ(Now(), Plus(before, Kind::Own, -1, -6));

    // A runtime handle reached from a thread that may not use the runtime:
    // the fatal path hears of it, and the call goes on when the process does.
    Handle runtime = OvNewHandle(3);
    OnThread(0x08, [&] {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(OvGetHandleSize(runtime), 3);
        Handle copied = OvCopyHand(runtime);
        EXPECT_EQ(KindOf(copied), Kind::Runtime);
        OvDisposeHandle(copied);
        ASSERT_GE(fatal.Count(), 1u);
        EXPECT_EQ(fatal.Calls()[0].message, "OvGetHandleSizeMac: Not Mac2Win safe!!!");
    });
    OvDisposeHandle(runtime);
}

TEST_F(HandleTest, RuntimeRoutinesOnAnUnsafeThreadReportEachRoutine) {
    OnThread(kNoContext, [] {
        ovtest::RecordingFatal fatal;
        const Counts before = Now();
        Handle h = OvNewHandleMac(4);
        EXPECT_EQ(fatal.LastMessage(), "OvNewHandleMac: Not Mac2Win safe!!!");
        Handle c = OvNewHandleClearMac(4);
        EXPECT_EQ(fatal.LastMessage(), "OvNewHandleClearMac: Not Mac2Win safe!!!");
        Handle e = OvNewEmptyHandleMac();
        EXPECT_EQ(fatal.LastMessage(), "OvNewEmptyHandleMac: Not Mac2Win safe!!!");
        OvSetHandleSizeMac(h, 8);
        EXPECT_EQ(fatal.LastMessage(), "OvSetHandleSizeMac: Not Mac2Win safe!!!");
        OvReallocHandleMac(c, 8);
        EXPECT_EQ(fatal.LastMessage(), "OvReallocHandleMac: Not Mac2Win safe!!!");
        Handle p = nullptr;
        OvPtrToHandMac("ab", &p, 2);
        EXPECT_EQ(fatal.Calls()[fatal.Count() - 2].message, "OvPtrToHandMac: Not Mac2Win safe!!!");
        EXPECT_EQ(fatal.LastMessage(), "OvNewHandleMac: Not Mac2Win safe!!!");
        EXPECT_EQ(Now(), Plus(before, Kind::Runtime, 4, 8 + 8 + 0 + 2));
        const size_t calls = fatal.Count();
        OvDisposeHandleMac(h);
        EXPECT_EQ(fatal.Calls()[calls].message, "OvDisposeHandleMac: Not Mac2Win safe!!!");
        for (Handle other : {c, e, p}) OvDisposeHandle(other);
        EXPECT_EQ(Now(), before);
    });
}

// ---------------------------------------------------------------- every call

TEST_P(HandleKindTest, EveryHandleCallServesTheKind) {
    const Kind kind = GetParam();
    AsKind(kind, [kind] {
        ovtest::RecordingFatal fatal;
        const Counts base = Now();

        Handle h = OvNewHandle(10);
        ASSERT_EQ(KindOf(h), kind);
        Put(h, "0123456789");
        OvSetHandleSize(h, 20);
        EXPECT_EQ(OvGetHandleSize(h), 20);
        EXPECT_EQ(Bytes(h).substr(0, 10), "0123456789");
        EXPECT_EQ(OvResizeHandle(h, 4), h);
        EXPECT_EQ(Bytes(h), "0123");
        EXPECT_EQ(OvGetHandleSizeFast(h), 4);
        EXPECT_EQ(Now(), Plus(base, kind, 1, 4));

        // Reallocation: the same handle, a fresh block, the new size.
        const char* oldData = *h;
        OvReallocHandle(h, 6);
        EXPECT_NE(*h, oldData);
        EXPECT_EQ(OvGetHandleSize(h), 6);
        EXPECT_EQ(KindOf(h), kind);
        EXPECT_EQ(Now(), Plus(base, kind, 1, 6));

        Handle e = OvNewEmptyHandle();
        EXPECT_EQ(KindOf(e), kind);
        EXPECT_EQ(*e, nullptr);
        EXPECT_EQ(OvGetHandleSize(e), 0);
        OvSetHandleSize(e, 8);
        ASSERT_NE(*e, nullptr);
        EXPECT_EQ(OvGetHandleSize(e), 8);

        Handle c = OvNewHandleClear(5);
        EXPECT_EQ(Bytes(c), std::string(5, '\0'));

        Handle p = nullptr;
        EXPECT_EQ(OvPtrToHand("abc", &p, 3), 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(KindOf(p), kind);
        EXPECT_EQ(Bytes(p), "abc");
        EXPECT_EQ(OvPtrAndHand("defgh", p, 5), 0);
        EXPECT_EQ(Bytes(p), "abcdefgh");
        EXPECT_EQ(OvPtrToXHand("wxyz", p, 4), 0);
        EXPECT_EQ(Bytes(p), "wxyz");
        EXPECT_EQ(OvPtrAndHand(*p + 1, p, 3), 0);  // bytes of the handle itself
        EXPECT_EQ(Bytes(p), "wxyzxyz");
        // The handle's own bytes again: the tail kept, then grown back.
        EXPECT_EQ(OvPtrToXHand(*p + 4, p, 3), 0);
        EXPECT_EQ(Bytes(p), "xyz");
        OvSetHandleSize(p, 4);
        (*p)[3] = 'w';
        EXPECT_EQ(OvPtrToXHand(*p, p, 4), 0);
        EXPECT_EQ(Bytes(p), "xyzw");
        EXPECT_EQ(OvPtrAndHand(*p + 3, p, 1), 0);
        EXPECT_EQ(OvPtrToXHand(*p + 1, p, 4), 0);  // reaches no further than the old size
        EXPECT_EQ(Bytes(p).substr(0, 4), "yzww");
        OvSetHandleSize(p, 4);
        OvPtrToXHand("wxyz", p, 4);
        EXPECT_EQ(OvPtrAndHand(*p + 1, p, 3), 0);
        EXPECT_EQ(Bytes(p), "wxyzxyz");

        Handle copy = OvCopyHand(p);
        EXPECT_NE(copy, p);
        EXPECT_EQ(KindOf(copy), kind);
        EXPECT_EQ(Bytes(copy), "wxyzxyz");
        Handle var = copy;
        EXPECT_EQ(OvHandToHand(&var), 0);
        EXPECT_NE(var, copy);
        EXPECT_EQ(Bytes(var), "wxyzxyz");

        Handle m = OvNewMaxHandle(12, 100, 100);
        EXPECT_EQ(OvGetHandleSize(m), 12);

        // Nothing moves behind the caller's back.
        char* const data = *h;
        EXPECT_TRUE(OvHLock(h) && OvHLockHi(h) && OvHLockFast(h) && OvHLockHiFast(h) && isLocked(h));
        OvHUnlock(h, 1);
        OvHUnlockFast(h, 0);
        OvHNoPurge(h);
        OvHPurge(h);
        EXPECT_EQ(*h, data);
        EXPECT_EQ(OvGetHandleSize(h), 6);

        for (Handle each : {h, e, c, p, copy, var, m}) OvCheckhandle(each);
        EXPECT_EQ(fatal.Count(), 0u);

        EXPECT_EQ(Now(), Plus(base, kind, 7, 6 + 8 + 5 + 7 + 7 + 7 + 12));
        for (Handle each : {h, e, c, p, copy, var, m}) OvDisposeHandle(each);
        EXPECT_EQ(Now(), base);
    });
}

TEST_P(HandleKindTest, SecondDisposeChangesNothing) {
    const Kind kind = GetParam();
    AsKind(kind, [kind] {
        Handle h = OvNewHandle(12);
        Handle other = OvNewHandle(3);
        Put(other, "abc");
        OvDisposeHandle(h);
        const Counts after = Now();
        const std::string raised = RaisedCode([&] { OvDisposeHandle(h); });
        // The own kind knows the slot is free; the runtime no longer knows the handle.
        EXPECT_EQ(raised, kind == Kind::Own ? kFreeSlot : "");
        EXPECT_EQ(Now(), after);
        EXPECT_EQ(Bytes(other), "abc");
        OvDisposeHandle(other);
    });
}

// Appending a count below 0, or one whose sum with the size passes 32 bits,
// is refused before the handle changes: no shrink answered as success, no
// copy past the block.
TEST_P(HandleKindTest, AppendingANegativeOrOverlongCountIsRefused) {
    const Kind kind = GetParam();
    AsKind(kind, [] {
        ovtest::RecordingFatal fatal;
        Handle h = OvNewHandle(3);
        Put(h, "abc");
        const Counts before = Now();
        static const char source[] = "defgh";
        for (const int32_t count : {-1, -3, INT32_MIN, INT32_MAX, INT32_MAX - 2}) {
            SCOPED_TRACE(count);
            EXPECT_EQ(RaisedCode([&] { OvPtrAndHand(source, h, count); }), "MEM_OUT_OF_MEMORY");
            EXPECT_EQ(Bytes(h), "abc");
            EXPECT_EQ(Now(), before);
        }
        EXPECT_EQ(fatal.Count(), 0u);
        // A count of 0 appends nothing.
        EXPECT_EQ(OvPtrAndHand(source, h, 0), 0);
        EXPECT_EQ(Bytes(h), "abc");
        OvDisposeHandle(h);
    });
}

// The last free slot of a block holds null, as an empty handle does.
TEST_F(HandleTest, DisposingTheLastFreeSlotTwiceIsCaught) {
    OnThread(0x08, [] {
        std::vector<Handle> all;
        while (OrunHandleMgr::FirstBlock()->FreeHead()) all.push_back(OvNewEmptyHandle());
        Handle h = all[77];
        OvDisposeHandle(h);
        EXPECT_EQ(RaisedCode([&] { OvDisposeHandle(h); }), kFreeSlot);
        Handle a = OvNewHandle(1);
        Handle b = OvNewHandle(1);
        EXPECT_EQ(a, h);
        EXPECT_NE(b, h);
        all[77] = a;
        all.push_back(b);
        for (Handle each : all) OvDisposeHandle(each);
        EXPECT_EQ(OrunHandleMgr::GetStatistics().NumCurrentHandles, 0);
    });
}

TEST_F(HandleTest, OwnRoutinesRefuseHandlesTheManagerDoesNotHold) {
    Handle runtime = OvNewHandle(4);
    Put(runtime, "keep");
    EXPECT_EQ(RaisedCode([&] { OvSetHandleSizeOrun(runtime, 8); }), "OvSetHandleSizeOrun: bad fake handle");
    EXPECT_EQ(RaisedCode([&] { OvReallocHandleOrun(runtime, 8); }), "OvReallocHandleOrun: bad fake handle");
    EXPECT_EQ(RaisedCode([&] { OvDisposeHandleOrun(runtime); }), "OvDisposeHandleOrun: bad fake handle");
    EXPECT_EQ(Bytes(runtime), "keep");
    OvDisposeHandle(runtime);

    // A released own handle holds a free-list link, not data: no resizing it.
    Handle own = OvNewHandleOrun(4);
    Handle other = OvNewHandleOrun(4);  // its slot then links to another
    OvDisposeHandle(own);
    OvDisposeHandle(other);
    const Counts before = Now();
    EXPECT_EQ(RaisedCode([&] { OvSetHandleSize(own, 8); }), "OvSetHandleSizeOrun: bad fake handle");
    EXPECT_EQ(RaisedCode([&] { OvReallocHandle(own, 8); }), "OvReallocHandleOrun: bad fake handle");
    // Nor storing into it: its slot is not read as data on the way.
    for (Handle stale : {own, other})
        EXPECT_EQ(RaisedCode([&] { OvPtrToXHand("abcd", stale, 4); }),
                  "OvSetHandleSizeOrun: bad fake handle");
    EXPECT_EQ(Now(), before);
}

// The size of a released own handle was read through its free-list link as
// if it were a block (ASan: use-after-poison), so HandleBecomeLike and
// OvPtrAndHand given one read freed bookkeeping before the resize refused it.
TEST_F(HandleTest, TheSizeOfAReleasedOwnHandleIsRefused) {
    Handle own = OvNewHandleOrun(4);
    Handle other = OvNewHandleOrun(4);
    OvDisposeHandle(own);
    OvDisposeHandle(other);
    EXPECT_NE(RaisedCode([&] { OvGetHandleSize(own); }), "");
    EXPECT_NE(RaisedCode([&] { OvPtrAndHand("abcd", own, 4); }), "");
}

// The refusal of released own handles keeps every live one answering its
// size and taking appends: the ends of a master block, one made on another
// thread, empty, zero-sized, cleared, resized, with unique handles forced.
TEST_F(HandleTest, EveryLiveOwnHandleAnswersItsSizeAndTakesAppends) {
    struct Case {
        const char* name;
        Handle h;
        int32_t size;
    };
    std::vector<Handle> filler;
    Handle first = OvNewHandleOrun(3);
    filler.push_back(OvNewEmptyHandleOrun());
    while (OrunHandleMgr::GetMasterBlock(filler.back()) == OrunHandleMgr::GetMasterBlock(first))
        filler.push_back(OvNewEmptyHandleOrun());
    Handle second = filler.back();  // the first slot of the next block
    filler.pop_back();
    Handle last = filler.back();  // the last of the first block
    filler.pop_back();
    for (Handle h : filler) OvDisposeHandle(h);
    OvSetHandleSize(second, 5);
    OvSetHandleSize(last, 6);
    Handle resized = OvNewHandleOrun(40);
    OvSetHandleSize(resized, 7);
    Handle elsewhere = nullptr;
    OnThread(0x08, [&] { elsewhere = OvNewHandle(9); });
    OrunHandleMgr::SetForceUniqueHandles(1);
    Handle unique = OvNewHandleClearOrun(2);
    OrunHandleMgr::SetForceUniqueHandles(0);
    const Case cases[] = {
        {"first", first, 3},
        {"last of a block", last, 6},
        {"first of a block", second, 5},
        {"empty", OvNewEmptyHandleOrun(), 0},
        {"zero size", OvNewHandleOrun(0), 0},
        {"cleared", OvNewHandleClearOrun(4), 4},
        {"max", OvNewMaxHandleOrun(8, 1, 1), 8},
        {"resized", resized, 7},
        {"made on another thread", elsewhere, 9},
        {"unique forced", unique, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OrunHandleMgr::IsOrunHandle(c.h));
        EXPECT_EQ(OvGetHandleSize(c.h), c.size);
        EXPECT_EQ(OvGetHandleSizeOrun(c.h), c.size);
        EXPECT_EQ(OvPtrAndHand("xy", c.h, 2), 0);
        ASSERT_EQ(OvGetHandleSize(c.h), c.size + 2);
        EXPECT_EQ(Bytes(c.h).substr(size_t(c.size)), "xy");
        // Its own bytes appended move with it.
        EXPECT_EQ(OvPtrAndHand(*c.h + c.size, c.h, 2), 0);
        EXPECT_EQ(Bytes(c.h).substr(size_t(c.size)), "xyxy");
        EXPECT_EQ(OvPtrToXHand(*c.h + c.size + 1, c.h, 3), 0);
        EXPECT_EQ(Bytes(c.h), "yxy");
        OvDisposeHandle(c.h);
    }
}

TEST_F(HandleTest, KindSpecificCallsMakeTheirKindOnAnySafeThread) {
    Handle own = nullptr, runtime = nullptr;
    EXPECT_EQ(OvPtrToHandOrun("own", &own, 3), 0);
    EXPECT_EQ(OvPtrToHandMac("rt", &runtime, 2), 0);
    EXPECT_EQ(KindOf(own), Kind::Own);
    EXPECT_EQ(KindOf(runtime), Kind::Runtime);
    EXPECT_EQ(Bytes(own), "own");
    EXPECT_EQ(Bytes(runtime), "rt");
    // The copy follows the original, not the (runtime-safe) calling thread.
    Handle copy = OvCopyHand(own);
    EXPECT_EQ(KindOf(copy), Kind::Own);
    Handle clear = OvNewHandleClearOrun(3);
    Handle empty = OvNewEmptyHandleOrun();
    Handle max = OvNewMaxHandleOrun(5, 0, 0);
    for (Handle h : {clear, empty, max}) EXPECT_EQ(KindOf(h), Kind::Own);
    EXPECT_EQ(Bytes(clear), std::string(3, '\0'));
    EXPECT_EQ(OvGetHandleSizeOrun(empty), 0);
    EXPECT_EQ(OvGetHandleSizeOrun(max), 5);
    for (Handle h : {own, runtime, copy, clear, empty, max}) OvDisposeHandle(h);
}

// ---------------------------------------------------------------- assertions

TEST_F(HandleTest, ANullHandleTakesTheRuntimePathAndFailsItsAssertion) {
    ovtest::RecordingFatal fatal;
    const Counts before = Now();
    EXPECT_EQ(OvGetHandleSize(nullptr), 0);
    OvDisposeHandle(nullptr);
    OvSetHandleSize(nullptr, 4);
    OvReallocHandle(nullptr, 4);
    ASSERT_EQ(fatal.Count(), 4u);
    for (const auto& call : fatal.Calls()) EXPECT_EQ(call.message, "Assertion failed: hdl");
    EXPECT_EQ(Now(), before);
}

TEST_F(HandleTest, ArgumentAssertionsNameTheirArguments) {
    ovtest::RecordingFatal fatal;
    struct Case {
        const char* expected;
        std::function<void()> call;
    };
    Handle own = OvNewHandleOrun(4);
    Put(own, "wxyz");
    const Case cases[] = {
        {"Assertion failed: lsize > 0", [] { OvDisposeHandle(OvNewHandleHi(0)); }},
        {"Assertion failed: maxSze > 0", [] { OvDisposeHandle(OvNewMaxHandle(0, 1, 1)); }},
        {"Assertion failed: maxSze > 0", [] { OvDisposeHandle(OvNewMaxHandleOrun(0, 1, 1)); }},
        {"Assertion failed: newSize >= 0", [&] { OvSetHandleSize(own, -1); }},
        {"Assertion failed: newSize >= 0", [&] { OvReallocHandle(own, -2); }},
        {"Assertion failed: oldHandle != NULL", [] { EXPECT_EQ(OvCopyHand(nullptr), nullptr); }},
        {"Assertion failed: oldHandle != NULL", [] { EXPECT_EQ(OvHandToHand(nullptr), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const size_t calls = fatal.Count();
        c.call();
        ASSERT_EQ(fatal.Count(), calls + 1);
        EXPECT_EQ(fatal.LastMessage(), c.expected);
    }
    EXPECT_EQ(Bytes(own), "wxyz");
    OvDisposeHandle(own);
}

TEST_F(HandleTest, CheckhandleAcceptsLiveHandlesOfBothKindsOnly) {
    ovtest::RecordingFatal fatal;
    Handle runtime = OvNewHandle(4);
    Handle own = OvNewHandleOrun(4);
    // A master pointer whose lowest byte is 0 is as valid as any other.
    alignas(256) static char aligned[16];
    Handle lowZero = OrunHandleMgr::CreateHandle(aligned);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(*lowZero) & 0xFF, 0u);
    for (Handle h : {runtime, own, lowZero}) OvCheckhandle(h);
    EXPECT_EQ(fatal.Count(), 0u);
    OrunHandleMgr::DeleteHandle(lowZero);

    Handle emptyRuntime = OvNewEmptyHandle();
    Handle emptyOwn = OvNewEmptyHandleOrun();
    Handle goneRuntime = OvNewHandle(4);
    Handle goneOwn = OvNewHandleOrun(4);
    OvDisposeHandle(goneRuntime);
    OvDisposeHandle(goneOwn);
    char* notAMaster = aligned;
    const Handle bad[] = {nullptr, emptyRuntime, emptyOwn, goneRuntime, goneOwn, &notAMaster};
    for (Handle h : bad) {
        const size_t calls = fatal.Count();
        OvCheckhandle(h);
        ASSERT_EQ(fatal.Count(), calls + 1);
        EXPECT_EQ(fatal.LastMessage(), "Tested handle is NOT a valid handle");
    }
    for (Handle h : {runtime, own, emptyRuntime, emptyOwn}) OvDisposeHandle(h);
}

// ---------------------------------------------------------------- refused memory

TEST_F(HandleTest, ARefusedRuntimeResizeRaisesAndChangesNothing) {
    HookOff off;
    Handle h = OvNewHandle(6);
    Put(h, "abcdef");
    const Counts before = Now();
    char* const data = *h;
    for (const auto& resize : std::vector<std::function<void()>>{[&] { OvSetHandleSize(h, 1000); },
                                                                 [&] { OvReallocHandle(h, 1000); }}) {
        ovcore::platform::SetAllocFailAfterForTesting(1);
        EXPECT_EQ(RaisedCode(resize), "MEM_OUT_OF_MEMORY");
        EXPECT_EQ(*h, data);
        EXPECT_EQ(Bytes(h), "abcdef");
        EXPECT_EQ(Now(), before);
    }
    // The memory mutex was given back: another runtime-safe thread gets through.
    OnThread(0x06, [] { OvDisposeHandle(OvNewHandle(2)); });
    OvDisposeHandle(h);
}

// A short sequence of handle calls, run again and again with the n-th
// allocation refused: the refused call raises "MEM_OUT_OF_MEMORY" and leaves
// every handle and every counter as it was.
TEST_P(HandleKindTest, EachAllocationOfASequenceMayFailAndChangesNothing) {
    const Kind kind = GetParam();
    struct Script {
        Handle h = nullptr, e = nullptr, c = nullptr, p = nullptr;
        std::vector<Handle> All() const { return {h, e, c, p}; }
    };
    using Step = std::function<void(Script&)>;
    const std::vector<Step> steps = {
        [](Script& s) {
            s.h = OvNewHandle(8);
            Put(s.h, "ABCDEFGH");
        },
        [](Script& s) { OvSetHandleSize(s.h, 40); },
        [](Script& s) { OvSetHandleSize(s.h, 20); },  // the runtime's shrinking allocates nothing
        [](Script& s) {
            OvReallocHandle(s.h, 16);
            Put(s.h, "0123456789abcdef");
        },
        [](Script& s) { s.e = OvNewEmptyHandle(); },
        [](Script& s) {
            OvSetHandleSize(s.e, 4);
            Put(s.e, "wxyz");
        },
        [](Script& s) { s.c = OvCopyHand(s.h); },
        [](Script& s) { OvPtrAndHand("12345", s.h, 5); },
        [](Script& s) { OvPtrToHand("xyz", &s.p, 3); },
        [](Script& s) { OvPtrToXHand(*s.h + 2, s.h, 12); },  // its own bytes: copied aside first
        [](Script& s) {
            Handle old = s.c;
            s.c = OvNewHandleClear(3);
            OvDisposeHandle(old);
        },
    };
    struct Snapshot {
        Counts counts;
        std::vector<std::string> data;
        bool operator==(const Snapshot&) const = default;
    };
    const auto snap = [](const Script& s) {
        Snapshot shot{Now(), {}};
        for (Handle h : s.All())
            shot.data.push_back(h ? Bytes(h) + "#" + std::to_string(OvGetHandleSize(h)) : "-");
        return shot;
    };

    AsKind(kind, [&] {
        HookOff off;
        const Counts base = Now();
        int32_t refusals = 0;
        for (int32_t n = 1; n < 40; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << " refused");
            Script s;
            ovcore::platform::SetAllocFailAfterForTesting(n);
            bool refused = false;
            for (size_t i = 0; i < steps.size() && !refused; ++i) {
                const Snapshot before = snap(s);
                const std::string raised = RaisedCode([&] { steps[i](s); });
                if (raised.empty()) continue;
                refused = true;
                ++refusals;
                EXPECT_EQ(raised, "MEM_OUT_OF_MEMORY") << "step " << i;
                EXPECT_EQ(snap(s), before) << "step " << i;
            }
            ovcore::platform::SetAllocFailAfterForTesting(0);
            for (Handle h : s.All()) {
                if (h) OvDisposeHandle(h);
            }
            ASSERT_EQ(Now(), base);
            if (!refused) break;  // the sequence makes fewer than n allocations
        }
        // Every allocation of the sequence was refused once, and there are several.
        EXPECT_GE(refusals, 9);
    });
}

INSTANTIATE_TEST_SUITE_P(BothKinds, HandleKindTest, ::testing::Values(Kind::Runtime, Kind::Own), KindName);

// ---------------------------------------------------------------- the rest

TEST_F(HandleTest, RuntimeHandlesAreRecordedWhileAllocationDebuggingIsOn) {
    ovtest::CapturePrintf quiet;
    OvAllocDebugToggle();
    ASSERT_TRUE(DebugAllocs());
    Handle h = OvNewHandle(24);
    Handle e = OvNewEmptyHandle();
    int32_t size = -1, serial = 0;
    void* frames[kOvSlotFrames];
    ASSERT_TRUE(OvSlotFind(h, &size, &serial, frames));
    EXPECT_EQ(size, 24);
    ASSERT_TRUE(OvSlotFind(e, &size, &serial, frames));
    EXPECT_EQ(size, 0);
    OvDisposeHandle(h);
    OvDisposeHandle(e);
    EXPECT_FALSE(OvSlotFind(h, &size, &serial, frames));
    EXPECT_FALSE(OvSlotFind(e, &size, &serial, frames));
    OvAllocDebugToggle();
}

TEST_F(HandleTest, BlockMoveCopiesOverlappingRangesSourceFirst) {
    struct Case {
        int from, to, count;
        const char* after;
    };
    const Case cases[] = {
        {0, 2, 5, "0101234789"},  // up, overlapping
        {2, 0, 5, "2345656789"},  // down, overlapping
        {0, 5, 5, "0123401234"}, {3, 3, 4, "0123456789"}, {0, 2, 0, "0123456789"}, {0, 2, -1, "0123456789"},
    };
    for (const Case& c : cases) {
        char buf[] = "0123456789";
        BLOCKMOVE(buf + c.from, buf + c.to, c.count);
        EXPECT_STREQ(buf, c.after) << c.from << "->" << c.to << " x" << c.count;
    }
}

TEST_F(HandleTest, TheRemainingMacintoshCallsAnswerTheirFixedValues) {
    EXPECT_TRUE(OvChkNewHandle(16));
    EXPECT_FALSE(OvChkNewHandle(INT32_MAX));  // OvMaxBlock never exceeds it
    EXPECT_EQ(OvMemError(), 0);
    int x = 0;
    EXPECT_EQ(OvStripAddress(&x), &x);
    OvSetCheckHdlProc([](Handle) { FAIL(); }, 5);
    Handle h = OvNewHandle(1);
    OvCheckhandle(h);  // the check routine set above is never called
    OvDisposeHandle(h);
}

// Handles of both kinds made, resized and released on several threads at once.
TEST_F(HandleTest, ThreadsOfBothKindsWorkAtOnce) {
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Counts base = Now();
    const auto churn = [seed](uint32_t id) {
        std::mt19937 rng(seed + id);
        std::vector<std::pair<Handle, std::string>> live;
        for (int i = 0; i < 600; ++i) {
            const uint32_t op = rng() % 4;
            if (live.empty() || op == 0) {
                std::string text(rng() % 20 + 4, char('a' + id));
                Handle h = OvNewHandle(int32_t(text.size()));
                Put(h, text);
                live.emplace_back(h, text);
            } else if (op == 1) {
                auto& [h, text] = live[rng() % live.size()];
                text.resize(rng() % 40, char('A' + id));
                const size_t keep = std::min<size_t>(size_t(OvGetHandleSize(h)), text.size());
                OvSetHandleSize(h, int32_t(text.size()));
                if (!text.empty()) std::memcpy(*h + keep, text.data() + keep, text.size() - keep);
            } else {
                const size_t k = rng() % live.size();
                EXPECT_EQ(Bytes(live[k].first), live[k].second);
                OvDisposeHandle(live[k].first);
                live.erase(live.begin() + std::ptrdiff_t(k));
            }
        }
        for (auto& [h, text] : live) {
            EXPECT_EQ(Bytes(h), text);
            OvDisposeHandle(h);
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&churn, t] {
            // Half of them cooperative (runtime kind), half workers (own kind).
            ThreadContext::Register(t % 2 ? 0x06u : 0x08u);
            churn(t + 1);
            ThreadContext::Unregister();
        });
    }
    churn(0);
    for (auto& t : threads) t.join();
    EXPECT_EQ(Now(), base);
}

}  // namespace OVTEST_FILE
}  // namespace
