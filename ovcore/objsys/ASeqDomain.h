// ASeqDomain: numbered sections in one random-access stream, one after the
// other, each normally a whole domain of its own (written by the default
// domain), with a directory of their starts at the end (domain key 'SEQD').
// Layout, all Longs in the domain stream's byte order, offsets absolute:
//   domain header: String "Domain", Char4 'SEQD' (ADomain.h)
//   String "DomainMagic" = "ASeqDomain", Char "DomainVersion" = 1
//   for each section k from 0: its bytes, then Long "BackPtr" = its start
//   Long "DirEntries" N (sections + 1)
//   N Longs "DirEntry[k]": entry k < N-1 the start of section k, entry N-1
//     the offset of "DirEntries"
//   Long "DirOffset" = entry N-1; the stream ends here.
// Section k is [entry k, entry k+1 - 4). Section 0 holds the default domain
// as it was when the sequential domain was made; the numbers SetSection,
// GetSection and NumSections take start at the section after it.
//
// A reader checks the directory before it uses it: "DirOffset" and N within
// the stream, N >= 2, entries rising by at least the 4 bytes of a back
// pointer, from the content start up to "DirOffset", the last equal to it.
//
// One byte order throughout: the kind's header, back pointers and directory
// follow the domain header, and every section stream starts in that order,
// so the domain a section holds is written in it too.
//
// Sequential domains nest (a section holding a sequential domain holding
// sections, and so on) at most kMaxDepth deep: each level puts one more
// section stream between a reader and the file. A section one deeper is
// refused before anything is read or written there.
//
// Disposing of the domain while section streams of it are open detaches
// them (ASectionStream::Detach): they refuse every transfer from then on and
// close without calling back; the stream holds whatever they wrote.
//
// A failed write (see StreamClosing) leaves sections 0 .. current-1 and a
// directory of them; when the write was an append that is the previous
// stream, byte for byte.
//
// Error codes:
//   "DOMAIN_RAND_STRM_REQUIRED" (none)  stream not random-access
//   "ASEQDOMAIN_IN_USE"   (none)  a section stream open against the lock
//       rules: one writer and no reader, or any number of readers
//   "ASEQDOMAIN_EOF"      (none)  OpenSection (CopyOut) after the last
//       section; SetSection outside -1 .. NumSections()
//   "CORE_INTEGER_TOO_BIG" ("str intName" "readLocks", "long intVal", "long
//       maxIntVal") OpenSection of a reader while 32767 are open
//   "DOMAIN_IN_USE"       (none)  CopyIn or CopyOut called back (from an
//       object's Put or Get, the waiting routine) during a copy of the same
//       domain, or while any other copy runs on any thread (New and
//       SetStream too, which write the first section); nothing is written or
//       read (ADomain::RunCopy)
//   "ASEQDOMAIN_BAD_MAGIC" (none), "ASEQDOMAIN_VERSION_MISMATCH" ("char
//       version"), "ASEQDOMAIN_BAD_DIR" (none): not a sequential domain of
//       version 1, or a directory that does not hold
//   "CORE_PTR_IS_NULL" ("str className", "str methodName", "str
//       pointerName"): New without a default domain; a section asked of a
//       domain without a stream
//   "DOMAIN_BAD_STRM_DATA" (none)  a section opened for reading deeper than
//       kMaxDepth
//   "CORE_INTEGER_TOO_BIG" ("str intName" "depth", "long intVal", "long
//       maxIntVal")  a section opened for writing deeper than kMaxDepth
#pragma once

#include <cstdint>
#include <vector>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/AMultiDomain.h"

OVCORE_API_BEGIN

class ASectionStream;

class ASeqDomain : public AMultiDomain {
public:
    static constexpr int32_t kDomainKey = 0x53455144;  // 'SEQD'
    /// The deepest section read or written: a section of a stream that is no
    /// section stream is depth 1, a section of that section depth 2.
    static constexpr int32_t kMaxDepth = 32;

    /// A new sequential domain on stream, writing its sections with
    /// defaultDomain (owned from now on, also when this fails): writes the
    /// headers, section 0 (the default domain with no root), its back
    /// pointer and a directory of 2 entries. Raises
    /// "DOMAIN_RAND_STRM_REQUIRED", "CORE_PTR_IS_NULL", memory, stream and
    /// the default domain's errors. With deleteDev the stream is handed over:
    /// on every failure it has been disposed of when this raises.
    static ASeqDomain* New(AStream* stream, unsigned char deleteDev, ADomain* defaultDomain);
    /// The factory registered for 'SEQD': reads the kind's header and the
    /// directory, and opens section 0 as the default domain. Raises
    /// "DOMAIN_RAND_STRM_REQUIRED", "ASEQDOMAIN_BAD_MAGIC",
    /// "ASEQDOMAIN_VERSION_MISMATCH", "ASEQDOMAIN_BAD_DIR", the section's
    /// domain's errors. Writes nothing.
    static ADomain* DomainRegNew(AStream* stream, unsigned char deleteDev);
    /// Register('SEQD', DomainRegNew). Raises "DOMAIN_DUPLICATE_KEY".
    static void InitClass();
    /// The closing routine of every section stream: StreamClosing on the
    /// domain given as context.
    static void StreamClosingCB(void* context, AStream* stream, int32_t section);

    ASeqDomain(const ASeqDomain&) = delete;
    ASeqDomain& operator=(const ASeqDomain&) = delete;

    OV_DECLARE_CLASS(ASeqDomain, AMultiDomain)

    /// ADomain::Dump, then at indent + 2: "DefaultDomain: %s", "ReadLocks:
    /// %d, WriteLocks: %d", "SectionDirEntries: %ld", "SectPos[%ld]: %ld".
    void Dump(PrintfRtn printf, int32_t indent) override;
    /// Raises "DOMAIN_RAND_STRM_REQUIRED", "ASEQDOMAIN_IN_USE", and
    /// "DOMAIN_IN_USE" for a stream while a copy runs that this one would
    /// disturb (nothing changed); otherwise starts a new sequential domain on
    /// stream as New does, keeping the default domain. A null stream only
    /// detaches.
    void SetStream(AStream* stream, unsigned char deleteDev) override;
    /// Writes root's graph with the default domain as a new section at the
    /// current one, dropping those after it. When the copy fails the section
    /// is closed without being entered: the directory of sections
    /// 0 .. current-1 is written again at its start (the previous stream,
    /// byte for byte, when it was an append) and the current section stays.
    /// Raises the section's, the stream's and the default domain's errors.
    void CopyIn(APortable* root) override;
    /// Reads the current section as a domain and answers its root; the
    /// current section moves on. Raises "ASEQDOMAIN_EOF", "ASEQDOMAIN_IN_USE",
    /// the section domain's errors. Writes nothing.
    APortable* CopyOut() override;
    /// An empty section stream at the current section's start, in the
    /// domain's byte order; writing it replaces the current section and,
    /// once closed, every one after it. Raises "ASEQDOMAIN_IN_USE",
    /// "CORE_INTEGER_TOO_BIG" past kMaxDepth, memory errors.
    AStream* NewSection() override;
    /// The current section as a stream (without its back pointer), in the
    /// domain's byte order; mode bit 2 opens for writing, else for reading.
    /// Raises "ASEQDOMAIN_EOF", "ASEQDOMAIN_IN_USE", past kMaxDepth
    /// "CORE_INTEGER_TOO_BIG" (writing) or "DOMAIN_BAD_STRM_DATA" (reading),
    /// memory errors (the lock given back).
    AStream* OpenSection(uint16_t mode) override;
    /// OpenSection, then ADomain::OpenFromStream owning it. Raises as both;
    /// the section is closed on failure.
    ADomain* OpenSectionAsDomain(uint16_t mode) override;
    /// A section stream closes. A reader: the read lock goes, the current
    /// section becomes section + 1. The writer: the directory keeps entries
    /// 0 .. current, Long "BackPtr" = the section's start goes behind the
    /// section, its position is entered and the directory written behind it
    /// (the stream ends there); the current section becomes section + 1.
    /// When writing the back pointer or the directory fails, the directory
    /// of entries 0 .. current is written again at the current section's
    /// start (the previous stream when appending), the current section
    /// stays, and the error passes on. The write lock goes on every path.
    void StreamClosing(AStream* stream, int32_t section) override;

    /// Entry k of the directory. Outside 0 .. count - 1: fails the
    /// assertion "k < count", then raises "ASEQDOMAIN_EOF".
    virtual int32_t FindSectionPos(int32_t k);
    /// seqdir layout at the stream's position, in the domain's byte order;
    /// the stream ends behind it.
    virtual void WriteDirectory();
    /// Raises "ASEQDOMAIN_EOF" outside -1 .. NumSections(),
    /// "ASEQDOMAIN_IN_USE" while a section is open for writing.
    virtual void SetSection(int32_t n);
    /// currentSection - 1.
    virtual int32_t GetSection();
    /// Directory entries - 2.
    virtual int32_t NumSections();

    ADomain* GetDefaultDomain() const { return defaultDomain; }

protected:
    ASeqDomain() = default;
    /// Detaches the section streams still open, disposes of the default
    /// domain, then as ADomain.
    ~ASeqDomain() noexcept(false) override;

    int32_t GetDomainKey() override { return kDomainKey; }
    /// String "DomainMagic" = "ASeqDomain", Char "DomainVersion" = 1, then
    /// section 0 and the directory (CopyIn(null)).
    void InitDomainNew() override;
    /// Reads and checks the kind's header and the directory, then opens
    /// section 0 as the default domain.
    void InitDomainOld() override;
    void ISeqDomain(AStream* stream, unsigned char deleteDev, unsigned char isNew, ADomain* defaultDomain);

    std::vector<int32_t> directory;
    int32_t currentSection = 0;
    ADomain* defaultDomain = nullptr;
    int16_t readLocks = 0;
    int16_t writeLocks = 0;

private:
    // CopyIn and CopyOut inside their copy bracket.
    void WriteSection(APortable* root);
    APortable* ReadSection();
    void RequireStream(const char* method) const;
    // Refuses a new section past kMaxDepth.
    void CheckDepth(bool writing) const;
    // A section stream of the current section, entered among the open ones.
    ASectionStream* MakeSection(uint16_t mode, int32_t start, int32_t end);
    // Takes a closing section stream out of the open ones.
    void ForgetSection(AStream* section);
    // Section streams handed out and not yet closed.
    std::vector<ASectionStream*> openSections;
    // Set by a failing CopyIn: its section closes without being entered.
    bool abandonSection = false;
    // Writes the directory again at its last entry after a failed write;
    // its own failure is logged, the caller's error being the one to pass.
    void RestoreDirectory();
};

OVCORE_API_END
