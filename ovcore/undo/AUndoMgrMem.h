// AUndoMgrMem: the library's undo manager, keeping the whole history in
// memory. The host makes it with New(maxLevels), installs it with
// AUndoMgr::SetUndoMgr, marks each user step with SavePoint(name) and calls
// Undo, Redo and the other history operations.
//
// Levels (AUndoLayer) hold, for every object touched in one step, its
// before-image or a note that it was created in that step; objects are named
// by life ids, which the manager hands out (never reused). Replaying a level
// records the present state of every object it touches into an inverse
// level, which is what the opposite operation replays. A generation number
// names the level being recorded, so that an object is imaged once per level.
//
// Life ids come from one counter for the whole process, so that two
// managers (one per document) never name two objects alike; every live
// manager, installed or not, forgets an object when it is destroyed, and an
// object one manager's undo takes out (from the moment it is taken out). A
// change is skipped exactly when this manager's current level holds the
// object's record (a generation number may be another manager's); a replay
// acts on the one live object of each life id, whichever manager lists it.
//
// Error codes: "UNDO_NOTHING_LEFT" (no parameters): Undo with no past level
// or Redo with no future level; "UNDO_REPLAY_RUNNING" (no parameters): a
// history operation called from host code the manager is calling (a
// replay's waiting routine or Unplug, a level's deferred detach or held
// object's Dispose, an image's Put, Dump's printf), or while any manager's
// replay runs on the thread, which changes nothing; "MEM_OUT_OF_MEMORY" and
// the layers', streams' and objects' errors pass through;
// "UNDO_RECORD_UNDER_WAY" (no parameters): an undoable object changed,
// made or disposed of from the Put of an image the manager is writing
// (the image would hold its record), which records nothing; an object this
// manager imaged in the level already (outside a replay) goes on, as it
// records nothing more.
//
// From such host code the history is refused, and a Dispose of the manager
// waits until the manager's call under way returns or raises; while a
// replay runs, a Dispose of any other manager waits until it ends.
//
// Threads: a manager and the objects it records are used by one thread at a
// time; the process's list of live managers is under its own lock.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

class AHashTable;
class APortable;
class AUndoLayer;
class COvList;

class AUndoMgrMem : public AUndoMgr {
public:
    /// A new manager holding at most maxLevels levels a side (not installed);
    /// a negative maxLevels is 0 (no level is ever made).
    /// Registers the debug subsystem "Undo" when it has no id yet. Raises
    /// "MEM_OUT_OF_MEMORY" (nothing left behind).
    static AUndoMgrMem* New(int32_t maxLevels);

    AUndoMgrMem(const AUndoMgrMem&) = delete;  // would share the lists and tables
    AUndoMgrMem& operator=(const AUndoMgrMem&) = delete;

    OV_DECLARE_CLASS(AUndoMgrMem, AUndoMgr)
    /// The fields, the tables and every level (future from the oldest down,
    /// past from the newest up). Writes through printf only.
    void Dump(PrintfRtn printf, int32_t indent) override;
    /// Levels with their contents, both tables and the object.
    int32_t Size() override;
    /// Destroys the manager; from host code the manager is calling (a
    /// replay's waiting routine or Unplug, a level's detach or held object's
    /// Dispose) only notes it, and the manager goes when its call under way
    /// returns or raises; while another manager's replay runs on this
    /// thread, it goes when that replay ends; from its own destruction does
    /// nothing.
    void Dispose() override;

    /// Records a creation in the current level (a life id first when the
    /// object has none). Raises "MEM_OUT_OF_MEMORY" and the stream's errors
    /// with nothing recorded; writes the record into the level's stream.
    /// Raises "UNDO_RECORD_UNDER_WAY" (nothing asked or recorded) from the
    /// Put of an image the current level is writing.
    void ObjectCreating(AUndoable* object) override;
    /// Records the before-image once per level (in a replay, once in the
    /// inverse level besides the replay's own record of each object its
    /// level names); any change outside a replay ends the redo history.
    /// Raises as ObjectCreating, except for an object this manager imaged in
    /// the level already outside a replay (nothing more to record).
    void ObjectChanging(AUndoable* object) override;
    /// Records nothing; 0. Raises nothing.
    unsigned char ObjectAssociating(AUndoable* object, const aliasSpec_struct& spec) override;
    /// Keeps the association in the current level and answers 1; 0 without
    /// a level. Raises "MEM_OUT_OF_MEMORY".
    unsigned char ObjectDisassociating(AUndoable* object, const aliasSpec_struct& spec) override;
    /// Forgets the object's life id; 1 (storage kept until the next save
    /// point) for an object undo is on for, 0 when the redo history's
    /// disposal ended with the manager's own. Raises "MEM_OUT_OF_MEMORY" (the
    /// object forgotten all the same), which a Dispose of the object (and a
    /// tree's DisposeAll) forestalls: it makes the room first, and raises
    /// before anything goes. An object whose storage the manager
    /// already keeps (taken out by an undo, or destroyed before) fails the
    /// assertion "disposal of the object of life id <n> that undo took out:
    /// the undo manager owns it" and answers 1: the storage is freed once,
    /// at the next save point.
    unsigned char ObjectDestructing(AUndoable* object) override;
    /// Keeps the object with the current level; disposes of it without one.
    /// Raises "MEM_OUT_OF_MEMORY" (the object stays the caller's) and what
    /// its Dispose raises.
    void AddRef(AObject* object) override;
    /// 1 while changes are recorded into a level. Raises nothing.
    unsigned char IsThereACurrentLayer() override;
    /// Closes the current level and opens a new one named with a copy of
    /// name; drops the oldest level when maxLevels are held; releases the
    /// storage of objects destroyed since the last save point. Raises
    /// "MEM_OUT_OF_MEMORY" (no level added or dropped then),
    /// "UNDO_REPLAY_RUNNING".
    void SavePoint(char* name) override;
    /// Folds the current level into the one before (the older image of an
    /// object wins). All or nothing: raises "MEM_OUT_OF_MEMORY", the streams'
    /// errors (levels and generation as they were), "UNDO_REPLAY_RUNNING".
    void MergeSavePoint() override;
    /// Undoes the newest past level. Raises "UNDO_NOTHING_LEFT" and the
    /// replay's errors, "UNDO_REPLAY_RUNNING" (nothing changed) while a
    /// replay of any manager runs; on an error (an allocation's, an image's,
    /// a host routine's before any Unplug returned) the objects and levels
    /// keep the state they had before the call. Once an Unplug returned (the
    /// host let its object go), a host routine's error (a later Unplug, the
    /// waiting routine) passes on after the replay has ended, the object
    /// whose Unplug raised still live and the host's.
    /// Ownership: an object created in the level undone is taken out: its
    /// Unplug is called (the host drops its references to it there), it
    /// leaves the life-id table and from then on belongs to the manager,
    /// which frees its storage without running its destructor at the next
    /// save point (a Redo before that makes a new object in its place). The
    /// host never disposes of such an object.
    /// Host code of the replay (the waiting routine, which first comes once
    /// every object created in the level is unplugged; an Unplug; an image's
    /// Get) may dispose of objects: one not yet unplugged goes as any live
    /// object and is not taken out; one taken out (its own Unplug's object
    /// too) fails the take-out assertion, its storage freed once at the next
    /// save point.
    /// A disposal of the manager from an image's Put of the replay's first
    /// pass (its document closed; before any Unplug) ends the replay there:
    /// the host gets the objects as they were when it closed, and the
    /// replay does not finish. Nothing more is made, recorded or taken out;
    /// the objects the replay made again so far that the host did not
    /// dispose of go with the manager (no image had been given them: the
    /// host never held them); what it holds or links to is the host's, the
    /// Put's own object too. From later host code (an Unplug, the waiting
    /// routine, a Get) the objects are taken out, and the level's images
    /// all applied (one left out could keep a link to an object taken out),
    /// before the replay ends.
    /// A failure once an Unplug returned (an image's Get that raises, memory)
    /// gives the objects the level names their state back and the objects
    /// taken out are live again; what the host's Unplug dropped outside the
    /// level the host puts back, for each object it unplugged in the call
    /// that is live again (FindObjectByLifeID of its life id answers it).
    void Undo() override;
    /// Redoes the newest future level; raises as Undo.
    void Redo() override;
    /// Undoes every level stamped at or after time. Raises as Undo. An object
    /// an earlier level of the call made again may link to one a later level
    /// takes out before the host has seen it: the host's Unplug clears links
    /// from every node any live manager lists, not only those it knows.
    /// A disposal of the manager from host code of a replay (its document
    /// closed) ends the call once that replay has ended.
    void UndoToTime(int32_t time) override;
    /// Redoes every level stamped before time. Raises as Redo (and UndoToTime).
    void RedoToTime(int32_t time) override;
    /// The name of the level Undo would undo, into buffer (which must hold
    /// it); null without one. Raises nothing.
    char* GetUndoNameCopy(char* buffer) override;
    /// As GetUndoNameCopy for Redo.
    char* GetRedoNameCopy(char* buffer) override;
    /// Levels on the undo (0) or redo (other) side. Raises nothing.
    int32_t NumLevels(UndoRedo_t which) override;
    unsigned char GetLevelInfo(UndoRedo_t which, int32_t index, char* name, int32_t nameSize,
                               int32_t* time) override;
    int32_t GetGenerationNum() override { return currentGeneration; }
    /// Drop levels (their deferred detaches run, held objects go); the
    /// generation, life ids and kept storage stay. Raise what a detach or a
    /// held object's disposal raises (after every level went),
    /// "UNDO_REPLAY_RUNNING" (nothing changed).
    void Clear() override;
    void ClearPast() override;
    void ClearFuture() override;
    /// Undo, then drops the redo side. Raises as Undo.
    void Abort() override;
    /// With doIt, drops the oldest past levels (never the current one) until
    /// bytes are freed; answers the bytes freed (0 while a replay runs).
    /// Raises what a dropped level's detach or held object's disposal
    /// raises (that level gone, the wringing stopped there).
    int32_t WringMemory(int32_t bytes, unsigned char doIt) override;

    /// maxLevels = n (0 when negative); drops the oldest levels of each side
    /// beyond it, all of them even when a level's host code raises (its
    /// first error passes on after). Raises "UNDO_REPLAY_RUNNING" (nothing
    /// changed).
    virtual void SetMaxLevels(int32_t n);
    virtual int32_t GetMaxLevels() { return maxLevels; }
    /// The live object with that life id, or null.
    virtual AUndoable* FindObjectByLifeID(int32_t lifeID);

    /// The last life id this manager handed out (0 before the first); the
    /// ids of one manager rise but need not follow one another.
    int32_t GetLastLifeID() const { return lastLifeID; }
    /// Storage blocks kept for objects destroyed since the last save point.
    int32_t NumDeadObjects() const;
    /// Live objects known by life id.
    int32_t NumLiveObjects() const;

protected:
    AUndoMgrMem() = default;
    /// Uninstalls itself when installed, then releases levels, kept storage
    /// and tables; the live objects get life id 0 when no other manager
    /// lives (another's levels may name them). Raises what a level's detach
    /// or held object's disposal raises, once everything is released.
    ~AUndoMgrMem() noexcept(false) override;  // NOLINT(bugprone-exception-escape)
    void IUndoMgrMem(int32_t maxLevels);

    /// Position 1 of doneList, or null.
    virtual AUndoLayer* CurrentLayer();
    virtual void SaveImage(AUndoable* object, unsigned char isNew);
    /// Hands out the next life id of the process and enters the object in
    /// objList.
    virtual int32_t RegisterObject(AUndoable* object);
    /// Replays position 1 of todoList.
    virtual void Do();

private:
    /// Raises "UNDO_RECORD_UNDER_WAY" while the current level writes a
    /// record (an object's Put runs), unless `changed` is an object noted
    /// in that level outside a replay (its change records nothing).
    void RefuseWhileWriting(const AUndoable* changed);
    /// True when objList notes the object's record in the layer. Raises
    /// nothing.
    bool NotedIn(const AUndoLayer* layer, const AUndoable* object) const;
    /// Raises "UNDO_REPLAY_RUNNING" while a call of the manager that reaches
    /// host code is under way, or a replay of any manager on this thread.
    void RefuseDuringReplay() const;
    /// Runs work, which may reach host code; a Dispose asked for meanwhile
    /// happens when the outermost such work ends. Answers false when the
    /// manager went then (this is freed).
    template <class Work>
    bool Bracket(Work&& work);
    /// A history call of the host: refused from host code the manager is
    /// calling, then run in Bracket.
    template <class Work>
    void AsHostCall(Work&& work);
    /// Forgets object when this manager knows it by its life id (it was
    /// destroyed while another manager or none was installed, or a document
    /// was read into it). Raises nothing.
    void ForgetDestroyed(const AUndoable* object);
    /// The object's life id: a new one when it has none, else the one it has
    /// (entered in objList when another manager gave it, unless a manager
    /// keeps its storage). Raises "MEM_OUT_OF_MEMORY" (nothing entered).
    int32_t Know(AUndoable* object);
    /// The destruction notice: every live manager but the installed one
    /// forgets the object; one that keeps its storage (an object an undo
    /// took out) keeps it, and the disposal fails the take-out assertion.
    static void TellOtherManagers(AUndoable* object, AUndoMgr* installed);
    /// The notice of a document read into object: every live manager, the
    /// installed one too, forgets it, and a replay under way lets it go;
    /// it stays live and the host's. Raises nothing.
    static void TellManagersItLeaves(AUndoable* object);
    /// True when objList holds object under its life id. Raises nothing.
    bool Knows(const AUndoable* object) const;
    /// The one live object of the process with that life id: this
    /// manager's, else another live manager's; null when none. Raises nothing.
    AUndoable* FindLive(int32_t lifeID);
    /// The life id under which some live manager keeps storage (this one
    /// first), 0 when none does. Raises nothing.
    int32_t FindKeptID(void* storage);
    struct Replay;
    /// Every other live manager forgets object, which this one's replay
    /// takes out; those that listed it are noted in replay, in the room
    /// made for them. Raises nothing.
    void ForgetElsewhere(AUndoable* object, Replay& replay);
    /// Room for ForgetElsewhere's notes of every object replay takes out.
    /// Raises std::bad_alloc (nothing changed).
    void RoomToForget(Replay& replay);
    /// Disposes of the managers whose disposal waited for this thread's
    /// replay to end (none while it runs). Raises what their disposal raises.
    static void DisposeDeferred();
    /// True when this manager's current level already holds the object's
    /// record, so that a change records nothing, whatever the object's
    /// last-save generation (another manager, or one before this, may have
    /// left any number). Without a level, the generation decides. Raises
    /// "MEM_OUT_OF_MEMORY" and the level's stream errors.
    bool ImagedInCurrentLevel(const AUndoable* object);
    /// Notes in objList that the current level holds the object's record.
    /// Raises nothing.
    void NoteRecorded(const AUndoable* object, AUndoLayer* layer);
    /// One Undo (undo true) or Redo, without the host-call bracket; the
    /// managers disposed of meanwhile go at its end.
    void ReplayOnce(bool undo);
    void ReplayInScope(bool undo);
    /// A replay's record of an object its level names: ObjectChanging
    /// without the test whether the level holds one. Raises as it.
    void ImageReplayed(AUndoable* object);
    /// ObjectChanging's record, once it is to be made. Raises as it.
    void LogImage(AUndoable* object);
    /// ObjectCreating's and ObjectChanging's record of a known object.
    void RecordImage(AUndoable* object, unsigned char isNew);
    /// SavePoint's work.
    void OpenLevel(char* name);
    /// A new newest level of doneList named with a copy of name (null when
    /// maxLevels is 0), after the kept storage is released; nothing dropped.
    /// Raises "MEM_OUT_OF_MEMORY" (no level added).
    AUndoLayer* AddLevel(const char* name);
    /// MergeSavePoint's work: all of it or, on an error, nothing.
    void MergeLevels();
    void MergeInto(AUndoLayer* prev, AUndoLayer* cur);
    /// Dump's work.
    void DumpLevels(PrintfRtn printf, int32_t indent);
    static void WriteCallback(void* context, AStream* stream, const char* label, APortable* object);
    static APortable* ReadCallback(void* context, AStream* stream, const char* label);

    void RememberID(int32_t lifeID, void* storage);
    /// The routine of the objects' end hook: room in installed, when it is
    /// an AUndoMgrMem, for the notes of count more ends (MakeRoomForEnds).
    static void RoomForEnds(AUndoMgr* installed, int64_t count);
    /// Room in deadList for count more entries. Raises "MEM_OUT_OF_MEMORY"
    /// (nothing changed but room).
    void MakeRoomForEnds(int64_t count);
    int32_t FindID(void* storage);
    void ForgetID(void* storage);
    void AddLive(AUndoable* object);
    void RemoveLive(int32_t lifeID);
    void ReleaseDead();
    void DisposeLevels(COvList* list);
    /// Enters the process's list of live managers, which the destruction
    /// notice walks. Raises nothing.
    void JoinLiveManagers();
    /// The destructor's phases: leave the process's list of live managers,
    /// and take the live objects' ids (those no other manager knows) before
    /// disposing of objList. Raise what the objects' SetLifeID and Dispose
    /// raise.
    void LeaveLiveManagers();
    void ForgetLiveObjects();
    void DropOldest(COvList* list, int32_t keep);
    bool Tracing() const;

    // The steps of Do, over one replay's state.
    bool RunReplay(Replay& replay);
    void OpenInverse(Replay& replay);
    void RecordReplayed(Replay& replay);
    void MakeAgain(Replay& replay, int32_t classID, int32_t lifeID);
    /// The live object the replay acts on for lifeID: this manager's, or
    /// another's, which this one takes on for the replay. Raises
    /// "MEM_OUT_OF_MEMORY" (nothing taken on).
    AUndoable* ReplayTarget(Replay& replay, int32_t lifeID);
    void ForgetTakenOn(Replay& replay);
    void ForgetRecorded(Replay& replay);
    /// Lists as the manager's the storage of every object the level
    /// created, but for those the replay made again. Raises
    /// "MEM_OUT_OF_MEMORY", std::bad_alloc.
    void KeepTakenOut(Replay& replay);
    void TakeOutCreated(Replay& replay);
    /// The waiting routine once every Unplug is done.
    void WaitAfterTakeOut(Replay& replay);
    /// The host disposes of object while this manager's replay runs: it
    /// leaves every list of the replay. Raises nothing.
    void LeaveReplay(const AUndoable* object);
    /// A document is read into object while this manager's replay runs: it
    /// leaves every list of the replay, and storage kept for it as one taken
    /// out is the host's again. Raises nothing.
    void ReadOutOfReplay(const AUndoable* object);
    /// LeaveReplay's and ReadOutOfReplay's work: storage kept for a
    /// taken-out object stays the manager's only when it was disposed of
    /// once its Unplug ran. Raises nothing.
    void LeaveReplayLists(const AUndoable* object, bool readInto);
    void ApplyImages(Replay& replay);
    void DisposeRemadeTakenOut(Replay& replay);
    unsigned char DisposedTwice(AUndoable* object);
    static void ReportDisposedTwice(int32_t lifeID);
    void RestoreInverse(Replay& replay);
    void ApplyInverse(Replay& replay);
    void HandBackForgotten(Replay& replay);
    void DropInverse(Replay& replay);
    void ReturnTakenOut(Replay& replay);
    void ApplyAssociations(AUndoLayer* level);
    /// Do's last step: the replayed level leaves todoList and the generation
    /// moves; its associations run, it is disposed of, and so is the level
    /// the inverse level displaced. Raises the replay's first error held,
    /// else what an association or a disposal raises (every step runs).
    void ConsumeLevel(Replay& replay);
    void ApplyEachAssociation(AUndoLayer* level);

    int32_t maxLevels = 0;
    int32_t lastLifeID = 0;
    int32_t currentGeneration = 1;
    unsigned char undoRedoMode = 0;
    unsigned char recording = 1;
    unsigned char disposeWhenDone = 0;
    // Disposed of while another manager's replay ran: goes at its end.
    unsigned char disposeAfterReplay = 0;
    // The last mark given to a level of this manager.
    int32_t lastLevelMark = 0;
    // Calls of the manager under way that may reach host code.
    int32_t hostCallDepth = 0;
    // The replay under way, whose lists a host disposal updates.
    Replay* replaying = nullptr;
    // The next live manager of the process (the list the destruction notice
    // walks).
    AUndoMgrMem* nextLive = nullptr;
    AHashTable* objList = nullptr;
    AHashTable* deadList = nullptr;
    COvList* doneList = nullptr;
    COvList* todoList = nullptr;
    COvList* past = nullptr;
    COvList* future = nullptr;
};

OVCORE_API_END
