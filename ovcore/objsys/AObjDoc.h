// AObjDoc: the object document (domain key 'OBJD'). It stores one graph of
// persistent objects in a random-access stream as a flat table of records:
//   domain header ('OBJD'), String "DomainMagic" = "AObjDoc",
//   document header (98 bytes):
//     Char DomainVersion (4), String Timestamp ("%Y/%m/%d %H:%M:%S"),
//     Long NumObjects (N), Long RootObject (N), Char4 byteOrder,
//     then in that byte order: ULong uid.high, ULong uid.low, Char4 FileType,
//     Char4 FileCreator, String CreatorVersion (30 characters), 4 ULong spares,
//   N records: Char4 ClassID, Long Length, the body from PutObjectToStream.
// A reference inside a body is the ULong number of the referenced record
// (0 for null); the root is the last record.
//
// The writers and the reader keep process-wide state (visit counter,
// progress counters): no two documents may be written or read at once.
//
// Error codes:
//   "DOMAIN_RAND_STRM_REQUIRED" (none)            stream not random-access
//   "AOBJDOC_BAD_MAGIC"         (none)            kind header not "AObjDoc"
//   "DOMAIN_COPYIN_FAILED"      (none)            pushed onto a failed CopyIn
//   "AOBJDOC_VERSION_MISMATCH"  ("char version")  CopyOut of version not 1-4
//   "DOMAIN_BAD_STRM_DATA"      (none)            a body read past its record, or a
//       count, length, root or reference number the stored bytes cannot hold
//   "NO_OBJECT_CREATED"         (none)            reference to a missing object
//   "DOMAIN_COPYOUT_FAILED"     (none)            pushed onto a failed CopyOut
//   "CORE_PTR_IS_NULL" ("str className", "str methodName", "str pointerName")
//       CopyIn or CopyOut on a document that has no stream (New(nullptr, ...),
//       SetStream(nullptr, ...)); nothing is written or read
//   "DOMAIN_IN_USE"             (none)            CopyIn or CopyOut called
//       back (from the waiting routine, a Put or Get) during a copy of the
//       same document, or while any other copy runs on any thread; nothing
//       is written or read (see ADomain)
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/utils/UniqueId.h"

OVCORE_API_BEGIN

class AArray;
class AStream;
class APortable;
class XError;

class AObjDoc : public ADomain {
public:
    static constexpr int32_t kDomainKey = 0x4F424A44;          // 'OBJD'
    static constexpr int32_t kByteOrderIntel = 0x49494949;     // 'IIII'
    static constexpr int32_t kByteOrderMotorola = 0x4D4D4D4D;  // 'MMMM'
    static constexpr unsigned char kDomainVersion = 4;
    static constexpr int kVersionStringLen = 30;

    /// One item of the fast writer's table (8 bytes on the original target).
    struct TableItem {
        APortable* object;
        int32_t length;
    };

    /// A new document on stream: writes the domain header ('OBJD') and
    /// String "DomainMagic" = "AObjDoc". Raises "DOMAIN_RAND_STRM_REQUIRED"
    /// (nothing written) for a stream that is not random-access, memory and
    /// stream errors. With deleteDev the stream is handed over: on every
    /// failure it has been disposed of when this raises; without deleteDev
    /// it stays the caller's.
    static AObjDoc* New(AStream* stream, unsigned char deleteDev, int32_t fileType);
    /// ADomain::InitClass, then Register('OBJD', DomainRegNew). Raises
    /// "DOMAIN_DUPLICATE_KEY" on a second call. Writes nothing.
    static void InitClass();
    /// Sets the process-wide switch that makes the reader drop placeholders
    /// of unregistered classes. Raises nothing.
    static void SetNoUnknowns(unsigned char on);
    static unsigned char GetNoUnknowns() { return sNoUnknowns; }

    AObjDoc(const AObjDoc&) = default;
    AObjDoc& operator=(const AObjDoc&) = default;

    /// True for "AObjDoc", else ADomain's answer.
    OV_DECLARE_CLASS(AObjDoc, ADomain)

    /// The type stored by the next CopyIn. Raises nothing, writes nothing.
    void SetFileType(int32_t type) { fileType = type; }
    /// The creator stored by the next CopyIn. Raises nothing, writes nothing.
    void SetFileCreator(int32_t creator) { fileCreator = creator; }
    int32_t GetFileType() const { return fileType; }
    int32_t GetFileCreator() const { return fileCreator; }
    int32_t GetByteOrder() const { return byteOrder; }
    const ovcore::uid_t& GetUid() const { return uid; }
    int32_t GetObjCount() const { return objCount; }
    int32_t GetPrevNumObjects() const { return prevNumObjects; }
    unsigned char GetDomainVersion() const { return domainVersion; }

    /// Raises "DOMAIN_RAND_STRM_REQUIRED" for a non-null stream that is not
    /// random-access (nothing written); otherwise as ADomain::SetStream,
    /// which writes both headers on the new stream.
    void SetStream(AStream* stream, unsigned char deleteDev) override;
    /// Writes the document header and one record per object reachable from
    /// root (root last) from the content start. Falls back to the lean writer
    /// on "MEM_OUT_OF_MEMORY". Raises the error of a failed write with
    /// "DOMAIN_COPYIN_FAILED" pushed onto it; fatal assertions on objects
    /// whose Put is not repeatable. Without a stream raises "CORE_PTR_IS_NULL"
    /// ("AObjDoc", "CopyIn", "stream") and changes nothing; during another
    /// copy of this or any domain, on any thread, "DOMAIN_IN_USE"
    /// (ADomain::RunCopy).
    void CopyIn(APortable* root) override;
    /// Reads the document's records and answers the root (null for N = 0):
    /// creates every object, fills each (the I/O descriptor's completesRead
    /// set), then calls ReadComplete on each in record order. An accepted
    /// read disposes of nothing: a record the root does not reach (a field
    /// of a newer minor version, a reference a class let go of while
    /// reading, what only a placeholder names) stays alive, as the host's
    /// classes may hold it. An object the host's code disposes of during the
    /// read (in a Get or a ReadComplete) is neither handed out nor touched
    /// again: later references to it read as to a missing record, and the
    /// root comes back null when it was the one. On any failure, running
    /// out of memory included, it disposes of every object it made that is
    /// still alive, each once and holders first, except what only objects
    /// that may dispose of their references keep in a loop (kept: freeing
    /// one of them first could free another twice). Raises
    /// "AOBJDOC_VERSION_MISMATCH", "DOMAIN_BAD_STRM_DATA",
    /// "NO_OBJECT_CREATED", what Get and ReadComplete raise, stream and
    /// registry errors, each with "DOMAIN_COPYOUT_FAILED" pushed onto it.
    /// Writes nothing. Without a stream raises "CORE_PTR_IS_NULL"
    /// ("AObjDoc", "CopyOut", "stream"); during another copy of this or any
    /// domain, on any thread, "DOMAIN_IN_USE" (ADomain::RunCopy).
    APortable* CopyOut() override;

    /// Class-write routine of the writers: Char "version". Raises the
    /// stream's errors.
    static void WriteClassCB(void* document, AStream* stream, int32_t classID, char version);
    /// Pointer-write routines of the fast writer: the measuring placeholder
    /// (Long 0, enters new objects in the table) and the record number (ULong).
    static void PrefltCB(void* document, AStream* stream, const char* label, APortable* object);
    static void WriteCB(void* document, AStream* stream, const char* label, APortable* object);
    /// Pointer-write routines of the lean writer: numbering walk (writes the
    /// object's body to the walk stream), measuring (ULong 0), record number
    /// (ULong) and the writing walk (writes records to the document stream).
    static void AltIDAssignCB(void* document, AStream* stream, const char* label, APortable* object);
    static void AltCountingCB(void* document, AStream* stream, const char* label, APortable* object);
    static void AltWriteCB(void* document, AStream* stream, const char* label, APortable* object);
    static void AltCtlCB(void* document, AStream* stream, const char* label, APortable* object);

    /// Pointer-read routine of the reader: turns a stored record number into
    /// the object created for it. Raises "NO_OBJECT_CREATED",
    /// "DOMAIN_BAD_STRM_DATA" for a number above the record count (never the
    /// fatal path: the number comes from the file), stream errors.
    static APortable* ReadCB(void* document, AStream* stream, const char* label);
    /// Class-read routine of the reader: ReadChar("version").
    static char ReadClassCB(void* document, AStream* stream, int32_t classID);

protected:
    AObjDoc();
    /// Disposes of countStream and objTable, releases objList and
    /// objListMarks, then as ADomain.
    ~AObjDoc() noexcept(false) override;

    int32_t GetDomainKey() override { return kDomainKey; }
    /// Writes String "DomainMagic" = "AObjDoc". Raises stream errors.
    void InitDomainNew() override;
    /// Reads "DomainMagic"; raises "AOBJDOC_BAD_MAGIC" when it is not "AObjDoc".
    void InitDomainOld() override;

    /// Checks the stream, sets the header fields and initialises the domain
    /// (writing or reading the kind's header). Raises
    /// "DOMAIN_RAND_STRM_REQUIRED", "AOBJDOC_BAD_MAGIC", stream errors.
    void IObjDoc(AStream* stream, unsigned char deleteDev, unsigned char isNew, int32_t fileType);

    /// CopyIn and CopyOut inside the copy bracket of their caller (a kind
    /// that writes or reads a document's content as part of its own copy).
    /// Raise as CopyIn and CopyOut, without "DOMAIN_IN_USE".
    void WriteGraph(APortable* root);
    APortable* ReadGraph();

    /// The fast writer (table, breadth-first) and the lean writer (no table,
    /// depth-first). Each raises with "DOMAIN_COPYIN_FAILED" pushed, and
    /// "CORE_PTR_IS_NULL" without it when the document has no stream.
    virtual void SpeedyCopyIn(APortable* root);
    virtual void SpaceyCopyIn(APortable* root);

    /// Writes the 98-byte document header (Char DomainVersion ... spare12)
    /// and sets the stream's swapping from byteOrder. Raises stream errors.
    void WriteDocHeader(AStream* stream);
    /// Raises "CORE_PTR_IS_NULL" ("AObjDoc", method, "stream") while the
    /// document has no stream. Writes nothing.
    void RequireStream(const char* method) const;

    unsigned char idSize = 0;
    unsigned char domainVersion = 0;
    Handle objListMarks = nullptr;
    AStream* countStream = nullptr;
    int32_t objCount = 0;
    int32_t prevNumObjects = 0;
    int32_t numStubs = 0;
    AArray* objTable = nullptr;
    Handle objList = nullptr;
    int32_t fileType = 0;
    int32_t fileCreator = 0;
    int32_t byteOrder = kByteOrderIntel;
    ovcore::uid_t uid{0, 0};

    static unsigned char sNoUnknowns;

private:
    /// The reader's own look-up memory (AObjDocReader.cpp); set only while
    /// CopyOut runs.
    struct ReadCache;
    ReadCache* readCache = nullptr;

    /// What CopyOut may read: the stream's length when it began, or 0 on a
    /// stream that is not random-access (as AStream::BytesRemaining).
    int32_t readEnd = 0;
    /// readEnd less the stream's position, never below 0: the bytes a
    /// record may still take. Raises what GetPosition raises.
    int32_t ReadRemaining(AStream* stream) const;

    /// The factory registered for 'OBJD': IObjDoc(stream, deleteDev, 0, 0).
    /// Disposes of the stream on failure when deleteDev is set (the factory
    /// contract of ADomain).
    static ADomain* DomainRegNew(AStream* stream, unsigned char deleteDev);
    /// New and DomainRegNew: a document initialised on stream; on failure
    /// nothing is left and, with deleteDev, the stream is disposed of.
    static AObjDoc* Make(AStream* stream, unsigned char deleteDev, unsigned char isNew, int32_t fileType);

    /// The fast writer's first pass: numbers the graph from root into the
    /// table (breadth-first) and measures each body. Raises what Put raises.
    void Preflight(APortable* root, AArray* table);
    /// Measures one body in the null stream; answers its length.
    virtual int32_t PrefltObject(AStream* stream, APortable* object);
    /// Writes one record; fatal "len == strm->GetPosition() - pos" when the
    /// body's length differs from length.
    virtual void WriteObject(AStream* stream, APortable* object, int32_t length);
    /// Reader, first pass: creates the object of record index, skips its body.
    virtual void CreateObject(AStream* stream, int32_t index);
    /// Reader, second pass: fills the object of record index.
    virtual void LoadObject(AStream* stream, int32_t index);

    // CopyOut's phases. BeginRead takes the stream's length and installs the
    // reader's routines; ReadDocHeader reads the header up to spare12, checks
    // the count and root against the bytes left and answers the root's
    // record number; ReadRecords runs both passes and the ReadComplete
    // pass; EndRead releases the tables (after a failure, disposing of the
    // objects left to the document). Each raises the
    // stream's and the format's errors.
    void BeginRead(AStream* stream);
    int32_t ReadDocHeader(AStream* stream);
    void ReadRecords(AStream* stream);
    // The ReadComplete pass, in record order, over the objects still alive.
    // Raises what ReadComplete raises.
    void CompleteRecords();
    void EndRead(AStream* stream, const XError* failure);
    // The read's destruction watch (AObject::WatchDestructions): notes each
    // object that dies once every record's object is made, without
    // allocating. Raises nothing.
    static void NoteDestroyed(void* document, AObject* object);
    // Clears the record entries of the objects the watch saw die, so that
    // none is handed out or touched again. Without noAllocation it may make
    // an index of the records by address and raise "MEM_OUT_OF_MEMORY";
    // with it, it looks each up in turn and raises nothing.
    void ForgetDestroyed(bool noAllocation = false);
};

/// Width of stored object numbers in version-1 documents: 1 below 256
/// records, 2 below 65,536, else 4.
char AObjDocIdSize(int32_t count);

/// The process-wide default four-character file creator that new documents
/// store; fatal "Default File Creator not set" (0 answered when the fatal
/// routine lets the process go on) while it is 0: not set, or set to 0.
/// Writes nothing.
int32_t GetDefaultFileCreator();
/// Sets the default file creator. Raises nothing, writes nothing.
void SetDefaultFileCreator(int32_t creator);

OVCORE_API_END
