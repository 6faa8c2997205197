// AUndoable: the base of every persistent object whose changes can be
// undone. It adds a life id, by which the undo machinery names the object
// across its destruction and re-creation, and one packed word: bits 0-26 the
// generation at which the object's state was last saved for undo, bit 27
// reserved, bits 28-31 the four undoable flags (flag 0, bit 31: undo on).
// While no undo manager is installed, an undoable object behaves as a plain
// persistent object: the manager's notifications are left out here.
#pragma once

#include "ovcore/base/Export.h"

#include <cstdint>

#include "ovcore/objsys/APortable.h"

OVCORE_API_BEGIN

/// Index of an undoable flag: 0 bit 31 (undo enabled), 1 bit 30 (new
/// object), 2 bit 29, 3 bit 28.
using undoable_flag_t = int32_t;

class AUndoable : public APortable {
public:
    static constexpr uint32_t kClassID = 0x554E444F;  // 'UNDO'
    static constexpr uint32_t kGenerationMask = 0x07FFFFFF;

    /// PClassAdd('UNDO', "AUndoable", RegNew). Raises "PCREG_DUPLICATE_CLASSID".
    static void PCRegister();
    /// A constructed, uninitialised AUndoable. Raises "MEM_OUT_OF_MEMORY".
    static APortable* RegNew();

    AUndoable(const AUndoable&) = default;
    AUndoable& operator=(const AUndoable&) = default;

    /// Unplug, then AObject::Dispose.
    void Dispose() override;
    /// A byte copy with life id 0 and a lastSave word of 0 (undo off).
    AObject* Copy() override;
    OV_DECLARE_CLASS(AUndoable, APortable)

    uint32_t GetClassID() const override { return kClassID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }

    /// APortable::Put, then, under an undo descriptor (kind 2) only,
    /// WriteLong("lastSave", word). No class mark: a store image gets nothing.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Mirrors Put; for any kind but 2 clears the word and the life id.
    /// Raises the stream's errors.
    void Get(AStream* stream, AIODesc* descriptor) override;

    /// Before each change; nothing while no manager is installed.
    virtual void SaveUndoState();
    /// Switches undo on or off; nothing while no manager is installed.
    virtual void SetUndoability(unsigned char enable, unsigned char isNew);
    virtual unsigned char IsUndoEnabled() const { return (lastSave >> 31) & 1; }
    virtual int32_t GetLifeID() const { return lifeID; }
    virtual void SetLifeID(int32_t id) { lifeID = id; }
    /// Bits 0-26 of the lastSave word.
    virtual int32_t GetLastSave() const { return static_cast<int32_t>(lastSave & kGenerationMask); }
    /// Replaces bits 0-26 by the low 27 bits of generation; bits 27-31 stay.
    virtual void SetLastSave(int32_t generation);
    /// Calls spec.attach(this, &spec): the routine gets the caller's spec
    /// itself. Raises what the routine raises; writes nothing.
    virtual void AttachAlias(const aliasSpec_struct& spec);
    /// Nothing for tag 0, else spec.detach(this, &spec) (the caller's spec
    /// itself). Raises what the routine raises; writes nothing.
    virtual void DetachAlias(const aliasSpec_struct& spec);
    /// 1 when the flag's bit is set; flags outside 0..3 answer 0.
    virtual unsigned char IsUndoableFlagSet(undoable_flag_t flag) const;
    virtual void SetUndoableFlag(undoable_flag_t flag);
    virtual void ClearUndoableFlag(undoable_flag_t flag);
    /// Detaches the object from whatever holds it; nothing here.
    virtual void Unplug() {}

    /// The whole packed word.
    uint32_t GetLastSaveWord() const { return lastSave; }

protected:
    AUndoable() = default;
    ~AUndoable() noexcept(false) override {}
    /// APortable's initialiser, then life id 0; the argument has no effect.
    void IUndoable(unsigned char unused);

    int32_t lifeID = 0;
    uint32_t lastSave = 0;
};

OVCORE_API_END
