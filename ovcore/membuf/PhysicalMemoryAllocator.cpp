/*
 * Holds the allocator base's shared parts: the factory for the one implementation and a
 * process-wide, atomic trace switch.
 */
#include "ovcore/membuf/PhysicalMemoryAllocator.h"

#include <atomic>
#include <new>

#include "ovcore/membuf/PhysicalMemoryAllocatorWin32.h"

namespace {
std::atomic<unsigned char> sLogDebugInfoToConsole{0};
}  // namespace

PhysicalMemoryAllocator::~PhysicalMemoryAllocator() noexcept(false) {
    iBaseAddress = nullptr;
    iAllocatedSize = 0;
}

PhysicalMemoryAllocator* PhysicalMemoryAllocator::InstantiatePlatformSpecificAllocator(
    unsigned char allocateClear) {
    // With nothrow, exhausted memory answers null, which callers must check; errors from the
    // constructor itself still propagate.
    return new (std::nothrow) PhysicalMemoryAllocatorWin32(allocateClear);
}

void PhysicalMemoryAllocator::SetLogDebugInfoToConsole(unsigned char on) { sLogDebugInfoToConsole = on; }

unsigned char PhysicalMemoryAllocator::GetLogDebugInfoToConsole() { return sLogDebugInfoToConsole; }
