// The runtime's call-outs, one row each as docs/callouts.md lists them: for
// each, a host routine that re-enters, uses another routine of the same kind,
// removes (deletes) what the caller is working for, and raises; each case ends
// as its row says, and no library lock is held inside the routine.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/runtime/CustomAllocator.h"
#include "ovcore/runtime/DumpSections.h"
#include "ovcore/runtime/ErrorStackObj.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/runtime/internal/RuntimeTesting.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// Checks that the runtime survives whatever a host's routine does while the runtime is calling it.
// One table row stands for one kind of routine; its check installs the routine, makes the library
// call it, puts the former one back and then compares the outcome. The test runs each row with
// four deeds: calling the same function again, using a related routine, removing something in use,
// and raising. The deed is chosen in gSeen.what, which the loop sets before each check, and the
// routines report back through the same gSeen. After each check the loop also requires that the
// routine was reached and that no library lock was held in it.
enum class Case { Reenter, Other, Delete, Raise };
const char* Name(Case c) {
    switch (c) {
        case Case::Reenter: return "re-enter";
        case Case::Other: return "other of the same kind";
        case Case::Delete: return "delete the caller's object";
        case Case::Raise: return "raise";
    }
    return "";
}

// What the host routines saw: calls, nesting, library locks held.
struct Seen {
    Case what = Case::Reenter;
    // Counts every entry, nested and later ones included, so the expected totals in the rows are
    // sums over several calls.
    int calls = 0;
    int depth = 0;
    // Most routines make their Depth only after Enter has answered true, so 1 means that the deed
    // was reached. The allocator also makes one for each failing call and can go deeper if it is
    // called from inside itself.
    int deepest = 0;
    // A sum over all entries, so a lock held during any one of them keeps it above zero.
    int locksHeld = 0;
    std::string printed;
};
// Not atomic: the one other thread that touches it, in RaiseLog, is joined before anything here is
// read.
Seen gSeen;

// Entered at the top of every host routine; answers true for the first call
// only, which does the case's deed (a nested or later call does nothing more).
bool Enter() {
    ++gSeen.calls;
    gSeen.locksHeld += ovcore::detail::LibraryLocksHeld();
    return gSeen.calls == 1;
}
// A guard object, so that the depth also goes down again when the deed raises and the routine is
// left by unwinding.
struct Depth {
    Depth() { gSeen.deepest = std::max(gSeen.deepest, ++gSeen.depth); }
    ~Depth() { --gSeen.depth; }
};

// Moves on by one character after each find, so overlapping pieces count too: "aa" is found twice
// in "aaa".
int Count(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// ---- raise log ----
std::string gOtherThreadCode;
// Called by the runtime for a raise under way. Where it returns, the raise goes on with its own
// code, so a row that sees "OUTER" knows that the deed did not disturb it.
int RaiseLog(const char*) {
    if (!Enter()) return 0;
    const Depth depth;
    switch (gSeen.what) {
        case Case::Reenter:  // a raise the routine catches itself
            (void)ovtest::RaisedCode([] { +XError("INNER", 0); });
            break;
        case Case::Other: {  // a raise on another thread is that thread's own
            // The error is caught inside the thread, since an exception that left the thread's
            // function would end the process. The join makes the stored code readable afterwards.
            std::thread other([] { gOtherThreadCode = ovtest::RaisedCode([] { +XError("OTHER", 0); }); });
            other.join();
            break;
        }
        // Takes the log routine out while it is still running.
        case Case::Delete: xSetLogFunc(nullptr); break;
        case Case::Raise: +XError("FROM_LOG", 0);
    }
    return 0;
}

// ---- waiting routine ----
unsigned char Waiting(unsigned char, int32_t) {
    // A nested call answers false and the outer one true, so the row can tell whose answer reached
    // the caller.
    if (!Enter()) return false;
    const Depth depth;
    switch (gSeen.what) {
        case Case::Reenter: (void)DisplayWait(false, 0); break;
        // Reaches Therm, which the row installed together with this routine.
        case Case::Other: (void)DisplayTherm(nullptr, 1, 2, false); break;
        case Case::Delete: InstallUIrtns(nullptr, nullptr, nullptr, nullptr); break;
        case Case::Raise: +XError("FROM_WAITING", 0);
    }
    return true;
}
// Counts and checks locks without Enter, because it has no deed of its own and must not take the
// place of the first call.
unsigned char Therm(char*, int32_t, int32_t, unsigned char) {
    ++gSeen.calls;
    gSeen.locksHeld += ovcore::detail::LibraryLocksHeld();
    return false;
}

// ---- host printf ----
int Printf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int Printf(const char* format, va_list args) {
    ovtest::AppendFormattedV(gSeen.printed, format, args);
    if (!Enter()) return 0;
    const Depth depth;
    switch (gSeen.what) {
        case Case::Reenter: dprintf("[again]"); break;
        // Ends in Msg, which the rows of printf, display and dialog install for this purpose.
        case Case::Other: UImsg(nullptr, 0, 0); break;
        case Case::Delete: dbgInstallPrintf(nullptr); break;
        case Case::Raise: +XError("FROM_PRINTF", 0);
    }
    return 0;
}
void Msg(char*, int16_t, int16_t) {
    ++gSeen.calls;
    gSeen.locksHeld += ovcore::detail::LibraryLocksHeld();
}

// ---- display and dialog routines ----
void Display(const char*) {
    if (!Enter()) return;
    const Depth depth;
    switch (gSeen.what) {
        case Case::Reenter: xDisplay("again"); break;
        case Case::Other: UImsg(nullptr, 0, 0); break;
        // A null routine puts the default back, so later displays no longer come here.
        case Case::Delete: xInstallDisplay(nullptr); break;
        case Case::Raise: +XError("FROM_DISPLAY", 0);
    }
}
int16_t Dialog(char*, char*, int16_t, UIicon_t, char*, unsigned char, char*) {
    if (!Enter()) return 0;
    const Depth depth;
    switch (gSeen.what) {
        case Case::Reenter: (void)UIdialog(nullptr, nullptr, 0, UIicon_t{}, nullptr, false, nullptr); break;
        case Case::Other: UImsg(nullptr, 0, 0); break;
        case Case::Delete: InstallUIdialog(nullptr); break;
        case Case::Raise: +XError("FROM_DIALOG", 0);
    }
    // Differs from the 0 of a nested call, so 2 in the row proves that the outer call's answer
    // came through.
    return 2;
}

// ---- dump sections ----
int DumpPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sections print through a function with plain variable arguments, unlike the host printf above,
// which is handed a va_list. Both collect into gSeen.printed.
int DumpPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ovtest::AppendFormattedV(gSeen.printed, format, args);
    va_end(args);
    return 0;
}
void SecondSection(PrintfRtn printf) { printf("second ran\n"); }
void ThirdSection(PrintfRtn printf) { printf("third ran\n"); }
// Installed ahead of the second section, so its deed happens while the second is still waiting for
// its turn in the same dump.
void FirstSection(PrintfRtn printf) {
    if (!Enter()) return;
    const Depth depth;
    switch (gSeen.what) {
        // The beginning of the name is enough to pick "second".
        case Case::Reenter: DmpDumpOne(printf, "sec"); break;  // the second, nested
        case Case::Other: DmpInstall(ThirdSection, "third", false); break;
        case Case::Delete: DmpRemove(SecondSection); break;
        case Case::Raise: +XError("FROM_SECTION", 0);
    }
}

// ---- typed-value routines a host installs ----
// The host's type "hval": a 4-byte value whose print and argument pull are
// the host's. gHeld is the error a print expands, which the routine may drop.
XError gHeld;
void* HostPull(char** cursor) {
    // Answers the place of the value inside the buffer and moves the cursor on by 4, the size
    // given to MBInstallType; no copy is made.
    void* const value = *cursor;
    *cursor += 4;
    return value;
}
void* HostVaPull(va_list* args) {
    // The caller gets a pointer, so the value must outlive this function; one cell for each thread
    // keeps threads from overwriting one another.
    static thread_local int32_t cell;
    const int32_t value = va_arg(*args, int32_t);
    if (Enter()) {
        const Depth depth;
        switch (gSeen.what) {
            // Making this error pulls an "hval" again, which enters this function a second time
            // and leaves 2 in cell. The outer call then stores its own 8, so the error being made
            // gets the right number.
            case Case::Reenter: (void)XError("INNER_PULL", "hval inner", 2, 0); break;
            case Case::Other: (void)XError("OTHER_PULL", "long other", 3, 0); break;
            case Case::Delete: break;  // the error being made is nobody's yet
            case Case::Raise: +XError("FROM_PULL", 0);
        }
    }
    cell = value;  // after the deed, which may pull a value of its own
    return &cell;
}
int HostPrint(char* dest, int32_t size, const char*, const void* value) {
    int32_t v;
    // Copied first, by bytes: the pointer need not be aligned for an integer, and the deed may
    // drop the error that holds the value.
    std::memcpy(&v, value, sizeof v);
    if (Enter()) {
        const Depth depth;
        char inner[64];
        switch (gSeen.what) {
            case Case::Reenter:
                // Building this error also pulls a value through HostVaPull and so calls Enter
                // again. By then the first call has been counted, and no second deed starts.
                XError("INNER", "hval n", 5, 0).ExpandString(inner, sizeof inner, "<n>");
                break;
            case Case::Other: XError("OTHER", "long n", 6, 0).ExpandString(inner, sizeof inner, "<n>"); break;
            case Case::Delete: gHeld = XError(); break;  // drops the caller's error while it is expanded
            case Case::Raise: +XError("FROM_PRINT", 0);
        }
    }
    // Never writes more than size bytes; the value 7 comes out as "h7".
    return std::snprintf(dest, size_t(size), "h%d", int(v));
}

// ---- the error-stack allocator a host installs ----
class HostStackAllocator : public CustomAllocator {
public:
    void* alloc(size_t size) override {
        const bool first = Enter();
        // Here all calls fail, not just the first, because the row wants to see an allocator that
        // is out of room for the whole raise.
        if (gSeen.what == Case::Raise && out) {
            // Out of room: every call raises (past a depth of 3 a build that
            // recursed answers a block, so that the test ends).
            const Depth depth;
            if (gSeen.depth < 3) Throw();
        } else if (first) {
            const Depth depth;
            switch (gSeen.what) {
                case Case::Reenter: {  // an error made inside the allocator
                    const XError inner("INNER", "long n", 1, 0);
                    innerHadStack = inner.GetStack() != nullptr;
                    break;
                }
                // Returns before blocks is counted, yet the block comes back to dispose below.
                // That is the extra one in the row's final comparison.
                case Case::Other: return other.alloc(size);  // another allocator's block, given back here
                // The allocator is replaced while it is still at work. The block it goes on to
                // answer is its own and has to come back to it, not to the new one.
                case Case::Delete: ErrorStackObj::SetAllocator(previous); break;
                case Case::Raise: break;
            }
        }
        ++blocks;
        return heap.alloc(size);
    }
    void dispose(void* block) override {
        ++disposed;
        heap.dispose(block);
    }
    // Raises in three ways: an XError, which would need a stack itself, a standard exception, and
    // a plain int that no handler for the other two would catch.
    void Throw() const {
        switch (raiseKind) {
            case 0: +XError("NO_ROOM", 0); break;
            case 1: throw std::bad_alloc();
            default: throw raiseKind;
        }
    }

    HeapAllocator heap;
    HeapAllocator other;
    // The allocator in place before this one; the row fills it in on installing, before the deed
    // can use it.
    CustomAllocator* previous = nullptr;
    int blocks = 0;
    int disposed = 0;
    int raiseKind = 0;
    bool out = false;  // every alloc raises (the raise case)
    // Starts true so that the check fails if the inner error was never made.
    bool innerHadStack = true;
};

class CallOuts : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        gSeen = Seen{};
    }
};

// One row per call-out; each case's check is the row's answer.
struct Row {
    const char* callOut;
    std::function<void(Case)> check;
};

TEST_F(CallOuts, EachRuntimeCallOutEndsAsItsRowSays) {
    const Row kRows[] = {
        {"raise log",
         [](Case c) {
             const XLogFunc previous = xSetLogFunc(&RaiseLog);
             const std::string code = ovtest::RaisedCode([] { +XError("OUTER", 0); });
             // Put back before the checks, so that a raise made later does not reach the routine.
             xSetLogFunc(previous);
             switch (c) {
                 case Case::Reenter:  // the inner raise is not logged again
                     EXPECT_EQ(code, "OUTER");
                     EXPECT_EQ(gSeen.calls, 1);
                     EXPECT_EQ(gSeen.deepest, 1);
                     break;
                 case Case::Other:
                     EXPECT_EQ(code, "OUTER");
                     EXPECT_EQ(gOtherThreadCode, "OTHER");
                     EXPECT_EQ(gSeen.calls, 2);  // the other thread's raise was logged
                     break;
                 case Case::Delete: EXPECT_EQ(code, "OUTER"); break;
                 case Case::Raise: EXPECT_EQ(code, "FROM_LOG"); break;
             }
         }},
        {"waiting routine",
         [](Case c) {
             const UIrtns previous = InstallUIrtns(&Waiting, &Therm, nullptr, nullptr);
             std::string code;
             unsigned char answer = false;
             // The answer is set inside the call, so after a raise it keeps its false.
             code = ovtest::RaisedCode([&] { answer = DisplayWait(false, 0); });
             // Taken before the second DisplayWait. Where the routine was removed, that second
             // call must leave the count unchanged.
             const int after = gSeen.calls;
             (void)DisplayWait(false, 0);  // a removed routine is not called again
             UIThreadSafeInstalls::InstallUIrtns(previous);
             switch (c) {
                 case Case::Reenter:
                     EXPECT_TRUE(answer);
                     EXPECT_EQ(gSeen.deepest, 1);
                     // One call from the library and one nested in it.
                     EXPECT_EQ(after, 2);
                     break;
                 case Case::Other: EXPECT_EQ(after, 2); break;
                 case Case::Delete:
                     EXPECT_TRUE(answer);
                     EXPECT_EQ(gSeen.calls, after);
                     break;
                 case Case::Raise: EXPECT_EQ(code, "FROM_WAITING"); break;
             }
         }},
        {"host printf (dprintf)",
         [](Case c) {
             const PrintfProc previous = dbgInstallPrintf(&Printf);
             const UIMsgProc previousMsg = InstallUImsg(&Msg);
             const std::string code = ovtest::RaisedCode([] { dprintf("line %d", 1); });
             (void)ovtest::RaisedCode([] { dprintf("[later]"); });
             dbgInstallPrintf(previous);
             InstallUImsg(previousMsg);
             switch (c) {
                 case Case::Reenter: EXPECT_EQ(gSeen.printed, "line 1[again][later]"); break;
                 case Case::Other: EXPECT_EQ(gSeen.calls, 3); break;  // line, message, later
                 case Case::Delete: EXPECT_EQ(gSeen.printed, "line 1"); break;
                 case Case::Raise: EXPECT_EQ(code, "FROM_PRINTF"); break;
             }
         }},
        {"display routine",
         [](Case c) {
             const UIMsgProc previousMsg = InstallUImsg(&Msg);
             xInstallDisplay(&Display);
             const std::string code = ovtest::RaisedCode([] { xDisplay("shown"); });
             (void)ovtest::RaisedCode([] { xDisplay("later"); });
             xInstallDisplay(nullptr);
             InstallUImsg(previousMsg);
             switch (c) {
                 case Case::Reenter: EXPECT_EQ(gSeen.calls, 3); break;  // shown, again, later
                 case Case::Other: EXPECT_EQ(gSeen.calls, 3); break;    // shown, its message, later
                 case Case::Delete: EXPECT_EQ(gSeen.calls, 1); break;   // later went to the default
                 case Case::Raise: EXPECT_EQ(code, "FROM_DISPLAY"); break;
             }
         }},
        {"dialog routine",
         [](Case c) {
             const UIMsgProc previousMsg = InstallUImsg(&Msg);
             const UIDialogProc previous = InstallUIdialog(&Dialog);
             // Neither of the routine's answers, 0 or 2, so a call that answered nothing would be
             // noticed.
             int16_t answer = -1;
             const std::string code = ovtest::RaisedCode(
                 [&] { answer = UIdialog(nullptr, nullptr, 0, UIicon_t{}, nullptr, false, nullptr); });
             InstallUIdialog(previous);
             InstallUImsg(previousMsg);
             switch (c) {
                 case Case::Reenter:
                     EXPECT_EQ(answer, 2);
                     EXPECT_EQ(gSeen.calls, 2);
                     break;
                 case Case::Other: EXPECT_EQ(gSeen.calls, 2); break;
                 case Case::Delete: EXPECT_EQ(answer, 2); break;  // the running call answers
                 case Case::Raise: EXPECT_EQ(code, "FROM_DIALOG"); break;
             }
         }},
        {"typed-value print routine (MBInstallType)",
         [](Case c) {
             // The type table is emptied and filled anew on both sides of the check, so "hval" is
             // installed once and does not stay for other rows.
             MBResetForTesting();
             MBInit();
             MBInstallType("hval", 4, HostPull, HostPrint, nullptr, nullptr, HostVaPull);
             // With one call already counted, Enter answers false while gHeld is built, so the
             // deed waits for the print.
             gSeen.calls = 1;  // the pull that builds the error is not this row's
             gHeld = XError("HELD", "hval v", 7, 0);
             gSeen = Seen{};
             // The fresh Seen above went back to the re-entering case, so the case has to be set
             // again.
             gSeen.what = c;
             char text[64] = "";
             const std::string code =
                 ovtest::RaisedCode([&] { gHeld.ExpandString(text, sizeof text, "v=<v>"); });
             // Dropped while its type is still in the table, because the error holds a value of
             // that type.
             gHeld = XError();
             MBResetForTesting();
             MBInit();
             if (c == Case::Raise) {
                 EXPECT_EQ(code, "FROM_PRINT");
             } else {
                 EXPECT_EQ(code, "");
                 EXPECT_STREQ(text, "v=h7") << "the expansion ends whole, also when its error was dropped";
             }
         }},
        {"typed-value argument pull (MBInstallType)",
         [](Case c) {
             MBResetForTesting();
             MBInit();
             MBInstallType("hval", 4, HostPull, HostPrint, nullptr, nullptr, HostVaPull);
             XError made;
             const std::string code = ovtest::RaisedCode([&] { made = XError("MADE", "hval v", 8, 0); });
             if (c == Case::Raise) {
                 EXPECT_EQ(code, "FROM_PULL");
                 // The assignment did not take place, so the error is still the empty one it was
                 // declared as.
                 EXPECT_EQ(made.GetCode(), nullptr) << "nothing made";
             } else {
                 EXPECT_EQ(code, "");
                 int32_t v = 0;
                 EXPECT_TRUE(made.GetParm(&v, 1, "v"));
                 EXPECT_EQ(v, 8);
             }
             made = XError();  // before its type leaves the table
             MBResetForTesting();
             MBInit();
         }},
        {"error-stack allocator (ErrorStackObj::SetAllocator)",
         [](Case c) {
             const int kinds = c == Case::Raise ? 3 : 1;  // an XError, a standard exception, anything else
             for (int kind = 0; kind < kinds; ++kind) {
                 SCOPED_TRACE(kind);
                 // Each kind of raise needs a first call of its own, as Enter answers true just
                 // once.
                 gSeen.calls = 0;
                 HostStackAllocator host;
                 host.raiseKind = kind;
                 // The allocator is kept twice over: the row restores it at the end, and the
                 // deleting case puts it back from inside alloc.
                 host.previous = ErrorStackObj::SetAllocator(&host);
                 XError outer;
                 host.out = true;
                 const std::string code = ovtest::RaisedCode([&] { +XError("OUTER", "long n", 4, 0); });
                 // Failing ends here, so the next error shows whether the runtime asks for stacks
                 // again after a refusal.
                 host.out = false;
                 outer = XError("KEPT", 0);
                 // The error outer may still hold a block of host at this point. Releasing it
                 // after the switch shows that a block goes back to its maker and not to the
                 // allocator now installed.
                 ErrorStackObj::SetAllocator(host.previous);
                 const bool outerHasStack = outer.GetStack() != nullptr;
                 // Must happen before host goes out of scope, since its dispose may be called
                 // here.
                 outer = XError();
                 EXPECT_EQ(code, "OUTER");  // raised whatever the allocator did
                 switch (c) {
                     case Case::Reenter:
                         EXPECT_FALSE(host.innerHadStack) << "an error inside the allocator has no stack";
                         EXPECT_EQ(gSeen.deepest, 1);
                         EXPECT_TRUE(outerHasStack);
                         break;
                     case Case::Other: EXPECT_TRUE(outerHasStack); break;
                     case Case::Delete:
                         EXPECT_TRUE(outerHasStack) << "the next stack comes from the previous";
                         break;
                     case Case::Raise:
                         // For the XError kind this is the real test: the error raised inside
                         // alloc would ask for a stack too, and a second entry would bring the
                         // depth to 2.
                         EXPECT_EQ(gSeen.deepest, 1) << "no raise inside it calls it again";
                         EXPECT_TRUE(outerHasStack) << "the next error has a stack again";
                         break;
                 }
                 EXPECT_EQ(host.disposed, host.blocks + (c == Case::Other ? 1 : 0))
                     << "every block made for a stack comes back to the allocator that made it";
             }
         }},
        {"dump section",
         [](Case c) {
             DmpInstall(FirstSection, "first", false);
             DmpInstall(SecondSection, "second", false);
             const std::string code = ovtest::RaisedCode([] { DmpDump(DumpPrintf, false); });
             DmpRemove(FirstSection);
             DmpRemove(SecondSection);
             // All three are removed in every case, though the third is installed in one case only
             // and the second may already have gone.
             DmpRemove(ThirdSection);
             // Empty in the raising case too: the dump catches the section's error, prints its
             // code and goes on to the next section.
             EXPECT_EQ(code, "");
             const std::string& out = gSeen.printed;
             switch (c) {
                 case Case::Reenter:  // the nested dump printed the second, then the outer one
                     EXPECT_EQ(Count(out, "second ran"), 2) << out;
                     break;
                 case Case::Other:  // a section added meanwhile waits for the next dump
                     EXPECT_EQ(out.find("third ran"), std::string::npos) << out;
                     EXPECT_NE(out.find("second ran"), std::string::npos) << out;
                     break;
                 case Case::Delete:  // a removed section is not called, nor its banner printed
                     // Looks for the bare name instead of "second ran", so that a printed banner
                     // would fail the check as well.
                     EXPECT_EQ(out.find("second"), std::string::npos) << out;
                     break;
                 case Case::Raise:
                     EXPECT_NE(out.find("\n*** dump halted by exception: FROM_SECTION\n"), std::string::npos)
                         << out;
                     EXPECT_NE(out.find("second ran"), std::string::npos) << out;
                     break;
             }
         }},
    };
    for (const Row& row : kRows) {
        for (const Case c : {Case::Reenter, Case::Other, Case::Delete, Case::Raise}) {
            SCOPED_TRACE(std::string(row.callOut) + ": " + Name(c));
            gSeen = Seen{};
            gSeen.what = c;
            // Cleared so that a code left by an earlier case cannot pass for this one's.
            gOtherThreadCode.clear();
            row.check(c);
            // Without this, a check could pass although the routine was not called and the deed
            // not done.
            EXPECT_GE(gSeen.calls, 1);
            EXPECT_EQ(gSeen.locksHeld, 0);
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
