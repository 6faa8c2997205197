// Drawing objects when operator new fails at each allocation in turn: what
// was made before the failure is given back, and what existed stays whole.
#include <cstddef>
#include <cstdint>
#include <malloc.h>
#include <new>

#include <gtest/gtest.h>

#include "ovcore/graphics/OvPixMap.h"
#include "ovcore/graphics/OvRgn.h"

#include "NewFault.h"
#include "TestSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator interface (g++ ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {
namespace OVTEST_FILE {

// The bytes the process's heap hands out now (the sanitizers keep their own).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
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
    auto square = [](int i) { return OvRgn(OvRect(i * 10, 0, i * 10 + 5, 5)); };
    for (int k = 1; k <= 9; ++k) {
        for (int64_t n = 1;; ++n) {
            FastUnionRgn f;
            OvRgn expected;
            for (int i = 0; i < k; ++i) {
                f.Union(square(i));
                expected.Union(square(i));
            }
            const OvRgn added = square(k);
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

}  // namespace OVTEST_FILE
}  // namespace
