// AUndoLayer: one level of undo history. It appends to its own block memory
// stream one record per object touched in the level and reads them back
// newest first. Record (the stream's typed operations, field tags on):
//   Long "prevLink"  start of the previous record, -1 for the first
//   Char "isNew"     1: created in this level, no image follows
//   Char4 "ClassID"  Long "LifeID"
//   image            only for isNew 0: the object's PutObjectToStream under
//                    the layer's undo descriptor; object pointers are Longs
//                    holding life ids (0 for none), written and read by the
//                    manager's pointer callbacks
// When the layer is first read back, a closing link (Long "prevLink", the
// start of the newest record or -1) is appended; its position is endPos.
// A layer also keeps the associations whose detach the manager deferred and
// objects handed to it for keeping. Layers belong to the memory undo manager.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

class AAssociation;
class AHashTable;
class ABlockMemStream;
class AUndoable;
class COvList;

class AUndoLayer : public ADomain {
public:
    enum PosCode : int32_t { AT_END = 0, AT_OBJECT = 1, AT_FRAMEMARK = 2 };

    /// Id of the debug subsystem "Undo" (0 until the manager registers it);
    /// flag 2 traces records as they are written and restored.
    static int UndoDbgID;

    /// A new, open, empty layer whose stream resolves pointers through the
    /// two callbacks (with no context). Raises "MEM_OUT_OF_MEMORY" (nothing
    /// left behind).
    static AUndoLayer* New(AStream::PtrReadRtn readCallback, AStream::PtrWriteRtn writeCallback);
    /// As New, the callbacks getting `context` (the memory manager passes
    /// itself: a level's pointers follow its own manager). Raises as New.
    static AUndoLayer* New(AStream::PtrReadRtn readCallback, AStream::PtrWriteRtn writeCallback,
                           void* context);

    AUndoLayer(const AUndoLayer&) = delete;  // would share the stream and the held objects
    AUndoLayer& operator=(const AUndoLayer&) = delete;

    OV_DECLARE_CLASS(AUndoLayer, ADomain)
    /// ADomain's line, then name, time and record count.
    void Dump(PrintfRtn printf, int32_t indent) override;
    /// Name handle + stream + object. Raises nothing.
    int32_t Size() override;

    /// Appends the object's record. Asserts "closed == FALSE",
    /// "member(p, AUndoable)", "memStr->useTags". Raises the stream's and
    /// the object's errors; the layer is then as it was before the call.
    /// Raises "UNDO_RECORD_UNDER_WAY" (nothing written) when called while
    /// the layer writes another record (from that object's Put).
    void CopyIn(APortable* object) override;
    /// Restores the object from the image at the read position (life id
    /// first). Asserts "posCode == AT_OBJECT", "classID == obj->GetClassID()".
    /// Raises the stream's and the object's errors.
    virtual APortable* CopyInto(APortable* object, int32_t classID, int32_t lifeID);
    /// Puts an association at the head of the chain (the layer owns it).
    virtual void CopyAssociation(AAssociation* association);
    /// Takes the newest association off (the caller owns it); 0 when none.
    virtual unsigned char PrevAssociation(AAssociation** out);
    /// Keeps an object until the layer is destroyed. Raises "MEM_OUT_OF_MEMORY".
    virtual void AddRef(AObject* object);
    /// Stores a copy of name (null: no name). Raises "MEM_OUT_OF_MEMORY"
    /// (the old name is kept then).
    virtual void SetNameCopy(const char* name);
    /// Copies the name, cut to size-1 and terminated; null for a null
    /// buffer or when the layer has no name (then "" when size >= 1).
    virtual char* GetNameCopy(char* buffer, int32_t size);
    virtual void SetTimestamp(int32_t seconds) { timestamp = seconds; }
    virtual int32_t GetTimestamp() { return timestamp; }
    /// NewByClassID(classID, 0) with the life id set. Raises the registry's errors.
    virtual APortable* CreateObject(int32_t classID, int32_t lifeID);
    /// Starts another backward walk from the closing link (layer closed).
    virtual void ResetToEnd();
    /// Reopens a closed layer for more records.
    virtual void ReOpen();
    /// The next header backwards (closing the layer first when open); 0 at
    /// the start. Raises the stream's errors, "DOMAIN_BAD_STRM_DATA" for a
    /// link that does not point back.
    virtual unsigned char PrevObjectInfo(unsigned char* isNew, int32_t* classID, int32_t* lifeID);
    /// Forward walk (unused by the manager): back to position 0.
    virtual void ResetToStart();
    /// Forward walk: the next header; 0 at the closing link. Asserts
    /// "posCode == AT_FRAMEMARK".
    virtual unsigned char NextObjectInfo(unsigned char* isNew, int32_t* classID, int32_t* lifeID);
    /// Appends a record read from `from` with PrevObjectInfo, copying its
    /// image. Asserts "closed == FALSE", "memStr->useTags". Raises the
    /// streams' errors; the layer is then as before the call.
    virtual void MergeIn(AUndoLayer* from, unsigned char isNew, int32_t classID, int32_t lifeID);
    /// Where the record the last PrevObjectInfo answered starts. Raises nothing.
    int32_t RecordStart() const { return boundPos; }
    /// Goes back to a record met in a backward walk: `start` is what
    /// RecordStart answered for it, `end` the start of the next newer record
    /// (RecordStart of the record met before it, or the closing link's
    /// position for the newest). Its image is then read as after
    /// PrevObjectInfo (for MergeIn). Raises the stream's errors,
    /// "DOMAIN_BAD_STRM_DATA" for positions outside the records.
    void SeekRecord(int32_t start, int32_t end);
    /// The closing link's position (the layer closed). Raises nothing.
    int32_t EndPosition() const { return endPos; }
    /// Moves every object held by `from` to this layer (once per merge).
    /// Raises "MEM_OUT_OF_MEMORY" (nothing moved then).
    virtual void TakeHeldObjects(AUndoLayer* from);
    /// Takes back the records a merge appended after ReOpen of a closed
    /// layer, leaving `records` records: the layer is closed again as it was
    /// before the ReOpen. Raises nothing (the closing link is in memory).
    void TakeBackMerged(int32_t records);
    /// True when the layer holds a record of lifeID. The first question
    /// walks the records once to index them (an open layer is open again
    /// after); later records join the index. Raises "MEM_OUT_OF_MEMORY" and
    /// the stream's errors (the layer as it was).
    bool HoldsRecordOf(int32_t lifeID);

    /// A number the manager gives the layer, unique among its levels (0 until
    /// it does). Raises nothing.
    void SetMark(int32_t value) { mark = value; }
    int32_t GetMark() const { return mark; }

    int32_t GetNumObjects() const { return numObjects; }
    int32_t GetImageSize() const { return imageSize; }
    bool IsClosed() const { return closed != 0; }
    /// True while CopyIn writes a record (the object's Put runs).
    bool IsWriting() const { return writing; }
    AStream* GetMemStream() const;
    /// The name (valid until it changes), or null.
    const char* GetName() const;
    /// Number of associations and held objects (for tests and the dump).
    int32_t CountAssociations() const;
    int32_t CountHeldObjects() const;

protected:
    AUndoLayer() = default;
    /// Stream, name, the deferred detaches (newest first, no object), the
    /// held objects, then ADomain.
    ~AUndoLayer() noexcept(false) override;
    void IUndoLayer(AStream::PtrReadRtn readCallback, AStream::PtrWriteRtn writeCallback,
                    void* context = nullptr);

    /// Class-mark body: Char "version".
    static void WriteClassCallback(void* context, AStream* stream, int32_t classID, char version);
    static char ReadClassCallback(void* context, AStream* stream, int32_t classID);

    Handle name = nullptr;
    int32_t timestamp = 0;
    ABlockMemStream* memStr = nullptr;
    unsigned char closed = 0;
    int32_t posCode = AT_END;
    int32_t prevLink = -1;
    int32_t endPos = 0;
    int32_t boundPos = 0;
    int32_t imageSize = 0;
    int32_t numObjects = 0;
    AAssociation* associations = nullptr;
    COvList* heldObjects = nullptr;

private:
    // The life ids the layer holds records of, made by the first
    // HoldsRecordOf; null until then.
    AHashTable* recordIndex = nullptr;
    int32_t mark = 0;
    // Set while CopyIn writes a record: anything written or walked then
    // would land inside it.
    bool writing = false;
    void BuildRecordIndex();
    // Enters lifeID in the index when there is one; answers whether it was
    // new there (for taking it back).
    bool IndexRecord(int32_t lifeID);
    void UnindexRecord(int32_t lifeID);
    // Writes the header of a record at the stream's end; answers its start.
    int32_t WriteHeader(unsigned char isNew, int32_t classID, int32_t lifeID);
    // Reads a record's header (its link into prevLink); answers isNew.
    unsigned char ReadHeader(unsigned char* isNew, int32_t* classID, int32_t* lifeID);
    // Traces the stream through dprintf for one record when flag 2 is on.
    bool TraceOn() const;
    // The destruction's host code: each deferred detach (with no object),
    // then the held objects' Dispose.
    void DetachAll();
    void DisposeHeld();
};

OVCORE_API_END
