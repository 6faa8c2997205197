#include "ovcore/objsys/ASeqDomain.h"

#include <algorithm>
#include <cstdint>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/objsys/internal/SeqDirectory.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/ASectionStream.h"

namespace {

constexpr const char* kSeqMagic = "ASeqDomain";
constexpr int32_t kBackPtrSize = 4;
constexpr uint16_t kModeRead = 1;
constexpr uint16_t kModeWrite = 2;
constexpr uint16_t kModeNew = 4;

constexpr ovcore::detail::seqdir::Layout kLayout{2, kBackPtrSize, true, "ASEQDOMAIN_BAD_DIR"};

void Refuse(const char* code) { +XError(code, 0); }

// How deep a section of s lies: one level below s when s is a section itself.
int32_t DepthOfSectionIn(AStream* s) {
    const auto* section = dynamic_cast<const ASectionStream*>(s);
    return section ? section->GetDepth() + 1 : 1;
}

}  // namespace

// ---- construction -------------------------------------------------------------

ASeqDomain* ASeqDomain::New(AStream* s, unsigned char deleteDev, ADomain* defaultDomain) {
    // The default domain is ours from the call on: until the new domain holds
    // it, this owner disposes of it.
    ovcore::ScopeExit dropDefault([&] {
        if (defaultDomain) defaultDomain->Dispose();
    });
    return static_cast<ASeqDomain*>(MakeOnStream(
        s, deleteDev, []() -> ADomain* { return new ASeqDomain; },
        [&](ADomain& d) {
            auto& seq = static_cast<ASeqDomain&>(d);
            seq.defaultDomain = defaultDomain;
            dropDefault.Release();
            if (!defaultDomain)
                +XError("CORE_PTR_IS_NULL", "str className", "ASeqDomain", "str methodName", "New",
                        "str pointerName", "defaultDomain", 0);
            seq.ISeqDomain(s, deleteDev, 1, defaultDomain);
        }));
}

ADomain* ASeqDomain::DomainRegNew(AStream* s, unsigned char deleteDev) {
    return MakeOnStream(
        s, deleteDev, []() -> ADomain* { return new ASeqDomain; },
        [&](ADomain& d) { static_cast<ASeqDomain&>(d).ISeqDomain(s, deleteDev, 0, nullptr); });
}

void ASeqDomain::InitClass() { ADomain::Register(kDomainKey, DomainRegNew); }

void ASeqDomain::ISeqDomain(AStream* s, unsigned char deleteDev, unsigned char isNew, ADomain* defaultDom) {
    defaultDomain = defaultDom;
    if (s && !s->IsRandom()) Refuse("DOMAIN_RAND_STRM_REQUIRED");
    directory.clear();
    currentSection = 0;
    readLocks = 0;
    writeLocks = 0;
    IMultiDomain(s, deleteDev, isNew);
}

ASeqDomain::~ASeqDomain() noexcept(false) {
    // Sections still open outlive us: they must not call back, nor reach a
    // stream that may go with us.
    for (ASectionStream* section : openSections) section->Detach();
    openSections.clear();
    ADomain* dropped = defaultDomain;
    defaultDomain = nullptr;
    if (dropped) dropped->Dispose();
}

void ASeqDomain::InitDomainNew() {
    ovcore::detail::seqdir::WriteKindHeader(stream, kSeqMagic);
    OvCatchGuard(
        [&] {
            currentSection = 0;
            directory.assign(1, stream->GetPosition());
            CopyIn(nullptr);
            currentSection = 1;
        },
        [&] { directory.clear(); });
}

void ASeqDomain::InitDomainOld() {
    ovcore::detail::seqdir::ReadKindHeader(stream, kSeqMagic, "ASEQDOMAIN_BAD_MAGIC",
                                           "ASEQDOMAIN_VERSION_MISMATCH");
    OvCatchGuard(
        [&] {
            directory = ovcore::detail::seqdir::Read(stream, stream->GetPosition(), kLayout);
            currentSection = 0;
            ADomain* first = OpenSectionAsDomain(kModeRead);
            defaultDomain = first;
            // Closing its section stream releases the read lock and moves on.
            first->SetStream(nullptr, 0);
            currentSection = 1;
        },
        [&] {
            if (defaultDomain) defaultDomain->Dispose();
            defaultDomain = nullptr;
            directory.clear();
        });
}

void ASeqDomain::SetStream(AStream* s, unsigned char deleteDev) {
    if (s && !s->IsRandom()) Refuse("DOMAIN_RAND_STRM_REQUIRED");
    if (readLocks > 0 || writeLocks > 0) Refuse("ASEQDOMAIN_IN_USE");
    // A new stream starts with a copy (the first section): refused before
    // the old stream goes.
    if (s) RefuseWhileAnyCopies();
    ADomain::SetStream(s, deleteDev);
}

void ASeqDomain::RequireStream(const char* method) const {
    if (!stream)
        +XError("CORE_PTR_IS_NULL", "str className", "ASeqDomain", "str methodName", method,
                "str pointerName", "stream", 0);
}

// ---- sections -------------------------------------------------------------------

void ASeqDomain::CheckDepth(bool writing) const {
    const int32_t depth = DepthOfSectionIn(stream);
    if (depth <= kMaxDepth) return;
    if (!writing) Refuse("DOMAIN_BAD_STRM_DATA");
    +XError("CORE_INTEGER_TOO_BIG", "str intName", "depth", "long intVal", depth, "long maxIntVal", kMaxDepth,
            0);
}

ASectionStream* ASeqDomain::MakeSection(uint16_t mode, int32_t start, int32_t end) {
    // Room first, so that entering the section below cannot fail; grown by
    // doubling, as reserving one more at a time copies the list every time.
    if (openSections.size() == openSections.capacity())
        openSections.reserve(std::max<size_t>(8, 2 * openSections.size()));
    ASectionStream* section =
        ASectionStream::New(mode, StreamClosingCB, this, stream, start, end, currentSection);
    section->SetSwapBytes(GetHeaderSwap());  // one byte order throughout
    openSections.push_back(section);
    return section;
}

AStream* ASeqDomain::NewSection() {
    RequireStream("NewSection");
    if (readLocks > 0 || writeLocks > 0) Refuse("ASEQDOMAIN_IN_USE");
    CheckDepth(true);
    ++writeLocks;
    AStream* section = nullptr;
    OvCatchGuard(
        [&] {
            const int32_t start = FindSectionPos(currentSection);
            section = MakeSection(kModeNew, start, start);
        },
        [&] { --writeLocks; });
    return section;
}

AStream* ASeqDomain::OpenSection(uint16_t mode) {
    RequireStream("OpenSection");
    if (currentSection >= static_cast<int32_t>(directory.size()) - 1) Refuse("ASEQDOMAIN_EOF");
    const bool writing = (mode & kModeWrite) != 0;
    if (writeLocks > 0 || (writing && readLocks > 0)) Refuse("ASEQDOMAIN_IN_USE");
    CheckDepth(writing);
    int16_t& lock = writing ? writeLocks : readLocks;
    // The count is 16 bits wide: past its top it would read as no reader,
    // and a writer or a new stream would be let in under open readers.
    if (lock == INT16_MAX)
        +XError("CORE_INTEGER_TOO_BIG", "str intName", "readLocks", "long intVal", int32_t{INT16_MAX} + 1,
                "long maxIntVal", int32_t{INT16_MAX}, 0);
    ++lock;
    AStream* section = nullptr;
    OvCatchGuard(
        [&] {
            const int32_t start = FindSectionPos(currentSection);
            const int32_t end = FindSectionPos(currentSection + 1) - kBackPtrSize;
            section = MakeSection(mode, start, end);
        },
        [&] { --lock; });
    return section;
}

ADomain* ASeqDomain::OpenSectionAsDomain(uint16_t mode) {
    // OpenFromStream owns the section from the call on and closes it when it fails.
    return ADomain::OpenFromStream(OpenSection(mode), 1);
}

void ASeqDomain::StreamClosingCB(void* context, AStream* s, int32_t section) {
    static_cast<ASeqDomain*>(context)->StreamClosing(s, section);
}

void ASeqDomain::ForgetSection(AStream* s) {
    const auto open = std::find(openSections.begin(), openSections.end(), s);
    if (open != openSections.end()) openSections.erase(open);
}

void ASeqDomain::StreamClosing(AStream* s, int32_t section) {
    ForgetSection(s);
    if (readLocks > 0) {
        --readLocks;
        currentSection = section + 1;
        return;
    }
    OV_ASSERT(writeLocks);
    if (section != currentSection) OV_ASSERT_FAILED("streamSection == currentSection");
    if (currentSection > NumSections() + 1) OV_ASSERT_FAILED("currentSection <= numSects");
    ovcore::ScopeExit unlock([&] { --writeLocks; });
    if (abandonSection) {
        abandonSection = false;
        RestoreDirectory();
        return;
    }
    directory.resize(static_cast<size_t>(currentSection) + 1);
    const int32_t start = directory.back();
    OvCatchGuard(
        [&] {
            const int64_t backPtrPos = int64_t{start} + s->GetLength();
            if (backPtrPos > INT32_MAX - kBackPtrSize) Refuse("STRM_EOF");
            stream->SetSwapBytes(GetHeaderSwap());  // a host may have changed it since
            // The section's writer may have failed part way (a host's
            // section): a real move.
            ovcore::detail::seqdir::MoveTo(stream, static_cast<int32_t>(backPtrPos));
            stream->WriteLong("BackPtr", start);
            directory.push_back(stream->GetPosition());
            WriteDirectory();
        },
        [&] { RestoreDirectory(); });
    currentSection = section + 1;
}

void ASeqDomain::RestoreDirectory() {
    directory.resize(static_cast<size_t>(currentSection) + 1);
    // The stream may still hold bytes of the failed write, which a move
    // would write first: they are given up. A second try writes the
    // directory again when the first one's own write failed once. The
    // write's own error is the one that passes on.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (ovcore::detail::RunSuppressed([this] {
                stream->DiscardPending();
                ovcore::detail::seqdir::MoveTo(stream, directory.back());
                WriteDirectory();
            }))
            break;
}

void ASeqDomain::WriteDirectory() {
    stream->SetSwapBytes(GetHeaderSwap());
    ovcore::detail::seqdir::Write(stream, directory, true);
}

int32_t ASeqDomain::FindSectionPos(int32_t k) {
    if (k < 0 || k >= static_cast<int32_t>(directory.size())) {
        OV_ASSERT_FAILED("k < count");
        Refuse("ASEQDOMAIN_EOF");
    }
    return directory[static_cast<size_t>(k)];
}

void ASeqDomain::SetSection(int32_t n) {
    if (n < -1 || n > NumSections()) Refuse("ASEQDOMAIN_EOF");
    if (writeLocks > 0) Refuse("ASEQDOMAIN_IN_USE");
    currentSection = n + 1;
}

int32_t ASeqDomain::GetSection() { return currentSection - 1; }
int32_t ASeqDomain::NumSections() { return static_cast<int32_t>(directory.size()) - 2; }

// ---- graphs ------------------------------------------------------------------------

void ASeqDomain::CopyIn(APortable* root) {
    RunCopy([&] { WriteSection(root); });
}

void ASeqDomain::WriteSection(APortable* root) {
    AStream* section = nullptr;
    // The section closes however the copy ends; a failed copy is not entered.
    OvCleanupGuard(
        [&] {
            section = NewSection();
            // The default domain's copy is this copy's own part.
            RunNestedCopy(defaultDomain, [&] {
                defaultDomain->SetStream(section, 0);
                defaultDomain->CopyIn(root);
            });
        },
        [&](const XError* failure) {
            defaultDomain->SetStream(nullptr, 0);
            abandonSection = failure != nullptr;
            if (section) section->Dispose();
            abandonSection = false;
        },
        nullptr);
}

APortable* ASeqDomain::CopyOut() {
    APortable* root = nullptr;
    RunCopy([&] { root = ReadSection(); });
    return root;
}

APortable* ASeqDomain::ReadSection() {
    ADomain* domain = nullptr;
    APortable* root = nullptr;
    OvCleanupGuard(
        [&] {
            domain = OpenSectionAsDomain(kModeRead);
            RunNestedCopy(domain, [&] { root = domain->CopyOut(); });
        },
        [&] {
            if (domain) domain->Dispose();
        },
        nullptr);
    return root;
}

void ASeqDomain::Dump(PrintfRtn printf, int32_t indent) {
    ADomain::Dump(printf, indent);
    const int in = static_cast<int>(indent + 2);
    printf("%*sDefaultDomain: %s\n", in, "", defaultDomain ? defaultDomain->ClassName() : "NULL");
    printf("%*sReadLocks: %d, WriteLocks: %d\n", in, "", static_cast<int>(readLocks),
           static_cast<int>(writeLocks));
    printf("%*sSectionDirEntries: %ld\n", in, "", static_cast<long>(directory.size()));
    for (size_t k = 0; k < directory.size(); ++k)
        printf("%*sSectPos[%ld]: %ld\n", in, "", static_cast<long>(k), static_cast<long>(directory[k]));
}
