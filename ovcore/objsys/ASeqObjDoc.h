// ASeqObjDoc: a series of object-document contents in one random-access
// stream (domain key 'SOBJ'), each a section, with a directory of the
// sections' starts at the end. Layout, Longs in the stream's byte order,
// offsets absolute:
//   domain header: String "Domain", Char4 'SOBJ' (ADomain.h)
//   String "DomainMagic" = "ASeqObjDoc", Char "DomainVersion" = 1
//   each section k from 0: an object document's content as AObjDoc writes
//     it after its domain header (document header and records), file type 0
//   Long "DirEntries" N (sections + 1), N Longs "DirEntry" (entry k < N-1
//   the start of section k, entry N-1 the offset of "DirEntries"), Long
//   "DirOffset" = entry N-1; the stream ends here.
// A new document holds the header and a directory of one entry. Unlike
// ASeqDomain there are no back pointers and no section streams.
//
// A reader checks the directory before it uses it: "DirOffset" and N within
// the stream, N >= 1, entries rising from the content start up to
// "DirOffset", the last equal to it. It reads section k through a section
// stream of [entry k, entry k+1): nothing is read outside the section.
//
// The kind's header and the directory follow the domain header's byte
// order, whatever order the object document's records use.
//
// Not registered by ObjectSystemClassInit: a host that reads such documents
// calls InitClass.
//
// Error codes:
//   "DOMAIN_RAND_STRM_REQUIRED" (none)  stream not random-access
//   "ASEQOBJDOC_BAD_MAGIC" (none), "ASEQOBJDOC_VERSION_MISMATCH" ("char
//       version"), "ASEQOBJDOC_BAD_DIR" (none): not a sequential object
//       document of version 1, or a directory that does not hold
//   "ASEQOBJDOC_EOF" (none)  SetSection outside 0 .. NumSections(); CopyOut
//       after the last section
//   fatal "Not yet implemented": OpenSection, OpenSectionAsDomain
//   "DOMAIN_IN_USE" (none)  CopyIn, CopyOut, SetSection or SetStream called
//       back during a copy of the same document; CopyIn and CopyOut while
//       any other copy runs on any thread (ADomain::RunCopy)
// AObjDoc's errors pass through with their own levels.
#pragma once

#include <cstdint>
#include <vector>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/AObjDoc.h"

OVCORE_API_BEGIN

class ASeqObjDoc : public AObjDoc {
public:
    static constexpr int32_t kSeqDomainKey = 0x534F424A;  // 'SOBJ'

    /// A new document on stream: both headers and a one-entry directory.
    /// Raises "DOMAIN_RAND_STRM_REQUIRED", memory and stream errors. With
    /// deleteDev the stream is handed over: on every failure it has been
    /// disposed of when this raises.
    static ASeqObjDoc* New(AStream* stream, unsigned char deleteDev);
    /// The factory registered for 'SOBJ': reads the kind's header and the
    /// directory. Raises "DOMAIN_RAND_STRM_REQUIRED",
    /// "ASEQOBJDOC_BAD_MAGIC", "ASEQOBJDOC_VERSION_MISMATCH",
    /// "ASEQOBJDOC_BAD_DIR", stream errors. Writes nothing.
    static ADomain* DomainRegNew(AStream* stream, unsigned char deleteDev);
    /// Register('SOBJ', DomainRegNew). Raises "DOMAIN_DUPLICATE_KEY".
    static void InitClass();

    ASeqObjDoc(const ASeqObjDoc&) = default;
    ASeqObjDoc& operator=(const ASeqObjDoc&) = default;

    OV_DECLARE_CLASS(ASeqObjDoc, AObjDoc)

    /// Writes root's graph as section GetSection() (AObjDoc's writer at its
    /// start), drops the sections after it, enters the next start and writes
    /// the directory behind it; GetSection() moves on. Asserts
    /// "currentSection < cnt". On failure, the directory of sections
    /// 0 .. GetSection()-1 is written again at the section's start (the
    /// previous stream, byte for byte, when the write was an append), the
    /// current section stays, and the error passes on.
    void CopyIn(APortable* root) override;
    /// Reads section GetSection() with AObjDoc's reader, which sees only
    /// the section's bytes, and moves on. Asserts "currentSection < cnt";
    /// raises "ASEQOBJDOC_EOF" after the last section, AObjDoc's reader
    /// errors ("SECTSTRM_EOF" under them for a read past the section).
    /// Writes nothing.
    APortable* CopyOut() override;

    /// Moves the stream to the current section's start.
    virtual void SetupStreamPos();
    /// seqdir layout at the stream's position, in the domain header's byte
    /// order; the stream ends behind it.
    virtual void WriteDirectory();
    /// Raises "ASEQOBJDOC_EOF" outside 0 .. NumSections(), "DOMAIN_IN_USE"
    /// during a copy.
    virtual void SetSection(int32_t n);
    virtual int32_t GetSection();
    /// Directory entries - 1.
    virtual int32_t NumSections();
    /// Fatal "Not yet implemented"; null.
    virtual AStream* OpenSection(uint16_t mode);
    /// The domain of OpenSection's stream; null when it answers null.
    virtual ADomain* OpenSectionAsDomain(uint16_t mode);

protected:
    ASeqObjDoc() = default;
    int32_t GetDomainKey() override { return kSeqDomainKey; }
    /// The current section's start: where AObjDoc's writer begins (0 while
    /// the reader reads the section through its own stream).
    int32_t GetContentStartPos() override;
    /// String "DomainMagic" = "ASeqObjDoc", Char "DomainVersion" = 1, then
    /// a directory of one entry (its own offset).
    void InitDomainNew() override;
    /// Reads and checks the kind's header and the directory.
    void InitDomainOld() override;
    void ISeqObjDoc(AStream* stream, unsigned char deleteDev, unsigned char isNew);

    std::vector<int32_t> directory;
    int32_t currentSection = 0;

private:
    // CopyIn and CopyOut inside their copy bracket.
    void WriteSection(APortable* root);
    APortable* ReadSection();
    // After a failed CopyIn: the directory of entries 0 .. current written at
    // the current section's start; its own failure is logged.
    void RestoreDirectory();
    // True while CopyOut reads a section through a stream of its own.
    bool reading = false;
};

OVCORE_API_END
