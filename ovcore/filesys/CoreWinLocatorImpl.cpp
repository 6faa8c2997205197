/*
 * Stores a locator's path in a stream behind the base part and class mark, reads it back in that
 * order, and compares locators by path.
 */
#include "ovcore/filesys/CoreWinLocatorImpl.h"

#include <cstring>

#include "ovcore/filesys/internal/LocatorRecord.h"

template <class Base>
void CoreWinLocatorImpl<Base>::Put(AStream* stream, AIODesc* descriptor) {
    ovcore::detail::CheckStoredPathLength(Path(), kMaxStoredPath);
    Base::Put(stream, descriptor);
    this->WriteClassMark(stream);
    ovcore::detail::WriteStoredPath(stream, Path());
}

template <class Base>
void CoreWinLocatorImpl<Base>::Get(AStream* stream, AIODesc* descriptor) {
    Base::Get(stream, descriptor);
    this->CheckClassMark(stream);
    char stored[kMaxStoredPath + 1];
    ovcore::detail::ReadStoredPath(stream, stored, kMaxStoredPath);
    // Set last, so a failed read above leaves the old path.
    SetPathRaw(stored);
}

template <class Base>
unsigned char CoreWinLocatorImpl<Base>::SamePath(ALocator* other, const char* className) const {
    // className must name a class derived from this instantiation, or the cast below is invalid.
    if (!other || !other->IsInstanceOf(className)) return 0;
    return std::strcmp(static_cast<CoreWinLocatorImpl*>(other)->Path(), Path()) == 0;
}

// The header's extern declarations link only through these.
template class CoreWinLocatorImpl<ADirLocator>;
template class CoreWinLocatorImpl<AFileLocator>;
