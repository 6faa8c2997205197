/*
 * Maps folder ids to directory locators that the registry owns. The registry is made on first use,
 * since registering and both kinds of lookup pass through InitSpecialFolders, which seeds the
 * start-up folder by way of Register. Lookups hand out a copy or text, so the stored locators stay
 * the registry's until they are replaced or Dispose runs.
 */
#include "ovcore/filesys/SpecialFolders.h"

#include <cstring>
#include <span>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/filesys/internal/WholePath.h"
#include "ovcore/lists/CDictionary.h"
#include "ovcore/runtime/XError.h"

CDictionary* SpecialFolders::sSpecialFolders = nullptr;

namespace {

constexpr int32_t kApplicationFolder = 0x4150504C;  // 'APPL'
constexpr int32_t kBuckets = 1023;

// The dictionary's key: the id itself, as a word.
const void* KeyOf(int32_t id) {
    // Going through the unsigned type keeps a negative id from being sign-extended: on a 64-bit
    // host -1 becomes 0xFFFFFFFF.
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(static_cast<uint32_t>(id)));
}

void DisposeLocator(const void*, void* value) {
    // The others are still released.
    ovcore::detail::RunSuppressed([value] { static_cast<ADirLocator*>(value)->Dispose(); }, nullptr);
}

}  // namespace

void SpecialFolders::InitSpecialFolders() {
    if (sSpecialFolders) return;
    // Set before Register runs below, whose own call of InitSpecialFolders then returns at once
    // instead of recursing.
    sSpecialFolders = CDictionary::New(4, nullptr, nullptr, kBuckets);
    DirLocatorPtr application(ADirLocator::New());
    if (!application) return;
    GetStartupDirInfo(application.get());
    Register(kApplicationFolder, application.release(), true);
}

bool SpecialFolders::Register(int32_t id, ADirLocator* locator, bool create) {
    if (!locator) return false;
    DirLocatorPtr owned(locator);  // disposed of unless the registry takes it
    InitSpecialFolders();
    if (!sSpecialFolders) return false;
    auto* old = static_cast<ADirLocator*>(sSpecialFolders->Lookup(KeyOf(id)));
    if (old == locator) (void)owned.release();  // registered already: nothing to replace
    if (old && old != locator) {
        // Removed before it is disposed of, so the dictionary does not point at a dead locator
        // even if Dispose raises.
        sSpecialFolders->Remove(KeyOf(id));
        old->Dispose();
    }
    if (old != locator) {
        if (!sSpecialFolders->Add(KeyOf(id), 0, owned.get())) return false;
        (void)owned.release();  // the registry holds it now
    }
    if (create && !locator->Exists()) locator->Create(0);
    return true;
}

bool SpecialFolders::Register(int32_t parentId, int32_t newId, const char* name, bool create) {
    DirLocatorPtr parent(Get(parentId));
    if (!parent) return false;
    DirLocatorPtr dir(ADirLocator::New());
    if (!dir) return false;
    parent->GetDir(name, dir.get());
    // This is a private copy, so releasing it leaves the registered parent alone.
    parent.reset();
    return Register(newId, dir.release(), create);
}

ADirLocator* SpecialFolders::Get(int32_t id) {
    InitSpecialFolders();
    if (!sSpecialFolders) return nullptr;
    auto* found = static_cast<ADirLocator*>(sSpecialFolders->Lookup(KeyOf(id)));
    return found ? static_cast<ADirLocator*>(found->Copy()) : nullptr;
}

char* SpecialFolders::Get(int32_t id, char* buffer, int32_t length) {
    if (!buffer || length <= 0) return nullptr;
    buffer[0] = '\0';
    InitSpecialFolders();
    if (!sSpecialFolders) return nullptr;
    auto* found = static_cast<ADirLocator*>(sSpecialFolders->Lookup(KeyOf(id)));
    if (!found) return nullptr;
    // The path and "/" whole, or nothing: a cut path names another folder.
    if (length < 2 ||
        !ovcore::detail::FullPathWithin(*found, std::span(buffer, static_cast<size_t>(length - 1))))
        return nullptr;
    // The path was bounded by length - 1, which leaves room for the slash: with length 8, a path
    // of 6 characters passes, "/" lands at index 6 and the NUL at index 7.
    std::strcat(buffer, "/");
    return buffer;
}

void SpecialFolders::Dispose() {
    CDictionary* registry = sSpecialFolders;
    // Cleared first, so a call arriving during the release does not reach the dying registry.
    sSpecialFolders = nullptr;
    if (!registry) return;
    registry->DoForEach(&DisposeLocator);
    ovcore::detail::RunSuppressed([registry] { registry->Dispose(); }, nullptr);
}
