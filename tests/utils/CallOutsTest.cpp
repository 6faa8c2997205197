// The utilities' call-outs, one row each as docs/callouts.md lists them: a
// host routine that re-enters, uses another object of the same kind, drops
// what the caller works on, and raises; each case ends as its row says, and
// no library lock is held inside the routine.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"
#include "ovcore/utils/Stats.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

enum class Case { Reenter, Other, Delete, Raise };

struct Seen {
    Case what = Case::Reenter;
    int calls = 0;
    int nested = 0;
    int locksHeld = 0;
    bool inside = false;
};
Seen gSeen;

// ---- stat_print's print routine ----
stat_t* gStats = nullptr;
int StatsPrint(const char*, ...) {
    ++gSeen.calls;
    gSeen.locksHeld += ovcore::detail::LibraryLocksHeld();
    if (gSeen.inside) return 0;
    gSeen.inside = true;
    switch (gSeen.what) {
        case Case::Reenter: stat_print(gStats, 1.0, StatsPrint); break;
        case Case::Other: {
            stat_t other;
            stat_clear(&other);
            stat_print(&other, 1.0, StatsPrint);
            break;
        }
        case Case::Delete: stat_clear(gStats); break;  // the figures were read already
        case Case::Raise: gSeen.inside = false; +XError("FROM_PRINT", 0);
    }
    gSeen.inside = false;
    return 0;
}

// ---- rqsort's comparison ----
int* gSorted = nullptr;
int Compare(const void* a, const void* b) {
    ++gSeen.calls;
    gSeen.locksHeld += ovcore::detail::LibraryLocksHeld();
    if (!gSeen.inside && gSeen.calls == 1) {
        gSeen.inside = true;
        switch (gSeen.what) {
            case Case::Reenter: {  // a sort inside the comparison
                int inner[4] = {4, 3, 2, 1};
                rqsort(inner, 4, sizeof(int), Compare);
                gSeen.nested += std::is_sorted(std::begin(inner), std::end(inner));
                break;
            }
            case Case::Other: {  // a sort on another thread at the same time
                int inner[4] = {4, 3, 2, 1};
                std::thread other([&inner] { rqsort(inner, 4, sizeof(int), Compare); });
                other.join();
                gSeen.nested += std::is_sorted(std::begin(inner), std::end(inner));
                break;
            }
            case Case::Delete: break;  // the array is the caller's: it must outlive the sort
            case Case::Raise: gSeen.inside = false; +XError("FROM_COMPARE", 0);
        }
        gSeen.inside = false;
    }
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return (x > y) - (x < y);
}

TEST(CallOuts, EachUtilitiesCallOutEndsAsItsRowSays) {
    ovtest::BringUpBasics();
    for (const Case c : {Case::Reenter, Case::Other, Case::Delete, Case::Raise}) {
        SCOPED_TRACE("case " + std::to_string(static_cast<int>(c)));
        // stat_print
        gSeen = Seen{};
        gSeen.what = c;
        stat_t stats;
        stat_clear(&stats);
        stat_accumulate(&stats, 5);
        gStats = &stats;
        const std::string printCode = ovtest::RaisedCode([&] { stat_print(&stats, 1.0, StatsPrint); });
        EXPECT_EQ(printCode, c == Case::Raise ? "FROM_PRINT" : "");
        EXPECT_EQ(gSeen.calls, c == Case::Reenter || c == Case::Other ? 2 : 1);
        EXPECT_EQ(gSeen.locksHeld, 0);

        // rqsort
        gSeen = Seen{};
        gSeen.what = c;
        int values[8] = {5, 3, 8, 1, 7, 2, 6, 4};
        gSorted = values;
        const std::string sortCode = ovtest::RaisedCode([&] { rqsort(values, 8, sizeof(int), Compare); });
        EXPECT_EQ(gSeen.locksHeld, 0);
        std::sort(std::begin(values), std::end(values));  // whatever happened, the same values remain
        for (int i = 0; i < 8; ++i) EXPECT_EQ(values[i], i + 1);
        if (c == Case::Raise) {
            EXPECT_EQ(sortCode, "FROM_COMPARE");
        } else {
            EXPECT_EQ(sortCode, "");
            EXPECT_EQ(gSeen.nested, c == Case::Delete ? 0 : 1);
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
