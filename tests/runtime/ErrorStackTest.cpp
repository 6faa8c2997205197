/*
 * Checks XError and the ErrorStackObj behind it: how codes and typed parameters are stored by
 * level, how they are read back or expanded into message text, and how the memory of a stack is
 * obtained and returned. Levels count from 1 at the first code up to the latest one, and an
 * expansion takes its values from one level. The later tests replace the allocator shared by all
 * stacks, so they must put the previous one back before their own is destroyed. They also show
 * that an error keeps its code when it gets no stack.
 */
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/runtime/CustomAllocator.h"
#include "ovcore/runtime/ErrorStackObj.h"
#include "ovcore/runtime/XError.h"

#include "NewFault.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class ErrorStack : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
    // A negative level stands for the top one. The size is what ExpandString is told it may fill,
    // so it must not exceed the 1024 bytes of the local buffer.
    static std::string Expand(const XError& e, const char* templ, int32_t level = -1, int32_t size = 512) {
        char buf[1024];
        e.ExpandString(buf, size, templ, level < 0 ? e.GetTopLevel() : level);
        return buf;
    }
};

TEST_F(ErrorStack, RepeatedTopCodeIsPushedOnce) {
    XError a("STRM_EOF", 0);
    // The second push equals the code on top and is ignored, so the count stays at 2.
    a.Push("MEM_OUT_OF_MEMORY", 0).Push("MEM_OUT_OF_MEMORY", 0);
    EXPECT_EQ(a.GetTopLevel(), 2);
    XError b("STRM_EOF", 0);
    // Only the top is compared: STRM_EOF is already at level 1, but another code lies above it, so
    // it is pushed again as level 3.
    b.Push("MEM_OUT_OF_MEMORY", 0).Push("STRM_EOF", 0);
    EXPECT_EQ(b.GetTopLevel(), 3);
    // The same text at another address also counts as a repeat.
    char copy[] = "STRM_EOF";
    b.Push(copy, "long ignored", 1, 0);
    EXPECT_EQ(b.GetTopLevel(), 3);
    // The ignored push leaves its parameter out too; level 3 still has none.
    EXPECT_FALSE(b.GetParm(nullptr, 3, "ignored"));
}

TEST_F(ErrorStack, TwentyLevelsAndParametersUpToNineteen) {
    // The strings stay alive while the error is read, so the code pointers handed to it remain
    // valid.
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> v;
        for (int i = 1; i <= 21; ++i) v.push_back("CODE_" + std::to_string(i));
        return v;
    }();
    XError e(codes[0].c_str(), "long n", 1, 0);
    // Level i carries n = i. The push of CODE_21 finds 20 levels in use and changes nothing.
    for (int i = 2; i <= 21; ++i) e.Push(codes[i - 1].c_str(), "long n", i, 0);
    EXPECT_EQ(e.GetTopLevel(), 20);
    EXPECT_STREQ(e.GetLevelCode(20), "CODE_20");
    int32_t v = 0;
    EXPECT_TRUE(e.GetParm(&v, 19, "n"));
    EXPECT_EQ(v, 19);
    // The twentieth level keeps its code but not its parameter, unlike level 19, which returns 19.
    EXPECT_FALSE(e.GetParm(&v, 20, "n"));
}

TEST_F(ErrorStack, ParametersAreAlignedAndReadBack) {
    // A parameter is a "type name" descriptor followed by its value, and a 0 ends the list. A
    // string, a 32-bit value and a double put differing sizes and alignments next to each other.
    XError e("CODE", "str s", "abc", "long val", 7, "double d", 0.25, 0);
    int32_t v = 0;
    ASSERT_TRUE(e.GetParm(&v, 1, "val"));
    EXPECT_EQ(v, 7);
    double d = 0;
    ASSERT_TRUE(e.GetParm(&d, 1, "d"));
    EXPECT_EQ(d, 0.25);
    // Levels above the top and level 0 simply report that the parameter is not there.
    EXPECT_FALSE(e.GetParm(&v, 2, "val"));
    EXPECT_FALSE(e.GetParm(&v, 0, "val"));
}

TEST_F(ErrorStack, DescriptorsWithoutNameOrWithUnknownTypes) {
    // A descriptor without a name is named by its position, here 1 and 3. An unknown type ends the
    // list, so "long z" is lost along with it even though its own descriptor is good.
    XError e("CODE", "long", 1, "int x", 2, "long", 3, "nosuchtype y", 4, "long z", 5, 0);
    EXPECT_EQ(Expand(e, nullptr), "Exception: CODE, 1:1, x:2, 3:3");
}

TEST_F(ErrorStack, ParametersThatDoNotFitAreDroppedOneByOne) {
    static const std::string big(300, 'b'), mid(250, 'm');
    // The 300 characters of a fit, the 250 of b no longer do, and the small c after them is still
    // stored: one dropped parameter does not end the list.
    XError e("CODE", "str a", big.c_str(), "str b", mid.c_str(), "long c", 3, 0);
    char out[512];
    EXPECT_TRUE(e.GetParm(out, 1, "a"));
    EXPECT_FALSE(e.GetParm(out, 1, "b"));
    int32_t c = 0;
    EXPECT_TRUE(e.GetParm(&c, 1, "c"));
    EXPECT_EQ(c, 3);
}

TEST_F(ErrorStack, TemplatesExpandTagsFormatsAndEscapes) {
    XError with("CODE", "long val", 4096, 0);
    XError without("CODE", 0);
    const std::string longTag = "x<" + std::string(80, 'n') + ">y";
    // A tag whose parameter is missing stays as written, "<<" gives one "<", and text after a
    // colon is the format for the value. A tag left open runs to the end of the template, and the
    // 80-character name is replaced by "OVERFLOW".
    struct Case {
        const XError* e;
        const char* templ;
        const char* want;
    } cases[] = {
        {&with, "Need <val> bytes <<here>>", "Need 4096 bytes <here>>"},
        {&without, "Need <val> bytes <<here>>", "Need <val> bytes <here>>"},
        {&with, "<val:%06ld>", "004096"},
        {&with, "open <val", "open 4096"},
        {&with, longTag.c_str(), "x<OVERFLOW>y"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(*c.e, c.templ), c.want) << c.templ;
    // The size counts the terminating null: 8 leaves seven characters, "Need 40".
    EXPECT_EQ(Expand(with, "Need <val> bytes", -1, 8), "Need 40");
}

// One wide conversion prints more than the work area holds: the expansion is
// cut to its buffer like any long text, never the fatal assertion.
TEST_F(ErrorStack, AWideConversionInATemplateIsCutNotFatal) {
    ovtest::RecordingFatal fatal;
    XError e("CODE", "long n", 7, "str s", "abc", 0);
    // A value is cut to 511 characters before the closing bracket is added: "abc" padded to 520
    // becomes "abc" and 508 spaces. The smaller sizes cut the whole result instead: 40 leaves 39
    // characters, the bracket and 38 spaces, so the 7 and the closing bracket are lost.
    const struct {
        const char* templ;
        int32_t size;
        std::string want;
    } kCases[] = {
        {"[<n:%600d>]", 1024, "[" + std::string(511, ' ') + "]"},
        {"[<s:%-520s>]", 1024, "[abc" + std::string(508, ' ') + "]"},
        {"[<n:%600d>]", 40, "[" + std::string(38, ' ')},
        {"[<n:%-600d>]", 512, "[7" + std::string(509, ' ')},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.templ);
        EXPECT_EQ(Expand(e, c.templ, -1, c.size), c.want);
    }
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    // Asked for directly, such a value is still the assertion.
    char buf[16];
    // The call still returns true, since the parameter exists; the recorder is what lets the test
    // continue past the assertion.
    EXPECT_TRUE(e.GetParmAsString(buf, sizeof buf, 1, "n", "%600d"));
    EXPECT_EQ(fatal.Count(), 1u);
}

// Tag formats come from message texts: a conversion that does not fit the
// value's type (or %n, '*', a second conversion, a length the value lacks)
// prints the default form instead of reaching snprintf.
TEST_F(ErrorStack, TagFormatsMustFitTheValuesType) {
    const char* s = "hi";
    XError e("CODE", "long neg", -1, "long n", 5, "u_long big", 0x80000000u, "u_int all", 0xFFFFFFFFu,
             "str s", s, "double d", 2.5, "Boolean t", true, "short sh", int16_t(-9), "char c", 'A',
             "Char4 k", ('O' << 24) | ('B' << 16) | ('J' << 8) | 'D', 0);
    // The length modifier decides how much of a value is shown: the short -9 is widened to
    // fffffff7 for %x and cut to fff7 for %hx. Literal percent signs do not count as conversions,
    // so "%%%+.3d" is accepted and gives "%+005". The default form of a Char4 is its four
    // characters, whereas %08lx shows the same value as 4f424a44.
    struct Case {
        const char* templ;
        const char* want;
    } cases[] = {
        // A "long" is the 32-bit value it was, whatever the length modifier.
        {"<neg:%lx>", "ffffffff"},
        {"<neg:%x>", "ffffffff"},
        {"<neg:%lu>", "4294967295"},
        {"<big:%ld>", "-2147483648"},
        {"<big:%lu>", "2147483648"},
        {"<big:%#lo>", "020000000000"},
        {"<all:%d>", "-1"},
        {"<sh:%x>", "fffffff7"},
        {"<sh:%hx>", "fff7"},
        {"<neg:%hhd>", "-1"},
        {"<c:%d>", "65"},
        {"<c:%c>", "A"},
        {"<k:%08lx>", "4f424a44"},
        {"<n:%-4ld|>", "5   |"},
        {"<n:%%%+.3d>", "%+005"},
        {"<s:%5s>", "   hi"},
        {"<s:%.1s>", "h"},
        {"<d:%.2f>", "2.50"},
        {"<d:%lg>", "2.5"},
        {"<t:%6s>", "  TRUE"},
        // Unfit conversions: the default form.
        {"<neg:%s>", "-1"},
        {"<n:%n>", "5"},
        {"<n:%hn>", "5"},
        {"<n:%*d>", "5"},
        {"<n:%.*d>", "5"},
        {"<n:%1$d>", "5"},
        {"<n:%d%d>", "5"},
        {"<n:%lld>", "5"},
        {"<n:%jd>", "5"},
        {"<n:%zd>", "5"},
        {"<n:%lc>", "5"},
        {"<n:%f>", "5"},
        {"<n:%p>", "5"},
        {"<n:no conversion>", "5"},
        {"<n:%>", "5"},
        {"<n:%5>", "5"},
        {"<s:%d>", "hi"},
        {"<s:%p>", "hi"},
        {"<s:%ls>", "hi"},
        {"<d:%d>", "2.5"},
        {"<d:%s>", "2.5"},
        {"<d:%Lf>", "2.5"},
        {"<d:%hf>", "2.5"},
        {"<t:%d>", "TRUE"},
        {"<k:%s>", "OBJD"},
        {"<k:%c%c%c%c>", "OBJD"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(e, c.templ), c.want) << c.templ;
}

TEST_F(ErrorStack, PointerTagsTakeIntegerOrPointerConversions) {
    int target = 0;
    XError e("CODE", "ptr p", &target, 0);
    char want[64];
    // The text of %p depends on the platform, so the expected string is made with the same
    // conversion.
    std::snprintf(want, sizeof want, "%p", static_cast<void*>(&target));
    EXPECT_EQ(Expand(e, "<p:%p>"), want);
    std::snprintf(want, sizeof want, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&target)));
    EXPECT_EQ(Expand(e, "<p:%lx>"), want);
    // This is the default form of a pointer, printed when the format asks for a string or a
    // floating-point number.
    std::snprintf(want, sizeof want, "%#lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&target)));
    EXPECT_EQ(Expand(e, "<p:%s>"), want);
    EXPECT_EQ(Expand(e, "<p:%f>"), want);
}

// A missing name at the end of the room prints nothing rather than whatever
// the work area held before.
TEST_F(ErrorStack, MissingTagWithAlmostNoRoomAddsNothing) {
    XError e("CODE", "str filler", "0123456789ABCDEF", 0);
    // The prefix takes 7 characters and the null one, which leaves 0 to 4 for the tag. Sizes 8 to
    // 10 add nothing; 11 leaves three characters and gives "<m>", and 12 gives "<mi>".
    for (int32_t size = 8; size <= 12; ++size) {
        // Leaves the work area of the same frame holding text.
        EXPECT_EQ(Expand(e, "<filler>"), "0123456789ABCDEF");
        const std::string got = Expand(e, "abcdefg<missing>", -1, size);
        const std::string full = "abcdefg<missing>";
        if (size - 1 - 7 <= 2)  // "<>" does not fit with its name: nothing is added
            EXPECT_EQ(got, "abcdefg") << size;
        else
            EXPECT_EQ(got, full.substr(0, 7) + "<" + full.substr(8, size_t(size - 7 - 3)) + ">") << size;
    }
}

TEST_F(ErrorStack, DefaultExpansionIsCutToSize) {
    XError e("CORE_INVALID_VALUE", "str valName", "count", "long val", -1, 0);
    EXPECT_EQ(Expand(e, nullptr), "Exception: CORE_INVALID_VALUE, valName:count, val:-1");
    // Eleven characters fit beside the null, which is exactly the "Exception: " prefix.
    EXPECT_EQ(Expand(e, nullptr, -1, 12), "Exception: ");
}

// Asked for by GetParmAsString (an expansion cuts it instead: see
// AWideConversionInATemplateIsCutNotFatal).
TEST_F(ErrorStack, OverlongPrintedValueTripsTheAssertionWithoutOverflow) {
    ovtest::RecordingFatal fatal;
    XError e("CODE", "long val", 1, 0);
    char buf[1024];
    // The caller's 1024 bytes could hold the 600 characters, so the limit that trips here is that
    // of the work buffer inside the call.
    EXPECT_TRUE(e.GetParmAsString(buf, sizeof buf, 1, "val", "%600ld"));
    const std::string out = buf;
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: count < dim(buf)");
    EXPECT_LT(out.size(), 512u);
}

TEST_F(ErrorStack, LevelQueries) {
    XError e("A", 0);
    // The levels are now A, X, B, C, X. The search for X gives 5 rather than 2, so it prefers the
    // latest, and 0 can mean "not found" because no code sits there.
    e.Push("X", 0).Push("B", 0).Push("C", 0).Push("X", 0);
    EXPECT_EQ(e.GetLevelCode(0), nullptr);
    EXPECT_EQ(e.FindLevel("X"), 5);
    EXPECT_EQ(e.FindLevel("A"), 1);
    EXPECT_EQ(e.FindLevel("none"), 0);
    EXPECT_TRUE(e.FindCode("B"));
    ovtest::RecordingFatal fatal;
    // A level above the top also returns null, but trips the assertion, which level 0 does not.
    EXPECT_EQ(e.GetLevelCode(6), nullptr);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: level <= mTop");
}

TEST_F(ErrorStack, MissingParameterPrintsItsNameInBrackets) {
    XError e("CODE", 0);
    char buf[8];
    // Seven characters fit: the name is shortened to five so that both brackets remain.
    EXPECT_FALSE(e.GetParmAsString(buf, sizeof buf, 1, "longname", nullptr));
    EXPECT_STREQ(buf, "<longn>");
}

TEST_F(ErrorStack, DumpPrintsLevelsTopDown) {
    ErrorStackObj empty;
    empty.Dump(&ovtest::RecordingPrintfRtn);
    EXPECT_EQ(ovtest::RecordedPrintfText(), "(Empty)\n");
    ovtest::RecordedPrintfText().clear();
    XError e("A", "long n", 1, 0);
    e.Push("B", 0);
    e.GetStack()->Dump(&ovtest::RecordingPrintfRtn);
    EXPECT_EQ(ovtest::RecordedPrintfText(), "Exception: B\nException: A, n:1\n");
}

TEST_F(ErrorStack, AssignmentKeepsTheTargetsCountAndFlag) {
    XError a("A", 0);
    // A copy starts with a count of 0, whatever holds the source, because the count belongs to the
    // object and not to its contents.
    ErrorStackObj copy(*a.GetStack());
    EXPECT_EQ(copy.GetRefCount(), 0);
    ErrorStackObj target;
    target.MarkUnshareable();
    // Only the levels are taken over; the target stays unshareable as it was marked before.
    target = *a.GetStack();
    EXPECT_FALSE(target.IsShareable());
    EXPECT_EQ(target.GetTopLevel(), 1);
}

TEST_F(ErrorStack, InterruptPoolHandsOutTwentyBlocksLifo) {
    ErrorStackObj::InterruptAllocator pool;
    EXPECT_GE(pool.BlockSize(), 700u);
    std::vector<void*> blocks;
    for (int i = 0; i < 20; ++i) blocks.push_back(pool.alloc(1));
    EXPECT_EQ(pool.alloc(1), nullptr);
    for (int i = 1; i < 20; ++i) EXPECT_GT(blocks[i], blocks[i - 1]);  // address order
    // The pool is empty here, so the block given back is the one that the next request must
    // receive.
    pool.dispose(blocks[7]);
    EXPECT_EQ(pool.alloc(1), blocks[7]);
}

// A pool sized for the original 700-byte blocks cannot hold a 64-bit stack:
// it refuses the request, and the error goes on without a stack.
TEST_F(ErrorStack, PoolRefusesBlocksLargerThanItsOwn) {
    PoolAllocator pool(2, 700);
    EXPECT_EQ(pool.alloc(pool.BlockSize() + 1), nullptr);
    void* block = pool.alloc(pool.BlockSize());
    EXPECT_NE(block, nullptr);
    pool.dispose(block);
    // The rest of the test needs a stack with its header to be larger than a block; otherwise the
    // pool would serve the request and the null stack below would not come about.
    ASSERT_GT(sizeof(ErrorStackObj) + kErrorStackHeader, pool.BlockSize());
    CustomAllocator* previous = ErrorStackObj::SetAllocator(&pool);
    XError e("CODE", "long n", 1, 0);
    // The error was built while the pool was installed, so the allocator can go back now without
    // changing what the error holds.
    ErrorStackObj::SetAllocator(previous);
    EXPECT_STREQ(e.GetCode(), "CODE");
    EXPECT_EQ(e.GetStack(), nullptr);
    // Both blocks are still free and intact.
    void* a = pool.alloc(1);
    void* b = pool.alloc(1);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(pool.alloc(1), nullptr);
    pool.dispose(b);
    pool.dispose(a);
}

// A block size whose rounding passes 32 bits is refused (it wrapped to 0,
// and every block was one address); the smallest sizes still give distinct
// blocks.
TEST_F(ErrorStack, PoolRefusesABlockSizeThatDoesNotFit32Bits) {
    // 0xFFFFFFF1 is the smallest 32-bit value whose next multiple of 16 is 0x100000000, one more
    // than 32 bits can hold.
    for (const uint32_t size : {0xFFFFFFF1u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(PoolAllocator(2, size), std::bad_alloc);
    }
    // A size of 0 is raised to 16 bytes, so the two blocks cannot share an address.
    PoolAllocator pool(2, 0);
    EXPECT_EQ(pool.BlockSize(), 16u);
    void* a = pool.alloc(0);
    void* b = pool.alloc(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.alloc(0), nullptr);
    pool.dispose(b);
    pool.dispose(a);
}

// A host's allocator whose dispose raises (an XError, a standard exception
// or anything else) after giving the block back.
class RaisingDispose : public CustomAllocator {
public:
    explicit RaisingDispose(int kind) : kind_(kind) {}
    void* alloc(size_t size) override { return heap_.alloc(size); }
    // The block is returned and counted before anything is raised, so the failure costs no memory
    // and the count includes the calls that raise.
    void dispose(void* block) override {
        ++disposals;
        heap_.dispose(block);
        switch (kind_) {
            case 0: +XError("DISPOSE_FAILED", "long n", disposals, 0); break;
            case 1: throw std::bad_alloc();
            // Throws a plain int, which a handler for XError or std::exception would not catch.
            default: throw kind_;
        }
    }
    int disposals = 0;

private:
    HeapAllocator heap_;
    const int kind_;
};

TEST_F(ErrorStack, AnErrorOfTheAllocatorsDisposeIsDropped) {
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        // The host has to outlive every stack it supplied, as a stack goes back to its own
        // allocator. Both errors are therefore gone before the previous allocator is restored and
        // the host leaves scope.
        RaisingDispose host(kind);
        CustomAllocator* const previous = ErrorStackObj::SetAllocator(&host);
        {
            const XError e("WITH_A_HOST_STACK", "long n", 1, 0);
            EXPECT_NE(e.GetStack(), nullptr);
        }  // its stack goes back: the dispose's error has no stack to release again
        EXPECT_EQ(ovtest::RaisedCode([] { +XError("RAISED", 0); }), "RAISED");
        ErrorStackObj::SetAllocator(previous);
        // One disposal is for the error in the inner block and one for the raised error. If
        // DISPOSE_FAILED had received a stack from this host, releasing that would have added to
        // the count.
        EXPECT_EQ(host.disposals, 2) << "each stack went back once, and the errors of dispose were dropped";
    }
}

TEST_F(ErrorStack, StackReturnsToTheAllocatorItCameFrom) {
    ErrorStackObj::InterruptAllocator pool;
    CustomAllocator* heap = ErrorStackObj::SetAllocator(&pool);
    {
        XError e("FROM_POOL", "long n", 1, 0);
        // From here on new stacks come from the heap, while the error above still holds a block of
        // the pool. The second error therefore leaves the pool at 19 free blocks.
        ErrorStackObj::SetAllocator(heap);
        XError other("FROM_HEAP", 0);
        // 19 blocks remain in the pool while e lives.
        std::vector<void*> taken;
        while (void* b = pool.alloc(1)) taken.push_back(b);
        EXPECT_EQ(taken.size(), 19u);
        for (void* b : taken) pool.dispose(b);
    }
    // The error has ended while the heap was the current allocator, yet all 20 blocks are free
    // again: the stack found its way back by its origin and not by the current setting.
    int free = 0;
    std::vector<void*> taken;
    while (void* b = pool.alloc(1)) taken.push_back(b), ++free;
    EXPECT_EQ(free, 20);
    for (void* b : taken) pool.dispose(b);
}

TEST_F(ErrorStack, AnErrorWhoseStackTheHeapRefusesKeepsItsCodeAndRaises) {
    // The default allocator asks the global heap; it refuses this one block.
    std::vector<std::string> lines;
    // A lambda that captures nothing converts to the plain function pointer needed for the log, so
    // it reaches the local vector through this static pointer.
    static std::vector<std::string>* sink = nullptr;
    sink = &lines;
    const XLogFunc previous = xSetLogFunc([](const char* line) {
        sink->emplace_back(line);
        return 0;
    });
    std::string code;
    {
        // The inner block limits the fault to the raise, so the allocations of the checks below
        // are not affected.
        const ovtest::ScopedNewFault fault(1);
        code = ovtest::RaisedCode([] { +XError("NO_STACK", "long n", 1, 0); });
        // Proves that an allocation was really refused; without it the test could pass with an
        // ordinary stack.
        EXPECT_TRUE(fault.Fired());
    }
    xSetLogFunc(previous);
    EXPECT_EQ(code, "NO_STACK");
    ASSERT_EQ(lines.size(), 1u);
    // The 7 is the length of "xraise ", so the line must end right after it: with no stack there
    // is no text to expand.
    EXPECT_EQ(lines[0].find("xraise ") + 7, lines[0].size()) << "an empty expansion: " << lines[0];
    const ovtest::ScopedNewFault fault(1);
    const XError e("NO_STACK", "long n", 1, 0);
    EXPECT_EQ(e.GetStack(), nullptr);
    EXPECT_STREQ(e.GetCode(), "NO_STACK");
    // The code can still be read although there are no levels, so a top level of 0 does not mean
    // that there is no error.
    EXPECT_EQ(e.GetTopLevel(), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
