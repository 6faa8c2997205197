// AUndoMgr: the interface of the process-wide undo manager. Undoable objects
// tell the installed manager of every change, creation, destruction and
// alias operation; the host drives the history (save points, undo, redo).
// While no manager is installed, undoable objects behave as plain persistent
// objects. The base class does nothing (answers 0 or null), except AddRef,
// which disposes of the object it is given.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class AUndoable;
struct aliasSpec_struct;

/// Which side of the history a query addresses: 0 the undo side (past
/// levels), 1 the redo side (future levels; any non-zero value).
using UndoRedo_t = int32_t;
inline constexpr UndoRedo_t kUndoSide = 0;
inline constexpr UndoRedo_t kRedoSide = 1;

class AUndoMgr : public AObject {
public:
    AUndoMgr() = default;
    AUndoMgr(const AUndoMgr&) = default;
    AUndoMgr& operator=(const AUndoMgr&) = default;

    OV_DECLARE_CLASS(AUndoMgr, AObject)

    /// Installs the process-wide manager (null uninstalls); the previous one
    /// is not disposed of and no ownership is taken. Raises nothing.
    static void SetUndoMgr(AUndoMgr* manager);
    /// The installed manager, or null. Raises nothing.
    static AUndoMgr* GetUndoMgr();

    // Notifications from undoable objects. Each raises what the manager's
    // recording raises; the base raises nothing and writes nothing.
    virtual void ObjectDisable(AUndoable* object);
    virtual void ObjectEnable(AUndoable* object, unsigned char isNew);
    virtual void ObjectCreating(AUndoable* object);
    virtual void ObjectChanging(AUndoable* object);
    /// Told before an alias is attached; base 0.
    virtual unsigned char ObjectAssociating(AUndoable* object, const aliasSpec_struct& spec);
    /// 1 when the manager took the detach over; base 0.
    virtual unsigned char ObjectDisassociating(AUndoable* object, const aliasSpec_struct& spec);
    /// 1 when the manager keeps the object's storage; base 0.
    virtual unsigned char ObjectDestructing(AUndoable* object);
    /// Takes an object into the current level's keeping; the base disposes
    /// of it at once. Raises what its Dispose raises.
    virtual void AddRef(AObject* object);

    // The host's history operations; the base does nothing.
    virtual unsigned char IsThereACurrentLayer();
    virtual void SavePoint(char* name);
    virtual void MergeSavePoint();
    virtual void Undo();
    virtual void Redo();
    virtual void UndoToTime(int32_t time);
    virtual void RedoToTime(int32_t time);
    /// Copies the name of the level Undo would undo; base null.
    virtual char* GetUndoNameCopy(char* buffer);
    /// Copies the name of the level Redo would redo; base null.
    virtual char* GetRedoNameCopy(char* buffer);
    virtual int32_t NumLevels(UndoRedo_t which);
    /// Name and time of one level (index 0 the newest); base 0.
    virtual unsigned char GetLevelInfo(UndoRedo_t which, int32_t index, char* name, int32_t nameSize,
                                       int32_t* time);
    virtual int32_t GetGenerationNum();
    virtual void Clear();
    virtual void ClearPast();
    virtual void ClearFuture();
    virtual void Abort();
    /// Frees old levels to give memory back; answers the bytes freed (base 0).
    virtual int32_t WringMemory(int32_t bytes, unsigned char doIt);

protected:
    ~AUndoMgr() noexcept(false) override {}
};

/// The undo system's registration entry: registers nothing. Raises nothing.
void UndoSystemClassInit();

OVCORE_API_END
