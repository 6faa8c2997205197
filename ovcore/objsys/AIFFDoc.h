// AIFFDoc: the document for object graphs that are trees (domain key 'IFFD').
// Each object is a chunk; every object it points to is a chunk nested in its
// body, where the pointer is written. Layout, in the stream's byte order:
//   domain header: String "Domain", Char4 'IFFD' (ADomain.h)
//   the root's chunk:
//     Char4 "ClassID"  the object's class id (GetWriteClassID: a placeholder
//                      keeps the id it was read under); 0 for a null pointer
//     Long  "Length"   bytes of the body, nested chunks included, the 8
//                      bytes of this header not; 0 for a null pointer
//     body             the object's Put (no end mark), each pointer a chunk
// A null pointer is 8 zero bytes. No class-mark routine is installed, so a
// class mark writes nothing without field tags and reads as version 0. On a
// stream whose user switched field tags on, bodies carry them: the counting
// pass counts with them, and writing and reading both start outside any
// object's field tags.
// Nothing after the root chunk is written and the stream is not shortened.
//
// A reader refuses a length below 0 or beyond the bytes left in the
// enclosing chunk (what the stream holds for the root) before it makes anything, and
// a nesting deeper than kMaxDepth chunks; the writer refuses such a tree
// before writing, so that every document written can be read.
//
// Error codes:
//   "DOMAIN_RAND_STRM_REQUIRED" (none)  stream not random-access
//   "CIFFDOC_NOT_A_TREE"        (none)  an object reached twice (shared or in
//       a cycle); the document's stream is untouched
//   "DOMAIN_BAD_STRM_DATA"      (none)  a chunk's Get read other than its
//       length, a length outside its enclosing chunk, nesting past kMaxDepth
//   "CORE_INTEGER_TOO_BIG" ("str intName" "depth", "long intVal", "long
//       maxIntVal") CopyIn of a tree deeper than kMaxDepth
//   "CORE_PTR_IS_NULL" ("str className", "str methodName", "str pointerName")
//       CopyIn or CopyOut without a stream
//   "DOMAIN_COPYIN_FAILED", "DOMAIN_COPYOUT_FAILED" (none): pushed on every
//       error of CopyIn and CopyOut
//   "DOMAIN_IN_USE" (none)  CopyIn, CopyOut or SetStream called back (from
//       an object's Put or Get) during a copy of the same document, and a
//       copy while any other copy runs on any thread; nothing is written or
//       read (ADomain::RunCopy)
#pragma once

#include <cstdint>
#include <vector>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/ADomain.h"

OVCORE_API_BEGIN

class AIFFDoc : public ADomain {
public:
    static constexpr int32_t kDomainKey = 0x49464644;  // 'IFFD'
    /// The deepest nesting of chunks read or written (the root is depth 1).
    static constexpr int32_t kMaxDepth = 1000;

    /// A new document on stream: writes the domain header. Raises
    /// "DOMAIN_RAND_STRM_REQUIRED" (nothing written), memory and stream
    /// errors. With deleteDev the stream is handed over: on every failure it
    /// has been disposed of when this raises.
    static AIFFDoc* New(AStream* stream, unsigned char deleteDev);
    /// The factory registered for 'IFFD': an existing document whose domain
    /// header has been read. Raises as New (reads and writes nothing).
    static ADomain* DomainRegNew(AStream* stream, unsigned char deleteDev);
    /// ADomain::InitClass, then Register('IFFD', DomainRegNew). Raises
    /// "DOMAIN_DUPLICATE_KEY" on a second call.
    static void InitClass();

    /// The counting pass's pointer-write routine: Char4 0, Long 0, then the
    /// object's Put; stores the body's length in the object's domain data.
    /// Raises "CIFFDOC_NOT_A_TREE", "CORE_INTEGER_TOO_BIG", what Put raises.
    static void CountingCallback(void* document, AStream* stream, const char* label, APortable* object);
    /// The writing pass's: the chunk header, then Put. Fails the assertion
    /// "strm->GetPosition() - myOffset == p->GetDomainData()" when Put wrote
    /// another length than counted. Raises the stream's and Put's errors.
    static void WriteCallback(void* document, AStream* stream, const char* label, APortable* object);
    /// The reader's: one chunk, its object made by NewByClassID and filled by
    /// Get; null for class id 0. Raises "DOMAIN_BAD_STRM_DATA", the
    /// registry's, the stream's and Get's errors; an object whose Get failed
    /// is disposed of.
    static APortable* ReadCallback(void* document, AStream* stream, const char* label);

    OV_DECLARE_CLASS(AIFFDoc, ADomain)

    /// Raises "DOMAIN_RAND_STRM_REQUIRED" for a non-null stream that is not
    /// random-access; otherwise ADomain::SetStream (writes the domain header).
    void SetStream(AStream* stream, unsigned char deleteDev) override;
    /// Writes root's tree (root chunk at the content start): a counting pass
    /// on a null stream, then the writing pass. Each object then holds its
    /// body length as domain data. Uses SetSeqBuf(root length + 1024, ...)
    /// and gives it back with SetSeqBuf(0, 0) on every path. Raises as the
    /// callbacks, with "DOMAIN_COPYIN_FAILED" pushed.
    void CopyIn(APortable* root) override;
    /// The tree read from the content start: new objects, the caller's.
    /// Raises as ReadCallback, with "DOMAIN_COPYOUT_FAILED" pushed. The
    /// reader owns what it made until the read ends: after a failure it
    /// disposes of every object it made but those handed to a parent that
    /// answers MayDisposeReferences() TRUE (left to it), so a chunk that
    /// fails after its children were read leaves none of them behind.
    APortable* CopyOut() override;

protected:
    AIFFDoc() = default;
    int32_t GetDomainKey() override { return kDomainKey; }
    /// The random-access check, IDomain, then a store descriptor.
    void IIFFDoc(AStream* stream, unsigned char deleteDev, unsigned char isNew);

private:
    // CopyIn and CopyOut inside their copy bracket.
    void WriteTree(APortable* root);
    APortable* ReadTree();
    static AIFFDoc* Make(AStream* stream, unsigned char deleteDev, unsigned char isNew);
    void RequireStream(const char* method) const;
    // Raises "DOMAIN_BAD_STRM_DATA" unless 0 <= length <= what the
    // enclosing chunk still holds, and a chunk may nest one deeper.
    void CheckChunk(int32_t position, int32_t length) const;

    // Disposes of what a failed read made and no parent disposes of.
    void DisposeMade();

    // One object the current read made: the one whose chunk encloses it (an
    // index into made, -1 for the root) and whether it was handed to it.
    struct Made {
        APortable* object;
        int32_t parent;
        bool returned;
    };
    std::vector<Made> made;
    int32_t current = -1;   // the chunk being read (index into made)
    int32_t depth = 0;      // chunks open in the current pass
    int32_t readLimit = 0;  // end of the enclosing chunk while reading
};

OVCORE_API_END
