/*
 * Holds the conversions of a 16-bit volume id: raw copies to and from untyped memory, signed
 * decimal text and a signed difference. They share only the object's own field and take no lock.
 */
#include "ovcore/filesys/OSVolID.h"

#include <cstdio>
#include <cstring>

#include "ovcore/runtime/Fatal.h"

void OSVolID::Get(void* nativeID) const {
    if (!nativeID) {
        OV_ASSERT_FAILED("(nativeID)!=0");
        return;
    }
    // Copied as bytes, so the caller's two bytes need no particular alignment.
    std::memcpy(nativeID, &this->nativeID, sizeof this->nativeID);
}

void OSVolID::Set(void* nativeID) {
    if (!nativeID) {
        OV_ASSERT_FAILED("(nativeID)!=0");
        return;
    }
    std::memcpy(&this->nativeID, nativeID, sizeof this->nativeID);
}

char* OSVolID::GetAsString(char* buffer, int32_t length) const {
    if (!buffer || length <= 0) return buffer;
    std::snprintf(buffer, static_cast<size_t>(length), "%d", static_cast<int16_t>(nativeID));
    return buffer;
}

// An unknown id counts as -1 and sorts before the drive letters: 0xFFFF against 67 gives -68.
int32_t OSVolID::Compare(const OSVolID& a, const OSVolID& b) {
    // Computed in 32 bits: the difference of two 16-bit values keeps its sign.
    return int32_t{static_cast<int16_t>(a.nativeID)} - int32_t{static_cast<int16_t>(b.nativeID)};
}
