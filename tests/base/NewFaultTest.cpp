/*
 * Tests ScopedNewFault, which makes one chosen call of operator new fail on the thread that armed
 * it. A table holds the forms of operator new, each paired with its matching delete, and Tried
 * reduces every outcome to allocated or not. The tests check the counting for each form, the
 * separation between threads and nested faults, and the loop that fails each allocation of a piece
 * of work in turn.
 */
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "NewFault.h"

namespace {
namespace OVTEST_FILE {

// One allocation through one form of operator new, and its matching delete:
// true when it allocated, false when it answered out of memory.
struct NewForm {
    const char* name;
    std::function<bool()> allocate;
};

// Where each allocation escapes to: an optimised build may leave out a
// new-expression whose pointer nobody sees.
void* volatile gSeen = nullptr;

template <class Allocate, class Free>
bool Tried(Allocate allocate, Free release) {
    try {
        auto* p = allocate();
        gSeen = p;
        // The nothrow forms report failure with a null pointer and the others throw, so both paths
        // end in the same false.
        if (p == nullptr) return false;
        release(p);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Passing an align_val_t selects the aligned overloads. Memory obtained that way must go back
// through a delete given the same alignment.
constexpr std::align_val_t kWide{64};

const NewForm kForms[] = {
    {"plain", [] { return Tried([] { return ::operator new(24); }, [](void* p) { ::operator delete(p); }); }},
    {"array",
     [] { return Tried([] { return ::operator new[](24); }, [](void* p) { ::operator delete[](p); }); }},
    {"aligned",
     [] {
         return Tried([] { return ::operator new(24, kWide); }, [](void* p) { ::operator delete(p, kWide); });
     }},
    {"aligned array",
     [] {
         return Tried([] { return ::operator new[](24, kWide); },
                      [](void* p) { ::operator delete[](p, kWide); });
     }},
    {"nothrow",
     [] {
         return Tried([] { return ::operator new(24, std::nothrow); }, [](void* p) { ::operator delete(p); });
     }},
    {"nothrow array",
     [] {
         return Tried([] { return ::operator new[](24, std::nothrow); },
                      [](void* p) { ::operator delete[](p); });
     }},
    {"nothrow aligned",
     [] {
         return Tried([] { return ::operator new(24, kWide, std::nothrow); },
                      [](void* p) { ::operator delete(p, kWide); });
     }},
    {"nothrow aligned array",
     [] {
         return Tried([] { return ::operator new[](24, kWide, std::nothrow); },
                      [](void* p) { ::operator delete[](p, kWide); });
     }},
    {"a new-expression", [] { return Tried([] { return new std::int64_t(7); }, [](auto* s) { delete s; }); }},
};

TEST(ScopedNewFault, EveryFormFailsOnceAtTheChosenCallAndCountsOnePerCall) {
    for (const NewForm& form : kForms) {
        SCOPED_TRACE(form.name);
        EXPECT_TRUE(form.allocate()) << "disarmed, it allocates";
        // Armed for the third call from here on. The fault is made anew for each form and ends
        // with the loop body, so the next form's first allocation runs disarmed.
        ovtest::ScopedNewFault fault(3);
        EXPECT_TRUE(form.allocate());
        EXPECT_TRUE(form.allocate());
        EXPECT_FALSE(fault.Fired());
        EXPECT_FALSE(form.allocate()) << "the third call fails";
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(fault.Calls(), 3) << "a form the standard library builds on another counts once";
        EXPECT_TRUE(form.allocate()) << "one failure only";
    }
}

TEST(ScopedNewFault, OnlyTheArmingThreadFailsAndANestedFaultLeavesTheOuterOneAsItWas) {
    ovtest::ScopedNewFault outer(2);
    bool otherAllocated = false;
    // Two allocations would reach the outer fault's second call if those of other threads counted.
    std::thread other([&] { otherAllocated = kForms[0].allocate() && kForms[0].allocate(); });
    other.join();  // the thread's start may allocate on this thread: count from here
    EXPECT_TRUE(otherAllocated);
    {
        // The inner fault takes the next call on this thread, and the outer one must neither fire
        // nor count it.
        ovtest::ScopedNewFault inner(1);
        EXPECT_FALSE(kForms[0].allocate());
        EXPECT_TRUE(inner.Fired());
    }
    EXPECT_FALSE(outer.Fired());
}

TEST(ScopedNewFault, AStepLoopFindsEveryAllocationOfAWork) {
    // The tables' loop: fail the first, the second, ... until the work runs through.
    int64_t failures = 0;
    // Run n fails the nth allocation. The first run whose fault does not fire had fewer than n
    // allocations, so all of them have been failed once and the loop ends.
    for (int64_t n = 1;; ++n) {
        ovtest::ScopedNewFault fault(n);
        // Forty characters do not fit the storage inside the string object in the usual standard
        // libraries, so each part needs heap memory. A failure at any point must free what was
        // already allocated while the exception unwinds.
        const bool done = Tried([] { return new std::string(std::string(40, 'a') + std::string(40, 'b')); },
                                [](auto* s) { delete s; });
        if (!fault.Fired()) {
            EXPECT_TRUE(done);
            break;
        }
        EXPECT_FALSE(done);
        ++failures;
    }
    EXPECT_GE(failures, 3) << "two parts, their sum and the string object";
}

}  // namespace OVTEST_FILE
}  // namespace
