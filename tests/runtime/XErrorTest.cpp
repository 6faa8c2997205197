/*
 * Checks the error value that is thrown through the program: a code plus a stack of levels, each
 * with its own code and named parameters. Copies share one stack by reference count and split when
 * one of them changes. The later tests follow an error through raising, logging, the per-thread
 * current error and the two guards that turn foreign exceptions into this type. Parameters are
 * given as pairs of a "type name" string and a value, and a 0 ends the list.
 */
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/runtime/ErrorStackObj.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class XErrorTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
    // The size passed on must not exceed the 1024 bytes of the local buffer.
    static std::string Expand(const XError& e, const char* templ = nullptr, int32_t size = 512) {
        char buf[1024];
        e.ExpandString(buf, size, templ);
        return buf;
    }
    // Takes a plain function pointer, so the lambdas given to it cannot capture. What they need is
    // built inside them or is static.
    static XError Caught(void (*raise)()) {
        try {
            raise();
        } catch (const XError& e) {
            return e;
        }
        // This failure does not leave the function, so an empty error is returned and the caller's
        // own checks still run.
        ADD_FAILURE() << "nothing raised";
        return XError();
    }
    // Builds the start of a log line, such as "[1a2b] xraise ", with the trailing space. It uses
    // the id of the calling thread, so it must be called on the thread that raised.
    static std::string Prefix(const char* kind) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "[%x] %s ", unsigned(GetCurrentOSThreadID()), kind);
        return buf;
    }
};

TEST_F(XErrorTest, CopiesShareOneStackUntilOneChanges) {
    XError a("STRM_EOF", 0);
    XError b(a);
    XError c;
    c = a;
    EXPECT_EQ(a.GetStack(), b.GetStack());
    EXPECT_EQ(a.GetStack(), c.GetStack());
    EXPECT_EQ(a.GetStack()->GetRefCount(), 3);
    // The stack has three holders at this point, so b gets a copy of its own and pushes there. It
    // ends with two levels, a and c keep one, and the shared count falls from 3 to 2.
    b.Push("MEM_OUT_OF_MEMORY", 0);
    EXPECT_NE(b.GetStack(), a.GetStack());
    EXPECT_EQ(b.GetTopLevel(), 2);
    EXPECT_EQ(a.GetTopLevel(), 1);
    EXPECT_EQ(c.GetTopLevel(), 1);
    EXPECT_EQ(a.GetStack()->GetRefCount(), 2);
    EXPECT_STREQ(a.GetCode(), "STRM_EOF");
    EXPECT_STREQ(b.GetCode(), "MEM_OUT_OF_MEMORY");
}

TEST_F(XErrorTest, UnshareableStackIsCopiedOnAcquire) {
    XError a("STRM_EOF", 0);
    a.GetStack()->MarkUnshareable();
    XError b(a);
    EXPECT_NE(a.GetStack(), b.GetStack());
    EXPECT_EQ(b.GetTopLevel(), 1);
    // The mark is not copied: the new stack can be shared again.
    EXPECT_TRUE(b.GetStack()->IsShareable());
}

TEST_F(XErrorTest, EmptyErrorsAnswerTheDefaults) {
    XError e;
    EXPECT_EQ(e.GetCode(), nullptr);
    EXPECT_EQ(e.GetTopLevel(), 0);
    EXPECT_TRUE(e.IsStackEmpty());
    EXPECT_FALSE(e.FindCode("X"));
    EXPECT_EQ(e.GetLevelCode(1), nullptr);
    int32_t v;
    EXPECT_FALSE(e.GetParm(&v, 1, "v"));
    // Without a stack the expansion is empty, even when a template is given.
    EXPECT_EQ(Expand(e, "abc"), "");
    // Push on a value without a stack only changes its code.
    e.Push("CODE", "long v", 1, 0);
    EXPECT_STREQ(e.GetCode(), "CODE");
    EXPECT_EQ(e.GetTopLevel(), 0);
    // Push of an empty error changes nothing, code included.
    e.Push(XError());
    EXPECT_STREQ(e.GetCode(), "CODE");
}

TEST_F(XErrorTest, PushOtherStacksAllLevelsOrShares) {
    XError inner("DISK_EOF", "str filename", "a.txt", 0);
    inner.Push("STRM_EOF", "long pos", 12, 0);
    XError outer("DOMAIN_BAD_STRM_DATA", 0);
    // Both levels of inner go on top of the one already there, in their order: 1 is
    // DOMAIN_BAD_STRM_DATA, 2 is DISK_EOF and 3 is STRM_EOF. The code of the whole error is that
    // of the highest level.
    outer.Push(inner);
    ASSERT_EQ(outer.GetTopLevel(), 3);
    EXPECT_STREQ(outer.GetLevelCode(2), "DISK_EOF");
    EXPECT_STREQ(outer.GetCode(), "STRM_EOF");
    char name[16];
    ASSERT_TRUE(outer.GetParm(name, 2, "filename"));
    EXPECT_STREQ(name, "a.txt");
    XError bare;
    // An error without a stack has nothing to keep, so it takes over the other's stack by sharing
    // it.
    bare.Push(inner);
    EXPECT_EQ(bare.GetStack(), inner.GetStack());
    // Pushing an error onto itself copies its levels first.
    inner.Push(inner);
    EXPECT_EQ(inner.GetTopLevel(), 4);
}

TEST_F(XErrorTest, EightParametersOfMixedTypes) {
    const char* s = "name";
    XError e("CODE", "str a", s, "int b", -2, "long c", 3, "u_long d", 0xFFFFFFFFu, "double e", 2.5,
             "Boolean f", true, "short g", int16_t(-9), "ptr h", &s, 0);
    // The first 56 characters end with the comma after e:2.5. The pointer's digits vary between
    // runs, so for h only the leading 0x is checked below.
    EXPECT_EQ(Expand(e).substr(0, 56), "Exception: CODE, a:name, b:-2, c:3, d:0xffffffff, e:2.5,");
    EXPECT_NE(Expand(e).find(", f:TRUE, g:-9, h:0x"), std::string::npos);
    const char** back = nullptr;
    // A "ptr" parameter comes back as the very address that was put in, written through a pointer
    // to a pointer.
    ASSERT_TRUE(e.GetParm(&back, 1, "h"));
    EXPECT_EQ(back, &s);
}

TEST_F(XErrorTest, AppendParmsAddsToTheTopLevel) {
    XError e("CODE", 0);
    // No new level is made: the parameter joins the level that holds CODE.
    e.AppendParms("long n", 5, 0);
    EXPECT_EQ(Expand(e), "Exception: CODE, n:5");
}

TEST_F(XErrorTest, RaiseLogsTheExpansionWithThePrefix) {
    ovtest::CaptureRaiseLog log;
    // Unary plus is what raises the error. One raise gives one log line, with the parameters in
    // the order given.
    XError e = Caught([] { +XError("CORE_INVALID_VALUE", "str valName", "count", "long val", -1, 0); });
    EXPECT_STREQ(e.GetCode(), "CORE_INVALID_VALUE");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], Prefix("xraise") + "Exception: CORE_INVALID_VALUE, valName:count, val:-1");
}

TEST_F(XErrorTest, RaiseWithoutCodeReturnsAndPropagateAlwaysThrows) {
    ovtest::CaptureRaiseLog log;
    +XError(nullptr);
    +XError();
    EXPECT_TRUE(log.Lines().empty());
    // Unlike unary plus, this throws even for an error without a code. The expansion is then
    // empty, and the log line is the bare prefix.
    Caught([] { xraisexerror(XError()); });
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], Prefix("xpropagate"));
}

TEST_F(XErrorTest, RaiseWithPositionAppendsFileAndLine) {
    ovtest::CaptureRaiseLog log;
    // The position is stored in the error itself and also shows in the log as two trailing
    // parameters, fname and fline.
    XError e = Caught([] { XError::FileLine("src.cpp", 42) + XError("STRM_EOF", 0); });
    EXPECT_STREQ(e.GetFile(), "src.cpp");
    EXPECT_EQ(e.GetLine(), 42);
    EXPECT_EQ(log.Lines().at(0), Prefix("xraisefileline") + "Exception: STRM_EOF, fname:src.cpp, fline:42");
    XError none;
    XError::FileLine("f", 1) + none;  // no code: returns, but file and line are set
    EXPECT_STREQ(none.GetFile(), "f");
}

TEST_F(XErrorTest, ReraisePushesAndRaisesOnlyWithCodes) {
    ovtest::CaptureRaiseLog log;
    XError e("DISK_EOF", 0);
    // A null code to push, or an error without a code of its own, makes the call return without
    // throwing or logging.
    xreraise(e, nullptr);
    XError empty;
    xreraise(empty, "X");
    EXPECT_TRUE(log.Lines().empty());
    XError got = Caught([] {
        XError inner("DISK_EOF", 0);
        xreraise(inner, "STRM_EOF", "long pos", 7, 0);
    });
    EXPECT_EQ(got.GetTopLevel(), 2);
    // The error has two levels, yet the log expands just the top one, so DISK_EOF does not appear.
    EXPECT_EQ(log.Lines().at(0), Prefix("xreraise") + "Exception: STRM_EOF, pos:7");
}

TEST_F(XErrorTest, NullRaiseLogStillThrows) {
    XLogFunc previous = xSetLogFunc(nullptr);
    XError e = Caught([] { +XError("STRM_EOF", 0); });
    EXPECT_STREQ(e.GetCode(), "STRM_EOF");
    // The log routine is global, so the earlier one is put back for the tests that follow.
    xSetLogFunc(previous);
}

TEST_F(XErrorTest, LogLineIsCutAt511Characters) {
    ovtest::CaptureRaiseLog log;
    // Two parameters that together fill the area: the whole line would be
    // longer than 511 characters.
    static const std::string a(250, 'a'), b(240, 'b');
    // "Exception: CODE, a:" has 19 characters and ", b:" has 4, so with 250 and 240 letters the
    // text is 513 long before the prefix is added.
    XError e = Caught([] { +XError("CODE", "str a", a.c_str(), "str b", b.c_str(), 0); });
    EXPECT_STREQ(e.GetCode(), "CODE");
    const std::string whole = Prefix("xraise") + "Exception: CODE, a:" + a + ", b:" + b;
    ASSERT_GT(whole.size(), 511u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], whole.substr(0, 511));
}

namespace display {
std::string shown;
// Appends without a null check, so the null text passed below must be stopped before it gets here.
void Show(const char* text) { shown += text; }
}  // namespace display

TEST_F(XErrorTest, DisplayGoesToTheInstalledRoutineOnly) {
    display::shown.clear();
    xDisplay("before ");  // none installed: nothing happens
    xInstallDisplay(&display::Show);
    xDisplay("one ");
    xDisplay(nullptr);
    // Null takes the routine out again, so the later text is dropped.
    xInstallDisplay(nullptr);
    xDisplay("after");
    EXPECT_EQ(display::shown, "one ");
}

TEST_F(XErrorTest, CurrentExceptionScopesAndContexts) {
    const XError* own = GetCurrentThreadXError();
    XError a("A", 0), b("B", 0);
    {
        StSetCurrentException sa(&a);
        EXPECT_EQ(GetCurrentThreadXError(), &a);
        {
            StSetCurrentException sb(&b);
            EXPECT_EQ(GetCurrentThreadXError(), &b);
            // Switches to a new context whose current error has no code and returns the old one.
            // Setting the old one again brings b back as the current error.
            xContext_t saved = XNewContext();
            EXPECT_NE(GetCurrentThreadXError(), &b);
            EXPECT_EQ(GetCurrentThreadXError()->GetCode(), nullptr);
            XSetContext(saved);
            EXPECT_EQ(GetCurrentThreadXError(), &b);
        }
        EXPECT_EQ(GetCurrentThreadXError(), &a);
    }
    EXPECT_EQ(GetCurrentThreadXError(), own);
}

TEST_F(XErrorTest, CatchGuardConvertsWhatItCatches) {
    ovtest::CaptureRaiseLog log;
    int cleaned = 0;
    const XError* seen = nullptr;
    // Runs on failure only, while a current error is set.
    auto cleanup = [&] {
        ++cleaned;
        seen = GetCurrentThreadXError();
    };
    try {
        // A standard exception becomes an error with the code "std::exception" and its text in the
        // parameter "what".
        OvCatchGuard([] { throw std::runtime_error("boom"); }, cleanup);
        FAIL();
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "std::exception");
        char what[16];
        ASSERT_TRUE(e.GetParm(what, 1, "what"));
        EXPECT_STREQ(what, "boom");
    }
    EXPECT_EQ(log.Lines().at(0), "Caught non-xraise exception!\n");
    try {
        // A thrown value that is no standard exception carries no text to keep, so it gets the
        // general code.
        OvCatchGuard([] { throw 7; }, cleanup);
        FAIL();
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), kSeriousErrorCode);
    }
    EXPECT_EQ(cleaned, 2);
    EXPECT_NE(seen, nullptr);
    OvCatchGuard([] {}, cleanup);
    EXPECT_EQ(cleaned, 2);
}

TEST_F(XErrorTest, CleanupGuardAlwaysCleansAndRaisesWithItsCode) {
    ovtest::CaptureRaiseLog log;
    struct Case {
        const char* name;
        std::function<void()> work;
        const char* code;   // pushed by the guard (null: none)
        const char* top;    // code of the error raised (null: nothing raised)
        const char* below;  // code found under it (null: none asked)
    };
    const Case cases[] = {
        {"success", [] {}, "TOP", nullptr, nullptr},
        {"xerror", [] { +XError("LOW", 0); }, "TOP", "TOP", "LOW"},
        {"std exception", [] { throw std::runtime_error("boom"); }, "TOP", "TOP", "std::exception"},
        {"other exception", [] { throw 7; }, "TOP", "TOP", kSeriousErrorCode},
        {"no code to push", [] { +XError("LOW", 0); }, nullptr, "LOW", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int cleaned = 0;
        const char* failureCode = nullptr;
        bool failureIsCurrent = false;
        // The guard passes the failure, or null after success. The code pointer is read after the
        // error is gone, so the text it points to must outlive it.
        auto cleanup = [&](const XError* failure) {
            ++cleaned;
            failureCode = failure ? failure->GetCode() : nullptr;
            failureIsCurrent = GetCurrentThreadXError() == failure;
        };
        const char* raised = nullptr;
        try {
            OvCleanupGuard(c.work, cleanup, c.code, 0);
        } catch (const XError& e) {
            raised = e.GetCode();
            EXPECT_TRUE(!c.below || e.FindCode(c.below));
        }
        EXPECT_EQ(cleaned, 1);
        EXPECT_STREQ(raised, c.top);
        // The cleanup runs before the guard pushes its code. In the "xerror" row it sees LOW,
        // while the catch block sees TOP with LOW beneath it.
        EXPECT_STREQ(failureCode, c.below ? c.below : c.top);
        EXPECT_TRUE(!failureCode || failureIsCurrent);
    }
}

TEST_F(XErrorTest, CleanupGuardPushesParametersAndTakesAPlainCleanup) {
    ovtest::CaptureRaiseLog log;
    int cleaned = 0;
    try {
        // A cleanup without a parameter is accepted too. The values after the code belong to the
        // pushed level, which is why n is looked up at the level of TOP.
        OvCleanupGuard([] { +XError("LOW", 0); }, [&] { ++cleaned; }, "TOP", "long n", 42, 0);
        FAIL();
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "TOP");
        int32_t n = 0;
        ASSERT_TRUE(e.GetParm(&n, e.FindLevel("TOP"), "n"));
        EXPECT_EQ(n, 42);
    }
    OvCleanupGuard([] {}, [&] { ++cleaned; }, "TOP", 0);
    // One cleanup for the failure and one for the success.
    EXPECT_EQ(cleaned, 2);
}

TEST_F(XErrorTest, ErrorWithoutStackStillRaises) {
    // An allocator that always refuses: the error keeps its code, no stack.
    struct Refuse : CustomAllocator {
        void* alloc(size_t) override { return nullptr; }
        void dispose(void*) override {}
    } refuse;
    // From here no stack can be allocated, so the raise, the throw and the catch have to work with
    // the code alone.
    CustomAllocator* previous = ErrorStackObj::SetAllocator(&refuse);
    ovtest::CaptureRaiseLog log;
    try {
        +XError("MEM_OUT_OF_MEMORY", "long n", 1, 0);
        FAIL();
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "MEM_OUT_OF_MEMORY");
        EXPECT_EQ(e.GetStack(), nullptr);
    }
    // The refusing allocator is a local object, so the earlier one must be back before this
    // function ends.
    ErrorStackObj::SetAllocator(previous);
    // The parameter was lost with the stack, so nothing follows the prefix.
    EXPECT_EQ(log.Lines().at(0), Prefix("xraise"));
}

}  // namespace OVTEST_FILE
}  // namespace
