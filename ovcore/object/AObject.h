// The root of the library's class tree: zero-filled allocation from the
// memory layer, release through Dispose, naming, dumping and two hooks
// through which a profiler learns of every creation and disposal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

/// Declares and defines, inside the body of class Name derived from Base, the
/// two naming overrides every class of the library carries: ClassName()
/// answers "Name"; IsInstanceOf(name) answers true for exactly "Name" (byte
/// comparison, case counts), otherwise Base's answer, and false for a null
/// name. Both raise nothing and write nothing.
#define OV_DECLARE_CLASS(Name, Base)                                                           \
    const char* ClassName() const override { return #Name; }                                   \
    bool IsInstanceOf(const char* name) const override {                                       \
        return name != nullptr && (std::strcmp(name, #Name) == 0 || Base::IsInstanceOf(name)); \
    }

class AObject {
public:
    using LogRoutine = void (*)(AObject* object);

    /// A zero-filled block from the memory layer; raises "MEM_OUT_OF_MEMORY".
    static void* operator new(size_t size);
    /// Returns the block to the memory layer.
    static void operator delete(void* block);
    /// Zero-fills exactly `size` bytes at place and answers place.
    static void* operator new(size_t size, void* place);
    static void operator delete(void*, void*) {}

    /// Stores both hooks (null switches a hook off).
    static void InstallLogRoutines(LogRoutine created, LogRoutine disposed);
    static LogRoutine iCreationCB;
    static LogRoutine iDisposalCB;

    /// This thread's watch over destructions: routine(context, object) runs
    /// as each object's destruction ends, however it was destroyed (its own
    /// Dispose or another's). For library code that must know which of its
    /// objects another's disposal took. The routine must raise nothing.
    struct DestructionWatch {
        void (*routine)(void* context, AObject* object) = nullptr;
        void* context = nullptr;
    };
    /// Installs watch on this thread (a null routine switches it off) and
    /// answers the one it replaces. Raises nothing, writes nothing.
    static DestructionWatch WatchDestructions(DestructionWatch watch);

    /// Calls the disposal hook (through the host-call door), then destroys the
    /// object and frees its block; raises what the hook raises (the object
    /// then stays). Inside the object's own creation or disposal hook it is
    /// the failed assertion "not while the object's creation or disposal hook
    /// runs" and does nothing.
    virtual void Dispose();
    /// A byte copy of the object's block (subclasses with owned parts override).
    virtual AObject* Copy();
    /// Fatal: "Class %s should have implemented this method!".
    virtual void SubclassResponsibility();
    /// Fatal: "Class %s does not support this method!".
    virtual void DoesNotImplement();
    virtual const char* ClassName() const;
    /// True for "AObject" (case-sensitive); subclasses test their own name first.
    virtual bool IsInstanceOf(const char* name) const;
    /// Prints "%*s> %s (object: 0x%08lX, size: %ld)\n" in one call of printf
    /// (through the host-call door); raises what printf raises.
    virtual void Dump(PrintfRtn printf, int32_t indent);
    /// Byte size of the object's block (objects made by the class operator new).
    virtual int32_t Size();
    virtual void DebugCheck();
    /// The end of every initialiser chain: calls the creation hook (through the
    /// host-call door); raises what the hook raises.
    virtual void IObject();

protected:
    AObject() = default;
    AObject(const AObject&) = default;
    AObject& operator=(const AObject&) = default;
    // Subclass destructors may raise (undo bookkeeping), so the root allows it.
    // Tells this thread's destruction watch.
    virtual ~AObject() noexcept(false);
};

OVCORE_API_END
