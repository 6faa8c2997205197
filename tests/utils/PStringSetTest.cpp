// pstrset: inserting a length-prefixed string into a string list held in a
// handle, on handles of both kinds.

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/PString.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// The parameter of the suite: each TEST_P below runs once for either kind of handle.
enum class Kind { Runtime, Own };

// A length-prefixed string.
std::string P(std::string_view text) { return std::string(1, char(text.size())) + std::string(text); }

// The bytes of a string list of these strings.
std::string ListBytes(const std::vector<std::string>& strings) {
    // Each string is its length byte and characters, and a zero byte ends the list: {"A", "BB"}
    // becomes 1 A 2 B B 0, six bytes.
    std::string bytes;
    for (const std::string& s : strings) bytes += P(s);
    return bytes + '\0';
}

// Copies the data out, so the result stays valid when the handle's data moves later. A size of
// zero or less gives an empty string without reading through the handle.
std::string Bytes(Handle h) {
    const int32_t size = OvGetHandleSize(h);
    return size > 0 ? std::string(*h, size_t(size)) : std::string();
}

// A handle of the given kind holding bytes (the own kind is made on a worker thread).
Handle MakeList(Kind kind, const std::string& bytes) {
    Handle h = nullptr;
    const auto make = [&] { OvPtrToHand(bytes.data(), &h, int32_t(bytes.size())); };
    if (kind == Kind::Runtime) {
        make();
    } else {
        // The worker registers its thread context before it makes the handle and unregisters
        // afterwards. The join comes before h is read, and the handle then outlives the thread
        // that made it.
        std::thread t([&] {
            ThreadContext::Register();
            make();
            ThreadContext::Unregister();
        });
        t.join();
    }
    // Confirms that the choice of thread gave the intended kind; otherwise both runs could
    // exercise the same one unnoticed.
    EXPECT_EQ(OrunHandleMgr::IsOrunHandle(h), kind == Kind::Own);
    return h;
}

// Only the type changes: the result is the same handle, so a data pointer replaced by pstrset is
// seen through h as well. Read *L(h) again after an insertion.
unsigned char** L(Handle h) { return reinterpret_cast<unsigned char**>(h); }

class PStringSetTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::Own ? "Own" : "Runtime";
}

TEST_P(PStringSetTest, InsertsBeforeTheIndexthStringOrAnswersNull) {
    struct Case {
        int32_t index;
        bool inserted;
        std::vector<std::string> after;
    };
    // Indexes count from 1. With three strings, 4 appends and is the last one accepted; 5, 0 and
    // negatives leave the list unchanged.
    const Case cases[] = {
        {1, true, {"XY", "A", "BB", "CCC"}}, {2, true, {"A", "XY", "BB", "CCC"}},
        {3, true, {"A", "BB", "XY", "CCC"}}, {4, true, {"A", "BB", "CCC", "XY"}},  // just before the end mark
        {5, false, {"A", "BB", "CCC"}},      {0, false, {"A", "BB", "CCC"}},
        {-3, false, {"A", "BB", "CCC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Handle h = MakeList(GetParam(), ListBytes({"A", "BB", "CCC"}));
        std::string s = P("XY");
        auto* sp = reinterpret_cast<unsigned char*>(s.data());
        // Success answers the caller's own pointer, not the address of the copy in the list.
        EXPECT_EQ(pstrset(L(h), c.index, sp), c.inserted ? sp : nullptr);
        EXPECT_EQ(Bytes(h), ListBytes(c.after));
        EXPECT_EQ(s, P("XY"));
        OvDisposeHandle(h);
    }
}

TEST_P(PStringSetTest, BuildsAListFromAnEmptyOneAndTakesEveryLength) {
    Handle h = MakeList(GetParam(), ListBytes({}));
    std::string longest = P(std::string(255, 'z'));
    std::string empty = P("");
    std::string one = P("q");
    // An empty list accepts index 1 only. The same call succeeds two lines on, once the longest
    // string is in place.
    EXPECT_EQ(pstrset(L(h), 2, reinterpret_cast<unsigned char*>(one.data())), nullptr);
    EXPECT_NE(pstrset(L(h), 1, reinterpret_cast<unsigned char*>(longest.data())), nullptr);
    EXPECT_NE(pstrset(L(h), 2, reinterpret_cast<unsigned char*>(one.data())), nullptr);
    // An empty string is stored as a zero length byte, which ends the list there.
    EXPECT_NE(pstrset(L(h), 3, reinterpret_cast<unsigned char*>(empty.data())), nullptr);
    EXPECT_EQ(Bytes(h), longest + one + empty + '\0');
    // The first string takes 1 + 255 bytes, so the second starts at offset 256.
    EXPECT_EQ(pstrindex(*L(h), 2), *L(h) + 256);
    // The bytes are there, but the stored zero length reads as the end mark, so the third string
    // cannot be found.
    EXPECT_EQ(pstrindex(*L(h), 3), nullptr);
    OvDisposeHandle(h);
}

TEST_P(PStringSetTest, TheStringMayComeFromTheListItself) {
    Handle h = MakeList(GetParam(), ListBytes({"A", "BB", "CCC"}));
    // The list's data moves as it grows; the bytes inserted are those before.
    unsigned char* bb = pstrindex(*L(h), 2);
    // After the call bb may point at data that has moved, so it is only compared here, not read
    // through.
    EXPECT_EQ(pstrset(L(h), 1, bb), bb);
    EXPECT_EQ(Bytes(h), ListBytes({"BB", "A", "BB", "CCC"}));
    OvDisposeHandle(h);
}

TEST_P(PStringSetTest, ARefusedGrowthRaisesAndLeavesTheListAsItWas) {
    Handle h = MakeList(GetParam(), ListBytes({"A", "BB"}));
    const std::string before = Bytes(h);
    // Totals are taken once the list exists, so equal figures afterwards mean the failed call
    // neither kept nor released memory.
    const int32_t hdlBytes = OvGetHdlBytes(), ptrBytes = OvGetPtrBytes();
    std::string s = P("new");
    ovcore::platform::SetAllocFailAfterForTesting(1);
    std::string raised;
    try {
        pstrset(L(h), 2, reinterpret_cast<unsigned char*>(s.data()));
    } catch (const XError& e) {
        // A std::string must not be built from a null pointer, so a missing code gets a text that
        // fails the comparison. If nothing is raised, raised stays empty and fails too.
        raised = e.GetCode() ? e.GetCode() : "<no code>";
    }
    // Turned off before the checks and the disposal, so the forced failure reaches nothing but the
    // insertion.
    ovcore::platform::SetAllocFailAfterForTesting(0);
    EXPECT_EQ(raised, "MEM_OUT_OF_MEMORY");
    EXPECT_EQ(Bytes(h), before);
    EXPECT_EQ(OvGetHdlBytes(), hdlBytes);
    EXPECT_EQ(OvGetPtrBytes(), ptrBytes);
    OvDisposeHandle(h);
}

// Random insertions against a vector of strings.
TEST_P(PStringSetTest, AgreesWithAVectorOfStrings) {
    // The seed differs on each run; the trace prints it on failure, so the same sequence can be
    // replayed by fixing it here.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<std::string> oracle;
    Handle h = MakeList(GetParam(), ListBytes({}));
    for (int step = 0; step < 300; ++step) {
        // The range is 0 to size + 2, while 1 to size + 1 is valid, so each step can also draw a
        // refusal at either end.
        const int32_t index = int32_t(rng() % (oracle.size() + 3));  // 0 and past the end too
        // Lengths run from 1 to 20. An empty string would end the list early for pstrset while the
        // vector kept counting, and the two would part.
        std::string text(rng() % 20 + 1, '\0');
        for (char& ch : text) ch = char('a' + rng() % 26);
        std::string s = P(text);
        unsigned char* answer = pstrset(L(h), index, reinterpret_cast<unsigned char*>(s.data()));
        const bool fits = index >= 1 && size_t(index) <= oracle.size() + 1;
        // ASSERT stops at the first difference, since later steps build on the same list.
        ASSERT_EQ(answer != nullptr, fits) << "step " << step << " index " << index;
        // Index 1 means before the first element, hence the subtraction.
        if (fits) oracle.insert(oracle.begin() + (index - 1), text);
        ASSERT_EQ(Bytes(h), ListBytes(oracle)) << "step " << step;
    }
    OvDisposeHandle(h);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, PStringSetTest, ::testing::Values(Kind::Runtime, Kind::Own), KindName);

}  // namespace OVTEST_FILE
}  // namespace
