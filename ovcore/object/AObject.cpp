/*
 * Gives library objects their life cycle: memory comes cleared from the memory layer, IObject
 * reports the finished object to the creation hook, and Dispose reports it to the disposal hook
 * before deleting it. The two hooks are shared by the whole process, while the destruction watch
 * and the mark for a running hook belong to one thread.
 */
#include "ovcore/object/AObject.h"

#include <cstdio>
#include <cstring>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/Fatal.h"

AObject::LogRoutine AObject::iCreationCB = nullptr;
AObject::LogRoutine AObject::iDisposalCB = nullptr;

void* AObject::operator new(size_t size) { return OvAllocateClear(static_cast<int32_t>(size)); }
void AObject::operator delete(void* block) { OvDispose(block); }

void* AObject::operator new(size_t size, void* place) {
    std::memset(place, 0, size);
    return place;
}

namespace {
thread_local AObject::DestructionWatch tDestructionWatch;

// The object whose creation or disposal hook runs on this thread: disposing
// of it from inside the hook would free it under the caller's feet.
thread_local const AObject* tInHook = nullptr;

// Calls a host's hook through the door, marking the object meanwhile.
void CallLogRoutine(AObject::LogRoutine hook, AObject* object) {
    // A hook may create or dispose of another object, which nests this call; putting the outer
    // object back, also after a raise, keeps it guarded for the rest of its own hook.
    const AObject* const outer = tInHook;
    tInHook = object;
    const ovcore::ScopeExit restore([outer] { tInHook = outer; });
    ovcore::CallHost(hook, object);
}
}  // namespace

// Subclass destructors have already run here, so virtual calls on the object reach AObject's
// versions; the watch can rely on little more than the address.
AObject::~AObject() noexcept(false) {
    if (tDestructionWatch.routine) tDestructionWatch.routine(tDestructionWatch.context, this);
}

AObject::DestructionWatch AObject::WatchDestructions(DestructionWatch watch) {
    const DestructionWatch previous = tDestructionWatch;
    tDestructionWatch = watch;
    return previous;
}

void AObject::InstallLogRoutines(LogRoutine created, LogRoutine disposed) {
    iCreationCB = created;
    iDisposalCB = disposed;
}

void AObject::Dispose() {
    if (tInHook == this) {
        OV_ASSERT_FAILED("not while the object's creation or disposal hook runs");
        return;
    }
    // The hook runs before any destructor, so it still sees the complete object and its real
    // ClassName.
    if (const LogRoutine hook = iDisposalCB) CallLogRoutine(hook, this);
    delete this;
}

// No constructor or IObject runs for the copy, so the creation hook is not told, and pointer
// fields refer to the same targets as the original's.
AObject* AObject::Copy() { return static_cast<AObject*>(OvCopy(this)); }

namespace {
// format is one of this file's literals, taking the class name.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void FatalWithClass(const char* format, const char* className) {
    // The longer format has 43 characters besides the name, so names of up to 36 fit; snprintf
    // cuts longer messages.
    char message[80];
    std::snprintf(message, sizeof message, format, className);
    OV_FATAL(message);
}
}  // namespace

void AObject::SubclassResponsibility() {
    FatalWithClass("Class %s should have implemented this method!", ClassName());
}

void AObject::DoesNotImplement() { FatalWithClass("Class %s does not support this method!", ClassName()); }

const char* AObject::ClassName() const { return "AObject"; }

bool AObject::IsInstanceOf(const char* name) const { return name && std::strcmp(name, "AObject") == 0; }

void AObject::Dump(PrintfRtn printf, int32_t indent) {
    ovcore::CallHost(printf, "%*s> %s (object: 0x%08lX, size: %ld)\n", int(indent), "", ClassName(),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)),
                     static_cast<long>(Size()));
}

int32_t AObject::Size() { return OvSize(this); }

void AObject::DebugCheck() {}

void AObject::IObject() {
    if (const LogRoutine hook = iCreationCB) CallLogRoutine(hook, this);
}
