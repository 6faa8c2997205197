// ADomain: the base of every container that holds a graph of persistent
// objects in a stream (documents, undo layers, the object printer). A domain
// owns its I/O descriptor and, with deleteDev, its stream. Every new stream
// starts with the domain header:
//   String "Domain" (16-bit length 6, then the 6 bytes), Char4 domain key,
// in the stream's byte order, then the kind's own header (InitDomainNew).
// Because the length 6 is stored in the writer's order, its two raw bytes
// (06 00 or 00 06) tell a reader whether the stream must be swapped.
//
// Kinds register a factory under their four-character key so that
// OpenFromStream can open any stored domain.
//
// Error codes:
//   "DOMAIN_DUPLICATE_KEY" ("long key")  Register of a key already registered
//   "DOMAIN_BAD_MAGIC"     (none)        magic text or its length word wrong
//   "DOMAIN_KEY_UNKNOWN"   ("long key")  OpenFromStream of an unregistered key
//   "DOMAIN_IN_USE"        (none)        CopyIn, CopyOut or SetStream while a
//       copy of the same domain runs (called back from a host routine the
//       copy called: the waiting routine, an object's Put or Get), and a
//       copy of any kind (a document's save or read, an IFF or sequential
//       copy, a print of a graph) while another copy runs on any thread:
//       objects' visit marks and numbers are process-wide; nothing is read,
//       written or changed
//   "CORE_PTR_IS_NULL" ("str className", "str methodName", "str pointerName")
//       Register of a null factory, OpenFromStream without a stream
//
// A copy calls host routines mid-work; a Dispose (or Close) of the domain
// from one of them waits for the copy's end, and the domain goes then.
//
// Threads: a domain belongs to one thread at a time; one copy runs at a time
// in the whole process (an atomic mark), a copy asked for on another thread
// meanwhile is refused.
#pragma once

#include <cstdint>
#include <functional>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/APortable.h"

OVCORE_API_BEGIN

class AStream;
class AIODesc;

class ADomain : public APortable {
    OV_DECLARE_PERSISTENT(ADomain, APortable, "DOMN", 1, 1)

    /// Makes a domain of one kind on an existing stream positioned just after
    /// the domain key (the kind's initialiser with isNew false). A factory
    /// given deleteDev owns the stream from the call on: when it fails, it
    /// has disposed of the stream before it raises.
    using Factory = ADomain* (*)(AStream* stream, unsigned char deleteDev);

    /// Ids of the debug subsystems "Domain" and "DomainData"; 0 until InitClass.
    static int DomainDbgID;
    static int DomainStrmDbgID;

    /// Adds a domain kind. Raises "DOMAIN_DUPLICATE_KEY" ("long key") when the
    /// key is registered already (the first registration stays),
    /// "CORE_PTR_IS_NULL" ("ADomain", "Register", "factory") for a null
    /// factory (nothing registered), memory errors.
    static void Register(int32_t key, Factory factory);
    /// True when a kind is registered under key.
    static bool IsRegistered(int32_t key);
    /// Reads the domain header (8 + 4 bytes) at the stream's position, sets the
    /// stream's byte swapping from the raw length bytes and answers the domain
    /// made by the key's factory. Raises "CORE_PTR_IS_NULL" ("ADomain",
    /// "OpenFromStream", "stream") for a null stream, "DOMAIN_BAD_MAGIC",
    /// "DOMAIN_KEY_UNKNOWN" ("long key", as read after swapping), the stream's
    /// and the factory's errors. Writes nothing. With deleteDev the stream is
    /// handed over: on every failure, wherever it happened, the stream has
    /// been disposed of when this raises; without deleteDev it stays the
    /// caller's.
    static ADomain* OpenFromStream(AStream* stream, unsigned char deleteDev);
    /// Registers the debug subsystems "Domain" and "DomainData", each only
    /// while its id is 0. Raises nothing.
    static void InitClass();

    ADomain(const ADomain&) = default;
    ADomain& operator=(const ADomain&) = default;

    /// Destroys the domain; during one of its copies (from a host routine the
    /// copy called) only notes it: the domain goes when the copy ends, and
    /// the copy's caller must not use it afterwards.
    void Dispose() override;
    /// Dumps as AObject (not through the persistent default dump routine).
    void Dump(PrintfRtn printf, int32_t indent) override;

    /// A domain cannot be stored: fatal "Domain portability not implemented.";
    /// when the fatal routine returns, as APortable (writes nothing).
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// As Put: fatal, then as APortable (reads nothing).
    void Get(AStream* stream, AIODesc* descriptor) override;

    /// Dispose(): with deleteDev, the stream goes too.
    virtual void Close();
    /// Binds the domain to stream and starts it as a new domain: writes the
    /// domain header and the kind's header there. The old stream is disposed
    /// when deleteDev was set (never when it is the new stream itself). The
    /// I/O descriptor is kept, on failure too. Raises the stream's and the
    /// kind's errors (the domain then stays bound to the new stream);
    /// "DOMAIN_IN_USE" during a copy (nothing changed).
    virtual void SetStream(AStream* stream, unsigned char deleteDev);
    /// Writes the graph under root. SubclassResponsibility here (fatal).
    virtual void CopyIn(APortable* root);
    /// Reads the graph back. SubclassResponsibility here (fatal); null.
    virtual APortable* CopyOut();

    /// The bound stream, or null.
    AStream* GetStream() const { return stream; }
    /// The deleteDev flag.
    unsigned char GetDeleteDev() const { return deleteDev; }
    /// 1 when the domain header is stored most significant byte first (the
    /// stream swapped when it was written or found): the order of a kind's
    /// own header fields, whatever order its records use.
    unsigned char GetHeaderSwap() const { return headerSwap; }

protected:
    ADomain() = default;
    /// With deleteDev, disposes of the stream; disposes of the I/O descriptor.
    ~ADomain() noexcept(false) override;

    /// The kind's four-character key. SubclassResponsibility here; 0.
    virtual int32_t GetDomainKey();
    /// Stream position just after both headers; 0 with no stream.
    virtual int32_t GetContentStartPos();
    /// A kind writes its own header here; nothing in the base.
    virtual void InitDomainNew();
    /// A kind reads and checks its own header here; nothing in the base.
    virtual void InitDomainOld();
    virtual void SetDeleteDev(unsigned char flag);
    /// Sets the descriptor; the previous one is not disposed.
    virtual void SetIODesc(AIODesc* descriptor);
    virtual AIODesc* GetIODesc();

    /// IPortable; stores stream and deleteDev, clears contentStartPos and
    /// ioDesc; with a stream, records the stream's byte order as the header's,
    /// writes the domain header and InitDomainNew (isNew) or InitDomainOld,
    /// then records the content start. Raises the
    /// stream's and the kind's errors.
    void IDomain(AStream* stream, unsigned char deleteDev, unsigned char isNew);

    /// Reads the domain header, sets the stream's byte swapping and answers
    /// the factory of the key read. Raises as OpenFromStream, before the factory.
    static Factory ReadHeader(AStream* stream);

    /// Makes a domain of a kind in one step for New and DomainRegNew: make()
    /// answers the constructed domain, init its initialiser. On any failure
    /// the half-made domain is disposed of without touching its stream and,
    /// with deleteDev, the stream handed over is disposed of before this
    /// raises (the factory contract). Raises what make and init raise.
    static ADomain* MakeOnStream(AStream* stream, unsigned char deleteDev, ADomain* (*make)(),
                                 const std::function<void(ADomain&)>& init);

    /// Runs one copy the host asked for (CopyIn, CopyOut): raises
    /// "DOMAIN_IN_USE" and runs nothing while another copy of this domain
    /// runs, or any copy of any domain on any thread (visit marks and domain
    /// data are process-wide), unless RunNestedCopy lets this one nest. A Dispose asked for during work
    /// happens when work ends (its error passes on; the disposal's own is then logged): the caller touches no
    /// member after this returns or raises.
    void RunCopy(const std::function<void()>& work);
    /// Raises "DOMAIN_IN_USE" while a copy of this domain runs.
    void RefuseWhileCopying() const;
    /// Raises "DOMAIN_IN_USE" when RunCopy would refuse a copy of this
    /// domain now (its own copy, or any other under way but a nesting
    /// RunNestedCopy let in), before a change that would start one.
    void RefuseWhileAnyCopies() const;
    /// Runs work, inside which one copy of inner at a time may start during
    /// this thread's copy (a section the copy reads or writes); every other
    /// copy started then stays refused. Raises what work raises.
    static void RunNestedCopy(const ADomain* inner, const std::function<void()>& work);

    unsigned char deleteDev = 0;
    unsigned char headerSwap = 0;

private:
    // In the room before contentStartPos: a domain keeps its size.
    unsigned char copying = 0;
    unsigned char disposeAfterCopy = 0;

protected:
    int32_t contentStartPos = 0;
    AIODesc* ioDesc = nullptr;
    AStream* stream = nullptr;
};

OVCORE_API_END
