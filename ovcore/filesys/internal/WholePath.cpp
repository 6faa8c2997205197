#include "ovcore/filesys/internal/WholePath.h"

#include <cstring>

#include "ovcore/filesys/ALocator.h"
#include "ovcore/filesys/AWinFileSystemObject.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/platform/LastError.h"

namespace ovcore::detail {
namespace {

// One byte more than the longest path a locator holds: a longer one still
// shows as too long for any buffer of ours.
using Whole = char[AWinFileSystemObject::kMaxPath + 2];

bool Fits(const AFileSystemLocator& locator, std::span<char> out, Whole& whole) {
    locator.GetFullPath(whole, sizeof whole);
    const size_t length = std::strlen(whole);
    if (length < out.size()) {
        std::memcpy(out.data(), whole, length + 1);
        return true;
    }
    if (!out.empty()) out[0] = '\0';
    return false;
}

}  // namespace

bool FullPathWithin(const AFileSystemLocator& locator, std::span<char> out) {
    Whole whole;
    return Fits(locator, out, whole);
}

void WholeFullPath(const AFileSystemLocator& locator, std::span<char> out) {
    Whole whole;
    if (!Fits(locator, out, whole)) xraiseWinFileError(ovcore::platform::kErrorInvalidName, whole);
}

}  // namespace ovcore::detail
