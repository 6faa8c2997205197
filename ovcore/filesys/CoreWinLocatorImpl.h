// What the two built-in Windows locators share: the overrides that lead to
// the Windows file-system object (their second base) and the "Pathname"
// stream record. CoreWinLocatorImpl<ADirLocator> is the base of
// CoreWinDirLocator, CoreWinLocatorImpl<AFileLocator> of CoreWinFileLocator;
// both are instantiated in the library, no other.
//
// Stream record (after Base's part): the class mark of the final class, then
// "Pathname": the path in canonical form, at most kMaxStoredPath characters.
#pragma once

#include <cstdint>
#include <ctime>

#include "ovcore/base/Export.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/AWinFileSystemObject.h"

OVCORE_API_BEGIN

template <class Base>
class CoreWinLocatorImpl : public Base, protected AWinFileSystemObject {
public:
    /// The longest path the stream record holds (canonical form).
    static constexpr int32_t kMaxStoredPath = 521;

    /// Base's part, the class mark, then "Pathname". Raises
    /// "DISK_INVALID_FILENAME_SYNTAX" with the path, before writing anything,
    /// when the path passes 521 characters (the reader could not take it
    /// back); the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Mirrors Put. Raises "STRM_BUF_SMALL" for a stored path of 522
    /// characters or more, the class-mark errors and the stream's errors.
    void Get(AStream* stream, AIODesc* descriptor) override;

    // As the Windows file-system object (AWinFileSystemObject.h says what
    // each raises and writes).
    unsigned char Exists() override { return AWinFileSystemObject::Exists(); }
    unsigned char FileExists() override { return AWinFileSystemObject::FileExists(); }
    unsigned char DirExists() override { return AWinFileSystemObject::DirExists(); }
    char* GetPrintName(char* b, int32_t n) override { return AWinFileSystemObject::GetPrintName(b, n); }
    int32_t GetModDate(struct tm* out) override { return AWinFileSystemObject::GetModDate(out); }
    int32_t GetCreateDate(struct tm* out) override { return AWinFileSystemObject::GetCreateDate(out); }
    char* GetName(char* b, int32_t n) const override { return AWinFileSystemObject::GetName(b, n); }
    void Move(ADirLocator* to, unsigned char replace) override { AWinFileSystemObject::Move(to, replace); }
    void Rename(const char* name, unsigned char replace) override {
        AWinFileSystemObject::Rename(name, replace);
    }
    char* GetFullPath(char* b, int32_t n) const override { return AWinFileSystemObject::GetFullPath(b, n); }
    char* GetFullPathCanonical(char* b, int32_t n) override {
        return AWinFileSystemObject::GetFullPathCanonical(b, n);
    }
    void SetFileLock(unsigned char locked) override { AWinFileSystemObject::SetFileLock(locked); }
    unsigned char GetFileLock() override { return AWinFileSystemObject::GetFileLock(); }
    ADirLocator* GetParentDir(ADirLocator* result) override {
        return AWinFileSystemObject::GetParentDir(result);
    }
    void SetUniversalPath() override { AWinFileSystemObject::SetUniversalPath(); }
    void SetName(const char* name) override { AWinFileSystemObject::SetName(name); }
    OSVolID GetOSVolID() override { return AWinFileSystemObject::GetOSVolID(); }

    using AWinFileSystemObject::GetPath;

protected:
    CoreWinLocatorImpl() = default;
    CoreWinLocatorImpl(const CoreWinLocatorImpl&) = default;
    CoreWinLocatorImpl& operator=(const CoreWinLocatorImpl&) = default;
    ~CoreWinLocatorImpl() noexcept(false) override = default;

    /// True when other is an instance of className with the same path (bytes).
    unsigned char SamePath(ALocator* other, const char* className) const;
};

extern template class CoreWinLocatorImpl<ADirLocator>;
extern template class CoreWinLocatorImpl<AFileLocator>;

OVCORE_API_END
