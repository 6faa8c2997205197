// AUndoable: the base of every persistent object whose changes can be
// undone. It adds a life id, by which the undo machinery names the object
// across its destruction and re-creation, and one packed word: bits 0-26 the
// generation at which the object's state was last saved for undo, bit 27
// reserved, bits 28-31 the four undoable flags (flag 0, bit 31: undo on).
// While no undo manager is installed (AUndoMgr::SetUndoMgr), an undoable
// object behaves as a plain persistent object. Derived classes call
// SaveUndoState before each change of their persistent state and, through
// SaveUndoStateInDestructor, at the start of their destructors.
//
// Deferred deletion: when the manager answers 1 from ObjectDestructing, the
// storage is not released by operator delete; the manager owns it and
// releases it later with OvDispose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUndoMgr.h"

class AUndoable;
namespace ovcore::detail {
/// From the destruction notice, for an object whose storage an undo manager
/// keeps (an object an undo took out): its operator delete leaves the storage
/// to that manager, and the installed manager hears nothing more of it.
/// Raises nothing.
void KeepDyingUndoable(AUndoable* object);
}  // namespace ovcore::detail

OVCORE_API_BEGIN

/// Index of an undoable flag: 0 bit 31 (undo enabled), 1 bit 30 (new
/// object), 2 bit 29, 3 bit 28.
using undoable_flag_t = int32_t;

class AUndoable : public APortable {
    OV_DECLARE_PERSISTENT(AUndoable, APortable, "UNDO", 1, 1)

    static constexpr uint32_t kGenerationMask = 0x07FFFFFF;

    AUndoable(const AUndoable&) = default;
    AUndoable& operator=(const AUndoable&) = default;

    /// Unplug, then AObject::Dispose. With undo on and a manager installed,
    /// first SaveUndoState and room for the manager's note of the end:
    /// raises what they raise ("MEM_OUT_OF_MEMORY", the manager's errors)
    /// before Unplug, the object as it was; while another error unwinds,
    /// that error goes to the raise log and the object goes.
    void Dispose() override;
    /// A byte copy with life id 0 and a lastSave word of 0 (undo off).
    AObject* Copy() override;

    /// APortable::Put, then, under an undo descriptor (kind 2) only,
    /// WriteLong("lastSave", word). No class mark: a store image gets nothing.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Mirrors Put; for any kind but 2 clears the word and the life id,
    /// every live undo manager forgetting the object first (it stays live,
    /// out of undo). Raises the stream's errors.
    void Get(AStream* stream, AIODesc* descriptor) override;

    /// Before each change: the manager's ObjectChanging(this) when a manager
    /// is installed and undo is on; nothing otherwise. Raises what the
    /// manager raises; writes nothing itself.
    virtual void SaveUndoState();
    /// Switches undo on or off; nothing while no manager is installed. Every
    /// 20th call with a manager (the 1st, 21st, ...) calls DisplayWait(0, -1).
    /// On: ObjectCreating (isNew) or ObjectChanging, then bit 31 set; off:
    /// ObjectChanging, then bit 31 cleared. Raises what the manager raises
    /// (the word is then unchanged).
    virtual void SetUndoability(unsigned char enable, unsigned char isNew);
    virtual unsigned char IsUndoEnabled() const { return (lastSave >> 31) & 1; }
    virtual int32_t GetLifeID() const { return lifeID; }
    virtual void SetLifeID(int32_t id) { lifeID = id; }
    /// Bits 0-26 of the lastSave word.
    virtual int32_t GetLastSave() const { return static_cast<int32_t>(lastSave & kGenerationMask); }
    /// Replaces bits 0-26 by the low 27 bits of generation; bits 27-31 stay.
    virtual void SetLastSave(int32_t generation);
    /// With a non-zero tag, a manager and undo on, tells the manager's
    /// ObjectAssociating first; then always spec.attach(this, &spec) (the
    /// caller's spec itself). Raises what the manager and the routine raise.
    virtual void AttachAlias(const aliasSpec_struct& spec);
    /// Nothing for tag 0. With a manager and undo on, the manager may take
    /// the detach over (ObjectDisassociating answers 1); else
    /// spec.detach(this, &spec) (the caller's spec itself). Raises what the
    /// manager and the routine raise.
    virtual void DetachAlias(const aliasSpec_struct& spec);
    /// 1 when the flag's bit is set; flags outside 0..3 answer 0.
    virtual unsigned char IsUndoableFlagSet(undoable_flag_t flag) const;
    virtual void SetUndoableFlag(undoable_flag_t flag);
    virtual void ClearUndoableFlag(undoable_flag_t flag);
    /// Detaches the object from whatever holds it; nothing here.
    virtual void Unplug() {}

    /// The whole packed word.
    uint32_t GetLastSaveWord() const { return lastSave; }

    /// AObject's allocation (zero-filled, from the memory layer), declared here
    /// beside the class's own operator delete. Raises "MEM_OUT_OF_MEMORY".
    static void* operator new(size_t size) { return AObject::operator new(size); }
    static void* operator new(size_t size, void* place) { return AObject::operator new(size, place); }
    static void operator delete(void*, void*) {}
    /// Releases the storage unless the manager took it over in the
    /// destructor (then only forgets the deferral). Asserts
    /// "DeferredObject == objStorage" for another block while one is deferred.
    static void operator delete(void* objStorage);
    static void operator delete(void* objStorage, size_t size);
    /// The object whose storage is deferred between its destructor and its
    /// operator delete; null otherwise. Raises nothing.
    static AUndoable* GetDeferredObject() { return DeferredObject; }

protected:
    AUndoable() = default;
    /// Tells the manager (ObjectDestructing); when it keeps the storage,
    /// asserts "DeferredObject == NULL" and defers the release. Raises what
    /// the manager raises, except while another error unwinds: then the
    /// manager's error goes to the raise log.
    ~AUndoable() noexcept(false) override;
    /// APortable's initialiser, then life id 0; the argument has no effect.
    void IUndoable(unsigned char unused);
    /// SaveUndoState for the start of a destructor: raises what it raises,
    /// except while another error unwinds, when the error goes to the raise
    /// log instead (a destructor must not raise then).
    void SaveUndoStateInDestructor();

    int32_t lifeID = 0;
    uint32_t lastSave = 0;

private:
    friend void ovcore::detail::KeepDyingUndoable(AUndoable* object);
    static AUndoable* DeferredObject;
};

OVCORE_API_END
