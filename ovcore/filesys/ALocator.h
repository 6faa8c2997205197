// Locators: the library's persistent, platform-neutral names of objects in
// the file system. ALocator is the root, AFileSystemLocator adds the
// operations shared by directories and files (ADirLocator.h, AFileLocator.h).
// Locators are undoable persistent objects, so a document that refers to a
// file keeps its locator in its object graph.
#pragma once

#include <cstdint>
#include <ctime>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/AUndoable.h"

OVCORE_API_BEGIN

class ADirLocator;

/// The kind of a locator (GetLocatorType).
enum Loc_t : int32_t {
    kFileLocatorType = 1,
    kDirLocatorType = 4,
};

class ALocator : public AUndoable {
public:
    OV_DECLARE_CLASS(ALocator, AUndoable)

    /// Null: locators have no interchange form.
    omf2OOBJ* ConvertToOMF2(omf2Domain* domain) override;

    // The bodies of the four below, reached only by an explicit call of the
    // base version, report "Class %s should have implemented this method!"
    // (fatal) and answer false, null or 0.

    /// Removes the object from the file system. Raises the disk errors.
    virtual void Delete() = 0;
    /// True when the object exists. Raises nothing.
    virtual unsigned char Exists() = 0;
    /// The name for display, cut to length - 1 characters; answers buffer.
    virtual char* GetPrintName(char* buffer, int32_t length) = 0;
    virtual Loc_t GetLocatorType() = 0;

protected:
    ALocator() = default;
    ALocator(const ALocator&) = default;
    ALocator& operator=(const ALocator&) = default;
    ~ALocator() noexcept(false) override {}
    /// AUndoable::IUndoable(true).
    void ILocator();
};

/// The operations of locators of directories and files; all pure here.
class AFileSystemLocator : public ALocator {
public:
    OV_DECLARE_CLASS(AFileSystemLocator, ALocator)

    /// Makes the object on disk. Raises the disk errors.
    virtual void Create(uint32_t flags) = 0;
    /// True when both name the same object. Raises nothing.
    virtual unsigned char IsEqual(ALocator* other) = 0;
    /// Seconds since 1970 of the last write; fills *out (local time) when not
    /// null. Raises the disk errors with the path.
    virtual int32_t GetModDate(struct tm* out) = 0;
    /// As GetModDate, for the creation time.
    virtual int32_t GetCreateDate(struct tm* out) = 0;
    /// The last component of the path, cut to length - 1; answers buffer.
    virtual char* GetName(char* buffer, int32_t length) const = 0;
    /// Moves the object into `destination`. Raises the disk errors.
    virtual void Move(ADirLocator* destination, unsigned char replace) = 0;
    /// Renames the object in its directory. Raises the disk errors.
    virtual void Rename(const char* newName, unsigned char replace) = 0;
    /// The full native path cut to length - 1 characters; answers buffer.
    virtual char* GetFullPath(char* buffer, int32_t length) const = 0;
    /// Sets or clears the read-only attribute. Raises the disk errors.
    virtual void SetFileLock(unsigned char locked) = 0;
    /// The read-only attribute (true for a missing object). Raises nothing.
    virtual unsigned char GetFileLock() = 0;
    /// Names `result` after the containing directory and answers it.
    virtual ADirLocator* GetParentDir(ADirLocator* result) = 0;
    /// Renames the locator only; nothing on disk changes.
    virtual void SetName(const char* name) = 0;
    virtual unsigned char FileExists() = 0;
    virtual unsigned char DirExists() = 0;

protected:
    AFileSystemLocator() = default;
    AFileSystemLocator(const AFileSystemLocator&) = default;
    AFileSystemLocator& operator=(const AFileSystemLocator&) = default;
    ~AFileSystemLocator() noexcept(false) override {}
};

OVCORE_API_END
