#include "ovcore/objsys/ASeqObjDoc.h"

#include "ovcore/base/ScopeExit.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/internal/SeqDirectory.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/ASectionStream.h"
#include "ovcore/stream/AStream.h"

namespace {

constexpr const char* kSeqObjDocMagic = "ASeqObjDoc";
constexpr ovcore::detail::seqdir::Layout kSeqObjDocLayout{1, 0, false, "ASEQOBJDOC_BAD_DIR"};

}  // namespace

ASeqObjDoc* ASeqObjDoc::New(AStream* s, unsigned char deleteDev) {
    return static_cast<ASeqObjDoc*>(MakeOnStream(
        s, deleteDev, []() -> ADomain* { return new ASeqObjDoc; },
        [&](ADomain& d) { static_cast<ASeqObjDoc&>(d).ISeqObjDoc(s, deleteDev, 1); }));
}

ADomain* ASeqObjDoc::DomainRegNew(AStream* s, unsigned char deleteDev) {
    return MakeOnStream(
        s, deleteDev, []() -> ADomain* { return new ASeqObjDoc; },
        [&](ADomain& d) { static_cast<ASeqObjDoc&>(d).ISeqObjDoc(s, deleteDev, 0); });
}

void ASeqObjDoc::InitClass() { ADomain::Register(kSeqDomainKey, DomainRegNew); }

void ASeqObjDoc::ISeqObjDoc(AStream* s, unsigned char deleteDev, unsigned char isNew) {
    if (s && !s->IsRandom()) +XError("DOMAIN_RAND_STRM_REQUIRED", 0);
    directory.clear();
    currentSection = 0;
    IObjDoc(s, deleteDev, isNew, 0);
}

void ASeqObjDoc::InitDomainNew() {
    ovcore::detail::seqdir::WriteKindHeader(stream, kSeqObjDocMagic);
    OvCatchGuard(
        [&] {
            currentSection = 0;
            directory.assign(1, stream->GetPosition());
            WriteDirectory();
        },
        [&] { directory.clear(); });
}

void ASeqObjDoc::InitDomainOld() {
    ovcore::detail::seqdir::ReadKindHeader(stream, kSeqObjDocMagic, "ASEQOBJDOC_BAD_MAGIC",
                                           "ASEQOBJDOC_VERSION_MISMATCH");
    directory = ovcore::detail::seqdir::Read(stream, stream->GetPosition(), kSeqObjDocLayout);
    currentSection = 0;
}

int32_t ASeqObjDoc::GetContentStartPos() {
    if (reading) return 0;  // the section is the whole stream then
    if (currentSection < 0 || currentSection >= static_cast<int32_t>(directory.size()))
        return ADomain::GetContentStartPos();
    return directory[static_cast<size_t>(currentSection)];
}

void ASeqObjDoc::SetupStreamPos() { stream->SetPosition(GetContentStartPos()); }

void ASeqObjDoc::WriteDirectory() {
    // The object document's writer leaves the stream in its records' order.
    stream->SetSwapBytes(GetHeaderSwap());
    ovcore::detail::seqdir::Write(stream, directory, false);
}

void ASeqObjDoc::RestoreDirectory() {
    directory.resize(static_cast<size_t>(currentSection) + 1);
    // The stream may still hold bytes of the failed write, which a move
    // would write first: they are given up. A second try writes the
    // directory again when the first one's own write failed once. The
    // write's own error is the one that passes on.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (ovcore::detail::RunSuppressed([this] {
                stream->DiscardPending();
                ovcore::detail::seqdir::MoveTo(stream, GetContentStartPos());
                WriteDirectory();
            }))
            break;
}

void ASeqObjDoc::CopyIn(APortable* root) {
    RunCopy([&] { WriteSection(root); });
}

void ASeqObjDoc::WriteSection(APortable* root) {
    RequireStream("CopyIn");
    if (currentSection >= static_cast<int32_t>(directory.size())) {
        OV_ASSERT_FAILED("currentSection < cnt");
        +XError("ASEQOBJDOC_EOF", 0);
    }
    // The directory on disk is overwritten by the new content when it is an
    // append: on failure it is written again, so no earlier section is lost.
    OvCatchGuard(
        [&] {
            WriteGraph(root);
            directory.resize(static_cast<size_t>(currentSection) + 1);
            directory.push_back(stream->GetPosition());
            WriteDirectory();
        },
        [&] { RestoreDirectory(); });
    ++currentSection;
}

APortable* ASeqObjDoc::CopyOut() {
    APortable* root = nullptr;
    RunCopy([&] { root = ReadSection(); });
    return root;
}

APortable* ASeqObjDoc::ReadSection() {
    RequireStream("CopyOut");
    const auto count = static_cast<int32_t>(directory.size());
    if (currentSection >= count) {
        OV_ASSERT_FAILED("currentSection < cnt");
        +XError("ASEQOBJDOC_EOF", 0);
    }
    if (currentSection + 1 >= count) +XError("ASEQOBJDOC_EOF", 0);
    // The object document's reader sees the section alone, so that none of
    // its reads leaves it.
    const auto k = static_cast<size_t>(currentSection);
    ovcore::ObjectOwner<ASectionStream> section(
        ASectionStream::New(1, nullptr, nullptr, stream, directory[k], directory[k + 1], currentSection));
    AStream* const whole = stream;
    stream = section.Get();
    reading = true;
    const ovcore::ScopeExit restore([&] {
        stream = whole;
        reading = false;
    });
    APortable* root = ReadGraph();
    ++currentSection;
    return root;
}

void ASeqObjDoc::SetSection(int32_t n) {
    RefuseWhileCopying();
    if (n < 0 || n >= static_cast<int32_t>(directory.size())) +XError("ASEQOBJDOC_EOF", 0);
    currentSection = n;
}

int32_t ASeqObjDoc::GetSection() { return currentSection; }
int32_t ASeqObjDoc::NumSections() { return static_cast<int32_t>(directory.size()) - 1; }

AStream* ASeqObjDoc::OpenSection(uint16_t) {
    (void)OV_FATAL("Not yet implemented");
    return nullptr;
}

ADomain* ASeqObjDoc::OpenSectionAsDomain(uint16_t mode) {
    AStream* section = OpenSection(mode);
    return section ? ADomain::OpenFromStream(section, 1) : nullptr;
}
