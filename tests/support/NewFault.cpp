// The replacement of the global operator new (every form) and the fault that
// arms it. Each form hands the allocation on to the definition it replaces
// (the sanitizer's or the standard library's, found with RTLD_NEXT), so the
// sanitizer still pairs each block with its operator delete, which stays
// the original. The fault's state is per thread and constant-initialised:
// the replacement works before main and on threads the library starts.
#include "NewFault.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <new>

namespace {

// Allocations left before the failing one (0: disarmed), the calls counted
// since arming, and whether the chosen one was failed.
constinit thread_local int64_t newFaultLeft = 0;
constinit thread_local int64_t newFaultCalls = 0;
constinit thread_local bool newFaultFired = false;

// Set while a replacement hands on: the standard library's array and
// nothrow forms call the plain one, which must not count a second time.
constinit thread_local bool newFaultHandingOn = false;

// The fault of started threads: the n each armed thread counts down from,
// the arming's number (a thread armed under an older one is disarmed), and
// whether one was failed; each armed thread's own countdown and arming.
constinit std::atomic<int64_t> startedFaultN{0};
constinit std::atomic<uint64_t> startedFaultArming{0};
constinit std::atomic<bool> startedFaultFired{false};
constinit thread_local int64_t startedLeft = 0;
constinit thread_local uint64_t startedArming = 0;

// True when this allocation of an armed started thread is the one to fail.
bool StartedFaultDue() noexcept {
    if (startedArming != startedFaultArming.load(std::memory_order_acquire)) {
        startedLeft = 0;
        return false;
    }
    if (--startedLeft != 0) return false;
    startedFaultFired.store(true);
    return true;
}

// True when this allocation is the one to fail.
bool NewFaultDue() noexcept {
    if (newFaultHandingOn) return false;
    if (startedLeft != 0 && StartedFaultDue()) return true;
    if (newFaultLeft == 0) return false;
    ++newFaultCalls;
    if (--newFaultLeft != 0) return false;
    newFaultFired = true;
    return true;
}

// The definition this one replaces, by its mangled name, looked up once.
template <class Fn>
Fn NextNew(const char* name, std::atomic<Fn>& slot) noexcept {
    Fn next = slot.load(std::memory_order_acquire);
    if (next != nullptr) return next;
    next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (next == nullptr) {
        std::fprintf(stderr, "NewFault: no %s to hand allocations on to\n", name);
        std::abort();
    }
    slot.store(next, std::memory_order_release);
    return next;
}

using PlainNew = void* (*)(std::size_t);
using AlignedNew = void* (*)(std::size_t, std::align_val_t);
using PlainNoThrowNew = void* (*)(std::size_t, const std::nothrow_t&) noexcept;
using AlignedNoThrowNew = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&) noexcept;

constinit std::atomic<PlainNew> nextNew{nullptr};
constinit std::atomic<PlainNew> nextNewArray{nullptr};
constinit std::atomic<AlignedNew> nextNewAligned{nullptr};
constinit std::atomic<AlignedNew> nextNewArrayAligned{nullptr};
constinit std::atomic<PlainNoThrowNew> nextNewNoThrow{nullptr};
constinit std::atomic<PlainNoThrowNew> nextNewArrayNoThrow{nullptr};
constinit std::atomic<AlignedNoThrowNew> nextNewAlignedNoThrow{nullptr};
constinit std::atomic<AlignedNoThrowNew> nextNewArrayAlignedNoThrow{nullptr};

// Calls the replaced definition, marked as handing on (see above).
template <class Fn, class... Args>
void* HandOn(Fn next, Args... args) {
    struct Mark {
        bool saved = newFaultHandingOn;
        Mark() noexcept { newFaultHandingOn = true; }
        ~Mark() { newFaultHandingOn = saved; }
    } mark;
    return next(args...);
}

}  // namespace

namespace ovtest {

ScopedNewFault::ScopedNewFault(int64_t n) noexcept
    : savedLeft_(newFaultLeft), savedCalls_(newFaultCalls), savedFired_(newFaultFired) {
    newFaultLeft = n > 0 ? n : 1;
    newFaultCalls = 0;
    newFaultFired = false;
}

ScopedNewFault::~ScopedNewFault() {
    newFaultLeft = savedLeft_;
    newFaultCalls = savedCalls_;
    newFaultFired = savedFired_;
}

bool ScopedNewFault::Fired() const noexcept { return newFaultFired; }

int64_t ScopedNewFault::Calls() const noexcept { return newFaultCalls; }

ScopedNewFaultOnStartedThreads::ScopedNewFaultOnStartedThreads(int64_t n) noexcept {
    startedFaultFired.store(false);
    startedFaultN.store(n > 0 ? n : 1);
    startedFaultArming.fetch_add(1);
}

ScopedNewFaultOnStartedThreads::~ScopedNewFaultOnStartedThreads() {
    startedFaultN.store(0);
    startedFaultArming.fetch_add(1);
}

bool ScopedNewFaultOnStartedThreads::Fired() const noexcept { return startedFaultFired.load(); }

void ArmStartedThread() noexcept {
    const uint64_t arming = startedFaultArming.load(std::memory_order_acquire);
    const int64_t n = startedFaultN.load();
    if (n == 0) return;
    startedArming = arming;
    startedLeft = n;
}

}  // namespace ovtest

// NOLINTBEGIN(misc-new-delete-overloads): operator delete stays the original,
// which frees what the original operator new, called below, allocated.
void* operator new(std::size_t size) {
    if (NewFaultDue()) throw std::bad_alloc();
    return HandOn(NextNew("_Znwm", nextNew), size);
}
void* operator new[](std::size_t size) {
    if (NewFaultDue()) throw std::bad_alloc();
    return HandOn(NextNew("_Znam", nextNewArray), size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (NewFaultDue()) throw std::bad_alloc();
    return HandOn(NextNew("_ZnwmSt11align_val_t", nextNewAligned), size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (NewFaultDue()) throw std::bad_alloc();
    return HandOn(NextNew("_ZnamSt11align_val_t", nextNewArrayAligned), size, align);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
    if (NewFaultDue()) return nullptr;
    return HandOn(NextNew("_ZnwmRKSt9nothrow_t", nextNewNoThrow), size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    if (NewFaultDue()) return nullptr;
    return HandOn(NextNew("_ZnamRKSt9nothrow_t", nextNewArrayNoThrow), size, tag);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
    if (NewFaultDue()) return nullptr;
    return HandOn(NextNew("_ZnwmSt11align_val_tRKSt9nothrow_t", nextNewAlignedNoThrow), size, align, tag);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
    if (NewFaultDue()) return nullptr;
    return HandOn(NextNew("_ZnamSt11align_val_tRKSt9nothrow_t", nextNewArrayAlignedNoThrow), size, align,
                  tag);
}
// NOLINTEND(misc-new-delete-overloads)
