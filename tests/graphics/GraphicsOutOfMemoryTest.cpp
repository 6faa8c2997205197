// Drawing objects when operator new fails at each allocation in turn: what
// was made before the failure is given back, and what existed stays whole.
#include <cstddef>
#include <cstdint>
#include <malloc.h>
#include <new>

#include <gtest/gtest.h>

#include "ovcore/base/internal/Sanitizers.h"
#include "ovcore/graphics/OvPixMap.h"
#include "ovcore/graphics/OvRgn.h"
#include "ovcore/platform/gdi/SoftRegion.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

#include "NewFault.h"
#include "TestSupport.h"

#if OVCORE_ASAN || OVCORE_TSAN
// The sanitizers' allocator interface (g++ ships no header for it); the
// sanitizers answer mallinfo2 with zeros.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {
namespace OVTEST_FILE {

// The bytes the process's heap hands out now (the sanitizers keep their own).
size_t HeapInUse() {
#if OVCORE_ASAN || OVCORE_TSAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// k small squares apart, added one by one to f and to expected.
OvRgn Square(int i) { return OvRgn(OvRect(i * 10, 0, i * 10 + 5, 5)); }
void Feed(int k, FastUnionRgn& f, OvRgn& expected) {
    for (int i = 0; i < k; ++i) {
        f.Union(Square(i));
        expected.Union(Square(i));
    }
}

// The fatal routine that raises "FATAL_ERROR", for the scope.
struct RaisingFatal {
    FtlProc previous = FtlInstall(&FatalErrXRaise);
    ~RaisingFatal() { FtlInstall(previous); }
    RaisingFatal() = default;
    RaisingFatal(const RaisingFatal&) = delete;
    RaisingFatal& operator=(const RaisingFatal&) = delete;
};

// Runs action with the nth allocation of the drawing stand-ins failing;
// answers whether it raised.
template <class Action>
bool RaisesWhenDrawingFails(int32_t n, Action&& action) {
    struct Off {
        ~Off() { ovcore::platform::FailDrawingAllocationForTesting(0); }
    } off;
    ovcore::platform::FailDrawingAllocationForTesting(n);
    try {
        action();
    } catch (const XError&) {
        return true;
    }
    return false;
}

class GraphicsOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

// A pixmap whose drawing implementation cannot be had raises, and the
// bitmap (4 MB here) and memory context it made first go with it.
TEST_F(GraphicsOutOfMemory, APixmapThatCannotBeMadeKeepsNothing) {
    ovtest::RecordingFatal fatal;       // a platform object refused: the pixmap's assertions
    { OvPixMap warm(1024, 1024, 32); }  // the display's context, made once and kept
    constexpr size_t kBitmap = size_t{1024} * 1024 * 4;
    int raised = 0;
    for (int64_t n = 1;; ++n) {
        const size_t before = HeapInUse();
        bool fired = false;
        {
            ovtest::ScopedNewFault fault(n);
            try {
                OvPixMap pm(1024, 1024, 32);
            } catch (const std::bad_alloc&) {
                ++raised;
            }
            fired = fault.Fired();
        }
        EXPECT_LT(HeapInUse(), before + kBitmap / 2) << "allocation " << n;
        if (!fired) break;
    }
    EXPECT_GT(raised, 0);
}

// A union that cannot grow its chain by another level raises with every
// region added before still in it (the carry had already emptied the levels
// it passed through, so they were lost).
TEST_F(GraphicsOutOfMemory, AUnionThatCannotGrowKeepsWhatWasAdded) {
    ovtest::RecordingFatal fatal;  // a region the platform refuses is an assertion, not a raise
    for (int k = 1; k <= 9; ++k) {
        for (int64_t n = 1;; ++n) {
            FastUnionRgn f;
            OvRgn expected;
            Feed(k, f, expected);
            const OvRgn added = Square(k);
            const size_t asserted = fatal.Count();
            bool raised = false;
            bool fired = false;
            {
                ovtest::ScopedNewFault fault(n);
                try {
                    f.Union(added);
                } catch (const std::bad_alloc&) {
                    raised = true;
                }
                fired = fault.Fired();
            }
            if (!raised) expected.Union(added);
            if (fatal.Count() == asserted) {
                EXPECT_TRUE(static_cast<OvRgn&>(f) == expected) << k << " added, allocation " << n;
            }
            if (!fired) break;
        }
    }
}

// With the fatal routine that raises, a platform region that cannot be
// combined leaves a union by "FATAL_ERROR"; what was added before stays in
// it, and a collapse that failed can be asked again.
TEST_F(GraphicsOutOfMemory, AUnionWhoseRegionsCannotBeCombinedKeepsWhatWasAdded) {
    const RaisingFatal raising;
    for (int k = 0; k <= 9; ++k) {
        for (int32_t n = 1;; ++n) {
            FastUnionRgn f;
            OvRgn expected;
            Feed(k, f, expected);
            const OvRgn added = Square(k);
            const bool raised = RaisesWhenDrawingFails(n, [&] { f.Union(added); });
            if (!raised) expected.Union(added);
            // The collapse too, failing at each step, then asked again.
            const bool collapseRaised =
                RaisesWhenDrawingFails(n, [&] { static_cast<void>(static_cast<OvRgn&>(f)); });
            EXPECT_TRUE(static_cast<OvRgn&>(f) == expected) << k << " added, allocation " << n;
            if (!raised && !collapseRaised) break;
        }
    }
}

// With the fatal routine that raises, a pixmap whose bitmap cannot be made
// leaves by "FATAL_ERROR" and takes the memory context it made first with it.
TEST_F(GraphicsOutOfMemory, APixmapWhoseBitmapCannotBeMadeKeepsNothing) {
    const RaisingFatal raising;
    auto attempt = [](int32_t n) { RaisesWhenDrawingFails(n, [] { OvPixMap pm(64, 64, 32); }); };
    // A context is a few hundred bytes: each failure is repeated, so that
    // what it would lose stands out from the heap's own movements.
    constexpr int kRepeats = 200;
    for (int32_t n = 1; n <= 8; ++n) attempt(n);  // whatever is made once and kept
    for (int32_t n = 1; n <= 8; ++n) {
        const size_t before = HeapInUse();
        for (int i = 0; i < kRepeats; ++i) attempt(n);
        EXPECT_LT(HeapInUse(), before + kRepeats * 32) << "allocation " << n;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
