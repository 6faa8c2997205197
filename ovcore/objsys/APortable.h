// APortable: the root of every object that can be written to an AStream and
// read back. Each persistent class names itself with a four-character class
// id, declares the version it writes and the versions it reads, writes its
// fields in Put and reads them in Get. Two bookkeeping words serve graph
// walks: the domain data (owned by the domain now writing or reading the
// object) and the visit mark.
//
// AIODesc and its subclasses say why an object is written (store 1, undo 2,
// print 3, conversions 6 and 7). AAssociation keeps one detached alias of an
// undoable object for the undo layers.
//
// Every persistent class follows the same pattern (see CoreAttrList):
//   OV_DECLARE_PERSISTENT in the class body, OV_DEFINE_PERSISTENT in its .cpp
//   (PClassRegistry.h): class id, versions, RegNew and PCRegister.
//   Put: Base::Put, then its own WriteClassMark, then its fields.
//   Get: Base::Get, then its own CheckClassMark, then its fields.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class AStream;
class AIODesc;
class AUndoable;

/// Declares, inside the body of persistent class Name derived from Base, the
/// members every persistent class carries, and leaves the access public:
///   OV_DECLARE_CLASS(Name, Base);
///   kClassID, OvFourCC(FourCC): the id of its class mark and registration;
///   GetClassID answers kClassID; GetVersionWritten answers Written,
///   GetMinVersionRead MinRead and GetMaxVersionRead Written (the version its
///   class mark carries and the range CheckClassMark accepts);
///   GetExtensionDescription answers "NO_EXTENSIONS", as the static
///   ExtensionDescription does;
///   static CheckClassMark, ReadClassMark and WriteClassMark: the stream's
///   class-mark operations with kClassID, Written and MinRead..Written, so
///   that the class's Put and Get mark its own part of an object also under
///   a subclass that answers another id (CheckClassMark raises
///   "STRM_ILLEGAL_OBJECT_VERSION" for a version outside MinRead..Written;
///   all three raise the stream's errors). They hide APortable's members of
///   the same names, which take the virtual id: a subclass declared without
///   the macro reaches its nearest base's statics;
///   static PCRegister and RegNew, defined by OV_DEFINE_PERSISTENT.
/// The queries raise nothing and write nothing.
///
///     class CoreAttrList : public AUndoable {
///         OV_DECLARE_PERSISTENT(CoreAttrList, AUndoable, "CATL", 1, 1)
///         ...
#define OV_DECLARE_PERSISTENT(Name, Base, FourCC, Written, MinRead)                                     \
public:                                                                                                 \
    static constexpr uint32_t kClassID = static_cast<uint32_t>(OvFourCC(FourCC));                       \
    /** PClassAdd(kClassID, #Name, RegNew). Raises "PCREG_DUPLICATE_CLASSID". */                        \
    static void PCRegister();                                                                           \
    /** A constructed, uninitialised object (Get fills it). Raises "MEM_OUT_OF_MEMORY". */              \
    static APortable* RegNew();                                                                         \
    OV_DECLARE_CLASS(Name, Base)                                                                        \
    uint32_t GetClassID() const override { return kClassID; }                                           \
    unsigned char GetVersionWritten() const override { return Written; }                                \
    unsigned char GetMinVersionRead() const override { return MinRead; }                                \
    unsigned char GetMaxVersionRead() const override { return Written; }                                \
    static const char* ExtensionDescription() { return "NO_EXTENSIONS"; }                               \
    const char* GetExtensionDescription() const override { return ExtensionDescription(); }             \
    static char CheckClassMark(AStream* stream) {                                                       \
        return APortable::CheckClassMarkOf(stream, kClassID, MinRead, Written);                         \
    }                                                                                                   \
    static char ReadClassMark(AStream* stream) { return APortable::ReadClassMarkOf(stream, kClassID); } \
    static void WriteClassMark(AStream* stream) { APortable::WriteClassMarkOf(stream, kClassID, Written); }

// Opaque types of the interchange converters, which live outside the library.
class omf2Domain;
struct omf2OOBJ;
class AAFDomain;
struct IAAFObject;

class APortable : public AObject {
public:
    /// Dump routine installed by the object printer: (object, printf, indent).
    using DumpRtn = void (*)(APortable* object, PrintfRtn printf, int32_t indent);
    static DumpRtn defaultDumpFunc;

    APortable(const APortable&) = default;
    APortable& operator=(const APortable&) = default;

    /// A byte copy of the object (AObject::Copy). Raises "MEM_OUT_OF_MEMORY".
    AObject* Copy() override;
    /// True for "APortable" (case counts), else AObject's answer.
    OV_DECLARE_CLASS(APortable, AObject)
    /// defaultDumpFunc(this, printf, indent) when set, else AObject::Dump.
    void Dump(PrintfRtn printf, int32_t indent) override;

    virtual uint32_t GetClassID() const = 0;
    virtual unsigned char GetVersionWritten() const = 0;
    virtual unsigned char GetMinVersionRead() const = 0;
    virtual unsigned char GetMaxVersionRead() const = 0;
    virtual const char* GetExtensionDescription() const = 0;

    virtual int32_t GetDomainData() const { return domainData; }
    virtual void SetDomainData(int32_t data) { domainData = data; }
    /// visitID = globalVisitID.
    virtual void MarkVisited() { visitID = globalVisitID; }
    /// True when visitID equals globalVisitID.
    virtual unsigned char WasVisited() const { return visitID == globalVisitID; }
    /// Objects are not relocatable handles: DoesNotImplement (fatal).
    virtual void BecomeLike(APortable* other);
    /// Writes nothing in the base.
    virtual void Put(AStream* stream, AIODesc* descriptor);
    /// Calls IObject (the creation log); sets no field, reads nothing.
    virtual void Get(AStream* stream, AIODesc* descriptor);
    /// Put, then the stream's WriteEndObject ([03] with tags). Raises what
    /// Put and the stream raise.
    virtual void PutObjectToStream(AStream* stream, AIODesc* descriptor);
    /// Get, then the stream's ReadEndObject, guarded: an XError passes
    /// unchanged, std::exception becomes "std::exception" ("str what"), any
    /// other the serious error. Nothing is disposed.
    virtual void GetObjectFromStream(AStream* stream, AIODesc* descriptor);
    /// TRUE (here) when disposing of the object may dispose of objects it
    /// refers to. A class whose destructor never touches the objects it
    /// refers to answers FALSE: when an object document's read fails, the
    /// document then disposes of what only such objects refer to instead of
    /// leaving it to them (AObjDoc.h). Raises nothing.
    virtual unsigned char MayDisposeReferences() const { return 1; }
    /// Called by an object document's reader on each object it made, once
    /// every object of the document has been filled and before the root is
    /// handed out; every object is unvisited (WasVisited) when the pass
    /// begins. Checks that need the objects an object refers to filled belong
    /// here; an XError refuses the document (the read fails as for damaged
    /// data). Does nothing here.
    virtual void ReadComplete(AIODesc* descriptor);
    /// Null / null / false: the library has no converters.
    virtual omf2OOBJ* ConvertToOMF2(omf2Domain* domain);
    virtual IAAFObject* ConvertToAAF(AAFDomain* domain);
    virtual unsigned char ConvertFromAAF(AAFDomain* domain, IAAFObject* object);

    static uint32_t GetGlobalVisitID() { return globalVisitID; }

protected:
    // The registry's dump destroys the sample objects it makes (never
    // initialised, so never announced) with the deleting destructor.
    friend void PClassDump(PrintfRtn printf);

    APortable() = default;
    ~APortable() noexcept(false) override {}

    /// The initialiser: calls IObject.
    void IPortable();
    /// Adds 1 to globalVisitID, skipping 0 after a wrap.
    static void IncrementGlobalVisitID();

    /// The stream's CheckClassMark with the virtual id and version range;
    /// answers the version read. Raises "STRM_ILLEGAL_OBJECT_VERSION".
    char CheckClassMark(AStream* stream) const;
    /// The stream's ReadClassMark with the virtual class id.
    char ReadClassMark(AStream* stream) const;
    /// The stream's WriteClassMark with the virtual id and version written.
    void WriteClassMark(AStream* stream) const;
    /// The stream's class-mark operations with a class's own constants: the
    /// statics of OV_DECLARE_PERSISTENT. Raise the stream's errors;
    /// CheckClassMarkOf "STRM_ILLEGAL_OBJECT_VERSION" outside minRead..maxRead.
    static char CheckClassMarkOf(AStream* stream, uint32_t classID, unsigned char minRead,
                                 unsigned char maxRead);
    static char ReadClassMarkOf(AStream* stream, uint32_t classID);
    static void WriteClassMarkOf(AStream* stream, uint32_t classID, unsigned char version);

    int32_t domainData = 0;
    uint32_t visitID = 0;

private:
    // Process-wide visit counter; after a wrap it skips 0, the mark of an
    // object no walk has visited.
    static uint32_t globalVisitID;
};

/// Copies one relocatable block into another: resizes target to the source's
/// size, then copies the bytes. Raises the handle layer's errors.
void HandleBecomeLike(void* target, void* source);

/// The kinds of AIODesc::GetIOKind.
enum : int {
    kIOKindStore = 1,
    kIOKindUndo = 2,
    kIOKindPrint = 3,
    kIOKindConv55 = 6,
    kIOKindConv62 = 7,
};

class AIODesc : public AObject {
public:
    AIODesc() = default;
    AIODesc(const AIODesc&) = default;
    AIODesc& operator=(const AIODesc&) = default;

    OV_DECLARE_CLASS(AIODesc, AObject)

    virtual int GetIOKind() const { return ioKind; }
    virtual void SetPtrsOnly(unsigned char on) { ptrsOnly = on; }
    virtual unsigned char GetPtrsOnly() const { return ptrsOnly; }

    /// Set by document readers before GetObjectFromStream.
    int32_t readClassID = 0;
    /// Set while a reader will call ReadComplete on every object it makes:
    /// a Get may leave checks across objects to it.
    unsigned char completesRead = 0;

protected:
    ~AIODesc() noexcept(false) override {}
    /// ptrsOnly false, ioKind = kind; calls IObject.
    void IIODesc(int kind);

    int ioKind = 0;
    unsigned char ptrsOnly = 0;
};

// The five descriptors; New raises "MEM_OUT_OF_MEMORY"; the caller disposes.
class AStoreDesc : public AIODesc {
public:
    AStoreDesc() = default;
    /// A new, initialised store descriptor (kind 1).
    static AStoreDesc* New();
    OV_DECLARE_CLASS(AStoreDesc, AIODesc)

protected:
    void IStoreDesc() { IIODesc(kIOKindStore); }
};

class AUndoDesc : public AIODesc {
public:
    AUndoDesc() = default;
    /// A new, initialised undo descriptor (kind 2).
    static AUndoDesc* New();
    OV_DECLARE_CLASS(AUndoDesc, AIODesc)

protected:
    void IUndoDesc() { IIODesc(kIOKindUndo); }
};

class APrintDesc : public AIODesc {
public:
    APrintDesc() = default;
    /// A new, initialised print descriptor (kind 3).
    static APrintDesc* New();
    OV_DECLARE_CLASS(APrintDesc, AIODesc)

protected:
    void IPrintDesc() { IIODesc(kIOKindPrint); }
};

class AConv55Desc : public AIODesc {
public:
    AConv55Desc() = default;
    /// A new, initialised conversion descriptor (kind 6).
    static AConv55Desc* New();
    OV_DECLARE_CLASS(AConv55Desc, AIODesc)

protected:
    void IConv55Desc() { IIODesc(kIOKindConv55); }
};

class AConv62Desc : public AIODesc {
public:
    AConv62Desc() = default;
    /// A new, initialised conversion descriptor (kind 7).
    static AConv62Desc* New();
    OV_DECLARE_CLASS(AConv62Desc, AIODesc)

protected:
    void IConv62Desc() { IIODesc(kIOKindConv62); }
};

/// One alias of an undoable object. attach makes the alias refer to the
/// object; detach removes it (and may be called with a null object).
struct aliasSpec_struct {
    using AliasRtn = void (*)(AUndoable* object, aliasSpec_struct* spec);
    int32_t tag = 0;
    uint32_t dataSize = 0;
    void* data = nullptr;
    AliasRtn attach = nullptr;
    AliasRtn detach = nullptr;
};

class AAssociation : public AObject {
public:
    static constexpr uint32_t kInlineSize = 16;

    /// A new association owning a copy of the alias bytes. Raises
    /// "CORE_INVALID_VALUE" ("str valName", "long val") for a dataSize above
    /// 0x7FFFFFFF, "CORE_PTR_IS_NULL" ("str className" "AAssociation", "str
    /// methodName" "New", "str pointerName" "data") for null data with a
    /// dataSize above 0, "MEM_OUT_OF_MEMORY"; the half-made object is
    /// disposed.
    static AAssociation* New(int32_t lifeID, const aliasSpec_struct& alias);

    // Copies would share the owned alias bytes.
    AAssociation(const AAssociation&) = delete;
    AAssociation& operator=(const AAssociation&) = delete;

    /// Releases a separate block, then disposes as AObject.
    void Dispose() override;
    OV_DECLARE_CLASS(AAssociation, AObject)

    /// The life id and the alias; alias.data points into this association.
    void GetAlias(int32_t& lifeID, aliasSpec_struct& alias) const;

    /// The undo layer's chain link.
    AAssociation* next = nullptr;

protected:
    AAssociation() = default;
    ~AAssociation() noexcept(false) override {}
    void IAssociation(int32_t lifeID, const aliasSpec_struct& alias);

    int32_t lifeID = 0;
    aliasSpec_struct alias;
    unsigned char inlineData[kInlineSize] = {};
};

OVCORE_API_END
