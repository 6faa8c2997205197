// The directory of the sequential kinds (internal/SeqDirectory.h).
#include "ovcore/objsys/internal/SeqDirectory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

namespace ovcore::detail::seqdir {
namespace {

constexpr int64_t kLongSize = 4;
constexpr char kVersion = 1;

struct Label {
    // Holds the longest label: "DirEntry[" (9), a 64-bit long (up to 20 characters), "]" and the
    // NUL make 31.
    char text[32];
    Label(bool indexed, size_t k) {
        if (indexed)
            std::snprintf(text, sizeof text, "DirEntry[%ld]", static_cast<long>(k));
        else
            std::snprintf(text, sizeof text, "DirEntry");
    }
};

}  // namespace

void WriteKindHeader(AStream* s, const char* magic) {
    s->WriteString("DomainMagic", magic);
    s->WriteChar("DomainVersion", kVersion);
}

void ReadKindHeader(AStream* s, const char* magic, const char* badMagicCode, const char* versionCode) {
    char text[80] = {};
    s->ReadString("DomainMagic", text, sizeof text);
    // Checked before the version is read, so a foreign stream raises badMagicCode, not
    // versionCode.
    if (std::strcmp(text, magic) != 0) +XError(badMagicCode, 0);
    const char version = s->ReadChar("DomainVersion");
    if (version != kVersion) +XError(versionCode, "char version", static_cast<int32_t>(version), 0);
}

std::vector<int32_t> Read(AStream* s, int32_t contentStart, const Layout& layout) {
    const auto bad = [&] {
        +XError(layout.badDirCode, 0);
        std::abort();  // not reached: a coded error always raises
    };
    const int64_t length = s->GetHeldLength();
    if (length - kLongSize < contentStart) bad();
    s->SetPosition(static_cast<int32_t>(length - kLongSize));
    const int32_t dirOffset = s->ReadLong("DirOffset");
    // The count and "DirOffset" itself must fit from here on: with length 100, the highest offset
    // accepted is 92.
    if (dirOffset < contentStart || dirOffset > length - 2 * kLongSize) bad();
    s->SetPosition(dirOffset);
    const int32_t count = s->ReadLong("DirEntries");
    // Bounds count by the bytes present before reserve uses it, in 64 bits so the product cannot
    // wrap: 3 entries need 12 + 8 = 20 bytes.
    if (count < layout.minEntries || int64_t{count} * kLongSize + 2 * kLongSize > length - dirOffset) bad();
    std::vector<int32_t> entries;
    entries.reserve(static_cast<size_t>(count));
    int64_t least = contentStart;
    for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
        // The temporary Label lives until the whole call ends, so its text stays valid throughout
        // ReadLong.
        const int32_t entry = s->ReadLong(Label(layout.indexedLabels, k).text);
        if (entry < least || entry > dirOffset) bad();
        entries.push_back(entry);
        // With minGap 4, an entry of 100 makes 104 the least next one; 64 bits keep the sum from
        // overflowing.
        least = int64_t{entry} + layout.minGap;
    }
    // Needs at least one entry, so minEntries must be 1 or more.
    if (entries.back() != dirOffset) bad();
    return entries;
}

void MoveTo(AStream* s, int32_t position) {
    s->SetPosition(0);
    s->SetPosition(position);
}

void Write(AStream* s, const std::vector<int32_t>& entries, bool indexedLabels) {
    s->WriteLong("DirEntries", static_cast<int32_t>(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k) s->WriteLong(Label(indexedLabels, k).text, entries[k]);
    // entries must not be empty, and its last value must be the position where "DirEntries" was
    // written, or Read rejects the directory.
    s->WriteLong("DirOffset", entries.back());
    // Cuts off any older, longer tail, because Read finds "DirOffset" in the last 4 bytes.
    s->SetLength(s->GetPosition());
}

}  // namespace ovcore::detail::seqdir
