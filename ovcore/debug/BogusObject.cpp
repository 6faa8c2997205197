#include "ovcore/debug/BogusObject.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/mem/AltMem.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/Fatal.h"

#define OV_BOGUS_DEFINE(name) \
    void BogusObject::name() { Report(this, nullptr); }
OV_BOGUS_TRAPS(OV_BOGUS_DEFINE)
#undef OV_BOGUS_DEFINE

BogusObject::~BogusObject() noexcept(false) { Report(this, "Deleting an already freed object"); }

void BogusObject::Report(const void* object, const char* message) {
    if (!message) message = "Calling a method on a freed object.";
    // The object's first data bytes are the four after its table pointer.
    unsigned char first[4];
    std::memcpy(first, static_cast<const unsigned char*>(object) + sizeof(void*), sizeof first);
    const uint32_t word =
        uint32_t(first[0]) | uint32_t(first[1]) << 8 | uint32_t(first[2]) << 16 | uint32_t(first[3]) << 24;
    // A NUL among the four bytes ends the text there, as it always has.
    char text[128];
    std::snprintf(text, sizeof text,
                  "   %s\r   Object Addr:   0x%08lx\r   First 4 Bytes: 0x%08lx '%c%c%c%c'\r", message,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)),
                  static_cast<unsigned long>(word), first[0], first[1], first[2], first[3]);
    OV_FATAL(text);
}

namespace {
// Every trap object stays reachable until the process ends (it is never
// destroyed, so exit-time destructors cannot release it either).
void KeepForever(BogusObject* trap) {
    static ovcore::detail::Mutex* const guard = new ovcore::detail::Mutex;
    static std::vector<BogusObject*>* const kept OV_PT_GUARDED_BY(*guard) = new std::vector<BogusObject*>;
    ovcore::detail::MutexHeld lock(*guard);
    kept->push_back(trap);
}

// Releases the memory of a trap that could not be kept, without its
// destructor (which reports a freed object).
struct TrapMemory {
    void operator()(BogusObject* trap) const { OvDispose(trap); }
};
}  // namespace

void InitBogusObject() {
    std::unique_ptr<BogusObject, TrapMemory> made(new BogusObject);
    KeepForever(made.get());
    BogusObject* const trap = made.release();
    void* table;
    std::memcpy(&table, static_cast<const void*>(trap), sizeof table);
    AltSetBogusVtableValue(table);
}
