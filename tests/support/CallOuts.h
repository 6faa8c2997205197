// Shared by the components' call-out tests (tests/<comp>/CallOutsTest.cpp),
// which walk docs/callouts.md row by row: the four things each host routine
// does, and the checks every routine makes.
#pragma once

#include <atomic>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace ovtest::callouts {

/// What a host routine does in one case of a row.
enum class Act { kReenter, kOther, kDeleteOwn, kRaise };
inline constexpr Act kActs[] = {Act::kReenter, Act::kOther, Act::kDeleteOwn, Act::kRaise};

inline const char* ActName(Act a) {
    switch (a) {
        case Act::kReenter: return "re-enters its own object";
        case Act::kOther: return "uses another object of the kind";
        case Act::kDeleteOwn: return "deletes the caller's object";
        case Act::kRaise: return "raises";
    }
    return "?";
}

/// Host routines that ran while this thread held a library lock (debug builds).
inline std::atomic<int> gLocksHeld{0};

/// Called first by every host routine of a call-out test.
inline void NoteCall() {
#ifndef NDEBUG
    if (ovcore::detail::LibraryLocksHeld() != 0) ++gLocksHeld;
#endif
}

/// Whether call raised an error that carries code.
template <class Call>
bool Raised(Call&& call, const char* code) {
    try {
        call();
    } catch (const XError& e) {
        return e.FindCode(code);
    }
    return false;
}

/// The fixture of a call-out test without threads: the basics brought up,
/// and no routine ran with a library lock held.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        gLocksHeld = 0;
    }
    void TearDown() override { EXPECT_EQ(gLocksHeld.load(), 0); }
};

}  // namespace ovtest::callouts
