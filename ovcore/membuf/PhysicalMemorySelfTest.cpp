// PhysicalMemoryAllocator::Test: the self-test a host runs on demand,
// reporting through dprintf.
#include <memory>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/membuf/PhysicalMemoryAllocator.h"
#include "ovcore/membuf/internal/MembufErrors.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace {

using AllocatorPtr = std::unique_ptr<PhysicalMemoryAllocator>;

// A null answer becomes a raised error, so the tests can dereference the result without checking
// it.
AllocatorPtr NewTestAllocator() {
    AllocatorPtr allocator(PhysicalMemoryAllocator::InstantiatePlatformSpecificAllocator(false));
    if (!allocator) +XError("APMA_TEST_UNABLE_TO_INSTANTIATE_ALLOCATOR");
    return allocator;
}

// Prints message and marks a failure unless ok.
void Check(bool ok, const char* message, bool* passed) {
    // A failed check returns normally, so one run can report several failures; a raised XError
    // leaves the test at once.
    if (ok) return;
    dprintf("%s", message);
    *passed = false;
}

// Takes one allocator from empty through allocated, locked and unlocked back to empty. The checks
// on the empty state stand outside the try, so an error there reaches Test and skips the other
// tests, while one recorded by the handler below still lets them run.
void ApiTest(bool* passed) {
    AllocatorPtr a = NewTestAllocator();
    dprintf("\nInstantiated Allocator");
    Check(a->GetAllocatedSize() == 0, "\nAllocator instantiated improperly - no allocation should exist",
          passed);
    Check(!a->IsLocked(), "\nEmpty allocation cannot be LOCKED!", passed);
    Check(!a->GetAllocationCanLock(), "\nEmpty allocations do not know if they can be locked", passed);
    Check(a->GetBaseAddress() == nullptr, "\nBase address of allocation not initialized to NULL!", passed);
    try {
        a->SetAllocateClear(true);
        const uint32_t reserve = a->GetNumBytesToReserve() + 1024;
        a->SetNumBytesToReserve(reserve);
        Check(a->GetNumBytesToReserve() == reserve,
              "\nUnable to set num bytes to reserve to 1024 bytes more than default", passed);
        PhysicalMemoryAllocator::SetLogDebugInfoToConsole(false);
        uint32_t size = 0;
        Check(a->Allocate(1024, &size) != nullptr, "\nAllocate did not return a non-NULL address", passed);
        Check(size != 0, "\nAllocated size is zero", passed);
        // A refused lock is a failure only when the allocator had said that this block can be
        // locked; Unlock follows in either case.
        if (a->GetAllocationCanLock())
            Check(a->Lock(0), "\nUnable to lock allocation even though GetAllocationCanLock() returned TRUE",
                  passed);
        a->Unlock();
        a->Deallocate();
        Check(a->GetBaseAddress() == nullptr, "\nBase address is NOT NULL after deallocation!", passed);
    } catch (...) {
        ovcore::detail::PassThreadKill();
        (void)OvCurrentExceptionAsXError();
        dprintf("\nException occurred during API test");
        *passed = false;
    }
}

// Allocates, locks, unlocks and frees what MemAvail offers.
void LockAvailable(PhysicalMemoryAllocator& a) {
    // With 0 bytes on offer Allocate is skipped, because a request for 0 bytes is an error of its
    // own; block stays null and the raise below ends the usage test.
    const uint32_t avail = a.MemAvail();
    void* block = avail ? a.Allocate(avail, nullptr) : nullptr;
    dprintf("\nBytes Allocated - %ul", static_cast<unsigned>(a.GetAllocatedSize()));
    if (!block) +XError("APMA_ALLOC_FAILED_WITHOUT_XRAISE");
    // The outcome is only printed: a refused lock does not change what Test answers.
    dprintf(a.Lock(0) ? "\nLock successful" : "\nLock FAILED");
    a.Unlock();
    a.Deallocate();
}

void UsageTest(uint32_t size) {
    dprintf("\nBegin Usage test...");
    AllocatorPtr a = NewTestAllocator();
    for (int32_t i = 1; i <= 10; ++i) {
        dprintf("\n\nAttempt to lock available memory %d times...\n", i);
        LockAvailable(*a);
    }
    // These rounds repeat the cycle beside a growing load: a size of 1,000,000 gives 1,000,000
    // bytes in the first round and 10,000,000 in the tenth. The load is in place before
    // LockAvailable reads MemAvail.
    for (int32_t i = 1; i <= 10; ++i) {
        dprintf("\n\nAttempt to lock available memory with a dummy mem load %d times...\n", i);
        OvMemPrintStats();
        const int32_t load = static_cast<int32_t>(size) * i;
        dprintf("\nCurrent dummy mem load - %d", load);
        // The deleter returns the load at the end of its round, also when LockAvailable raises, so
        // loads do not add up.
        std::unique_ptr<void, void (*)(void*)> dummy(OvNewPtr(load), [](void* p) { OvDisposePtr(p); });
        LockAvailable(*a);
    }
}

void FillTest(uint32_t size) {
    AllocatorPtr a = NewTestAllocator();
    // Too little memory skips the test without marking a failure.
    if (a->MemAvail() < size) {
        dprintf("\nMem avail %d - requested size %d - cannot continue test\n",
                static_cast<int32_t>(a->MemAvail()), static_cast<int32_t>(size));
        return;
    }
    uint32_t got = 0;
    auto* bytes = static_cast<unsigned char*>(a->Allocate(size, &got));
    dprintf("\n Mem requested - %d", static_cast<int32_t>(size));
    dprintf("\n Mem Allocated - %d", static_cast<int32_t>(got));
    dprintf(a->Lock(0) ? "\n Locking memory successful" : "\n Unable to lock memory");
    // The whole block is written before the first byte is read back. Only the requested size is
    // covered, even if got is larger; a mismatch raises, which makes Test answer false.
    for (uint32_t i = 0; i < size; ++i) bytes[i] = 0x13;
    for (uint32_t i = 0; i < size; ++i)
        if (bytes[i] != 0x13) ovcore::detail::RaiseConsistency("PhysicalMemoryAllocator", "Test", 1);
    a->Unlock();
    a->Deallocate();
}

}  // namespace

bool PhysicalMemoryAllocator::Test(uint32_t size) {
    bool passed = true;
    dprintf("\n\nBegin PhysicalMemoryAllocator test...\n");
    dprintf("\nBegin API Test...");
    try {
        ApiTest(&passed);
        UsageTest(size);
        FillTest(size);
    } catch (...) {
        ovcore::detail::PassThreadKill();
        const XError err = OvCurrentExceptionAsXError();
        dprintf("Exception occurred during PhysicalMemoryAllocator test");
        // A null code is replaced because %s needs a string.
        dprintf("Exception - %s", err.GetCode() ? err.GetCode() : "");
        passed = false;
    }
    return passed;
}
