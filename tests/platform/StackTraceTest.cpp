/*
 * Checks stack capture, code-address lookup and name demangling against the running system, and
 * the first two also through a fake provider. Capture yields return addresses, lookup turns an
 * address into a symbol's name and start, and the demanglers turn a mangled name into readable
 * text, so the tests follow that path from raw frame to printed name. The fakes are installed for
 * one scope, after which the system's answers must be back. Expected names are spelled out in
 * full, so any change in the demanglers' output format shows up here.
 */
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovcore/platform/StackTrace.h"

namespace {

// Must keep a frame of its own: the first test looks for a return address inside this body, and
// inlining would leave none there.
[[gnu::noinline]] int32_t CaptureFromHere(void** out, int32_t max) {
    const int32_t n = ovcore::platform::CaptureStack(out, max);
    asm volatile("" ::: "memory");  // keeps the call from being a tail call
    return n;
}

TEST(StackTrace, CaptureFindsTheCallerAmongTheFirstFrames) {
    void* frames[16] = {};
    const int32_t n = CaptureFromHere(frames, 16);
    ASSERT_GT(n, 2);
    // A return address lies after the call instruction, so it is strictly above the function's
    // entry. The 512 bytes are an upper bound assumed for the size of the function's code.
    const auto start = reinterpret_cast<uintptr_t>(&CaptureFromHere);
    bool found = false;
    // Looking at up to six frames tolerates a few inner frames ahead of the caller, while i < n
    // keeps the loop off entries that capture did not fill.
    for (int32_t i = 0; i < n && i < 6; ++i) {
        const auto at = reinterpret_cast<uintptr_t>(frames[i]);
        found = found || (at > start && at < start + 512);
    }
    EXPECT_TRUE(found) << "a return address inside CaptureFromHere";
    EXPECT_EQ(ovcore::platform::CaptureStack(frames, 0), 0);
}

TEST(StackTrace, SymbolsOfCodeAddressesOnly) {
    ovcore::platform::CodeSymbol s;
    ASSERT_TRUE(ovcore::platform::FindCodeSymbol(reinterpret_cast<const void*>(&::getpid), &s));
    EXPECT_NE(std::strstr(s.name, "getpid"), nullptr) << s.name;  // glibc may name an alias
    // The address looked up was the function's entry, so the symbol's start must be that same
    // pointer.
    EXPECT_EQ(s.start, reinterpret_cast<const void*>(&::getpid));
    // A stack variable is data, not code. The record still holds the getpid answer, so the null
    // name below shows that a failed lookup clears what was there.
    int local = 0;
    EXPECT_FALSE(ovcore::platform::FindCodeSymbol(&local, &s));
    EXPECT_EQ(s.name, nullptr);
    EXPECT_FALSE(ovcore::platform::FindCodeSymbol(nullptr, &s));
}

// Writes 0x1000, 0x2000 and 0x3000 as far as max allows and returns how many were written: max 8
// gives 3, max 2 gives 2.
int32_t FakeCapture(void** out, int32_t max) {
    for (int32_t i = 0; i < max && i < 3; ++i) out[i] = reinterpret_cast<void*>(uintptr_t(0x1000 * (i + 1)));
    return max < 3 ? max : 3;
}
// Accepts any address and places the symbol's start 16 bytes below it, so a result with this name
// can only have come from the fake.
bool FakeFind(const void* address, ovcore::platform::CodeSymbol* out) {
    out->name = "_ZN2ns3fooEi";
    out->start = static_cast<const char*>(address) - 0x10;
    return true;
}

TEST(StackTrace, ATestProviderTakesThePlaceOfTheSystems) {
    ovcore::platform::CodeSymbol s;
    {
        constexpr ovcore::platform::StackCalls kFake{&FakeCapture, &FakeFind};
        // The inner block bounds the fake's life: its destructor puts the system's calls back
        // before the getpid lookup below.
        ovcore::platform::ScopedProvider fake(ovcore::platform::StackProvider(), kFake);
        void* frames[8] = {};
        EXPECT_EQ(ovcore::platform::CaptureStack(frames, 8), 3);
        EXPECT_EQ(frames[2], reinterpret_cast<void*>(uintptr_t(0x3000)));
        EXPECT_TRUE(ovcore::platform::FindCodeSymbol(frames[0], &s));
        EXPECT_STREQ(s.name, "_ZN2ns3fooEi");
    }
    ASSERT_TRUE(ovcore::platform::FindCodeSymbol(reinterpret_cast<const void*>(&::getpid), &s));
    EXPECT_NE(std::strstr(s.name, "getpid"), nullptr) << s.name;  // the system's again
}

}  // namespace

namespace {

TEST(StackTrace, NamesAreDemangledWithoutTheHeapOrCopiedWhenUnreadable) {
    struct Case {
        const char* mangled;
        const char* readable;
    };
    // The readable form leaves out parameters, return types and const, except inside a lambda's
    // signature. Input that cannot be read comes back unchanged, so the caller still has a name to
    // print.
    const Case cases[] = {
        {"_ZN12_GLOBAL__N_16ChainAEv", "(anonymous namespace)::ChainA"},
        {"_ZN2ns5ClassC2Ev", "ns::Class::Class"},
        {"_ZN2ns5ClassD1Ev", "ns::Class::~Class"},
        {"_ZNK2ns3fooEi", "ns::foo"},
        {"_Z3fooi", "foo"},
        {"_ZL3barv", "bar"},
        {"_ZSt9terminatev", "std::terminate"},
        {"_ZNSt6vectorIiSaIiEE9push_backERKi", "_ZNSt6vectorIiSaIiEE9push_backERKi"},  // template: as it is
        {"_Z3fooIiEvT_", "_Z3fooIiEvT_"},
        {"main", "main"},
        {"_Z99short", "_Z99short"},  // a length past the end
        // Lambdas: the enclosing function without its parameters, the
        // signature as the runtime's demangler writes it.
        {"_ZZ4mainENKUlvE0_clEv", "main::{lambda()#2}::operator()"},
        {"_ZZN12_GLOBAL__N_113FaultInLambdaEvENKUlvE_clEv",
         "(anonymous namespace)::FaultInLambda::{lambda()#1}::operator()"},
        {"_ZZN2ns1fEiENKUliPKcE_clEiS2_", "ns::f::{lambda(int, char const*)#1}::operator()"},
        {"_ZZN2ns1A3runERKSt6vectorIiSaIiEEENKUlvE_clEv", "ns::A::run::{lambda()#1}::operator()"},
        {"_ZZZ4mainENKUlvE_clEvENKUlvE_clEv", "main::{lambda()#1}::operator()::{lambda()#1}::operator()"},
        {"_ZNK2ns1XUlvE_clEv", "ns::X::{lambda()#1}::operator()"},
        {"_ZZ1gvENKUlRKSt6vectorIiSaIiEEE_clES3_", "g::{lambda(...)#1}::operator()"},  // not printed
        {"_ZZ4mainE1x", "main::x"},                                                    // a local static
        {"_ZZ4mainENKUlvE", "_ZZ4mainENKUlvE"},                                        // cut short: as it is
    };
    for (const Case& c : cases) {
        char out[128];
        ovcore::platform::DemangleNameNoHeap(c.mangled, out, sizeof out);
        EXPECT_STREQ(out, c.readable) << c.mangled;
    }
    // Five bytes hold four characters and the terminator, so "ns::foo" is cut to "ns::" and still
    // ends properly.
    char tiny[5];
    ovcore::platform::DemangleNameNoHeap("_ZN2ns3fooEv", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "ns::");
}

TEST(StackTrace, TheRuntimesDemanglerGivesTheWholeNameOrNothing) {
    const struct {
        const char* mangled;
        bool read;
        const char* name;
    } cases[] = {
        {"_ZN2ns3fooEi", true, "ns::foo(int)"},
        {"_ZNK2ns5Klass3getEv", true, "ns::Klass::get() const"},
        {"_ZN2ns3barIiEEvT_", true, "void ns::bar<int>(int)"},
        {"main", false, ""},    // a C name
        {"_ZN2ns", false, ""},  // cut short
        {nullptr, false, ""},
    };
    for (const auto& c : cases) {
        // The old text makes a failure visible: when a name cannot be read the string must be
        // emptied, not left as it was.
        std::string name = "stale";
        EXPECT_EQ(ovcore::platform::DemangleName(c.mangled, &name), c.read)
            << (c.mangled ? c.mangled : "null");
        EXPECT_EQ(name, c.name);
    }
}

}  // namespace
