// The record lists' entry and exit steps, the debugging registry of list
// ids and the consistency check.
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/internal/DLRecords.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace ovcore::detail {
namespace {

// Zero means the subsystem has not been registered. DLDebugging treats that as off, so no check
// runs and no id is tracked before then.
int gDLDbgID = 0;
constexpr DebugSubsystem kDebugSubsystems[] = {{"DL", &gDLDbgID}};
const DebugSubsystemDeclaration kDeclared(kDebugSubsystems);

// Nested entry points of one thread: only the outermost checks.
thread_local int tNesting = 0;

// Live and deleted list ids; never destroyed, so that lists may outlive
// static destruction.
struct Registry {
    // Guards both sets. The registry is shared by all threads, although a single list is used by
    // one thread at a time.
    ovcore::detail::Mutex lock;
    std::unordered_set<intptr_t> live OV_GUARDED_BY(lock), deleted OV_GUARDED_BY(lock);
};
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

bool IsDeleted(intptr_t list) {
    Registry& r = TheRegistry();
    const ovcore::detail::MutexHeld hold(r.lock);
    return r.deleted.count(list) != 0;
}

// Reports the message and answers false, so that a check can report and give up in one return
// statement.
bool Fail(const char* message) {
    (void)OV_FATAL(message);
    return false;
}

bool IsListThread(intptr_t list, Handle thread) {
    for (Handle t = Hdr(list).firstThread; t; t = Thr(t).next)
        if (t == thread) return true;
    return false;
}

// Tells whether ref hangs on the node's own chain, the half of the link that a slot's reference
// block cannot prove by itself.
bool RefInChain(DLNode* node, Handle ref) {
    for (Handle r = node->firstRef; r; r = Ref(r).next)
        if (r == ref) return true;
    return false;
}

bool CheckEnds(intptr_t list) {
    const DLHeader& h = Hdr(list);
    if (h.top && h.top->prev) return Fail("Linklist tophdl element's prev pointer not NULL");
    if (h.bottom && h.bottom->next) return Fail("Linklist btmhdl element's next pointer not NULL");
    // Applies only while the main list is current. When a thread is current, CheckSlots looks for
    // the current record among that thread's slots instead.
    if (h.currentThread == 0 && h.current) {
        bool inList = false;
        for (DLNode* n = h.top; n && !inList; n = n->next) inList = n == h.current;
        if (!inList) return Fail("DL current not in the list.  Main list.");
    }
    return true;
}

bool CheckLinks(intptr_t list) {
    const DLHeader& h = Hdr(list);
    // Walks are bounded by the count, so a cycle cannot hang the check.
    int64_t forward = 0;
    // With a count of 3 and a cycle, the walk stops after 4 nodes. The last node seen is compared
    // with bottom first, then 4 with 3, so one of the two tests fails.
    DLNode* last = nullptr;
    for (DLNode* n = h.top; n && forward <= h.count; n = n->next, ++forward) last = n;
    if (last != h.bottom) return Fail("linked list is disjoint.  top not linked in a chain to btm");
    if (forward != h.count) return Fail("forward links indicates incorrect number of records.");
    int64_t backward = 0;
    for (DLNode* n = h.bottom; n && backward <= h.count; n = n->prev) ++backward;
    if (backward != h.count) return Fail("backward links indicates incorrect number of records.");
    // Needs no bound of its own: the forward walk has just reached a null next after exactly count
    // nodes.
    for (DLNode* n = h.top; n; n = n->next) {
        if (!n->record) return Fail("Userdata handle is zero");
        OvCheckhandle(n->record);
    }
    return true;
}

// Follows each link from the slot to its reference block and back: the block must name this
// thread, this slot and a node whose chain holds it. CheckNodes walks the same links from the
// node's side.
bool CheckSlots(intptr_t list, Handle thread) {
    const DLThread& t = Thr(thread);
    int32_t filled = 0;
    bool currentFound = false;
    for (int32_t slot = 0; slot <= t.tail; ++slot) {
        Handle ref = Slots(thread)[slot];
        if (!ref) {
            // A clean thread that holds records has no empty slot up to its tail. In other threads
            // gaps are allowed and are simply skipped.
            if (t.clean && t.count > 0) return Fail("Thread indicated as clean is not");
            continue;
        }
        ++filled;
        if (Ref(ref).thread != thread)
            return Fail("reference block in thread array does not point back to thread");
        if (Ref(ref).placing != slot) return Fail("placing value in the reference is not correct");
        if (!RefInChain(Ref(ref).node, ref))
            return Fail("could not find reference block in the block's reference list");
        currentFound = currentFound || Ref(ref).node == Hdr(list).current;
    }
    if (Hdr(list).currentThread == reinterpret_cast<intptr_t>(thread) && Hdr(list).current && !currentFound)
        return Fail("DL current not on current thread.");
    // The tail is an index and the count a number of records: with a tail of 4 and one empty slot,
    // 4 slots are filled and the count must be 4.
    if (filled != t.count) return Fail("thread count field not equal to nonNil entries in the thread array");
    return true;
}

bool CheckThreads(intptr_t list) {
    for (Handle thread = Hdr(list).firstThread; thread; thread = Thr(thread).next) {
        const DLThread& t = Thr(thread);
        // A count of 3 needs slots 0 to 2, so the tail must be at least 2. Gaps may push the tail
        // higher, but never lower.
        if (t.count - 1 > t.tail) return Fail("Thread count exceeds thread tailindex");
        if (t.currentSlot > t.tail) return Fail("Thread current record index exceeds thread count");
        // Must come before CheckSlots, which reads the slot array as soon as the tail is 0 or
        // more.
        if (t.tail >= 0 && !t.slots) return Fail("Thread count exceeds thread tailindex");
        if (!CheckSlots(list, thread)) return false;
    }
    return true;
}

bool CheckNodes(intptr_t list) {
    const bool threads = Hdr(list).firstThread != nullptr;
    for (DLNode* n = Hdr(list).top; n; n = n->next) {
        if (!threads && n->firstRef)
            return Fail("List with no threads has a record with a non NULL reference chain");
        for (Handle ref = n->firstRef; ref; ref = Ref(ref).next) {
            Handle thread = Ref(ref).thread;
            // The thread handle is matched against the list's chain before Thr reads through it
            // below.
            if (!IsListThread(list, thread))
                return Fail("ordering in a block's reference chain does not exist");
            const int32_t placing = Ref(ref).placing;
            // The range is tested first, so the slot array is indexed only from 0 to the tail.
            if (placing < 0 || placing > Thr(thread).tail || Slots(thread)[placing] != ref)
                return Fail("placing indicated in reference on block's ref list, is not the case");
        }
    }
    return true;
}

// A null current record is legal in two cases: the list is empty, or the current thread holds no
// records even though the list does.
bool CheckCurrent(intptr_t list) {
    const DLHeader& h = Hdr(list);
    if (h.current || h.count == 0) return true;
    if (h.currentThread == 0) return Fail("Current pointer NULL on nonzero count. Main list.");
    if (Thr(AsThread(h.currentThread)).count > 0)
        return Fail("Current pointer NULL on nonzero count. Thread Set.");
    return true;
}

}  // namespace

bool DLDebugging() {
    // Registered by whichever thread makes the first list: read as it is stored.
    const int id = std::atomic_ref<int>(gDLDbgID).load(std::memory_order_acquire);
    return id != 0 && dbgTestFlag(id, 1) != 0;
}

void DLRegisterDebug() { dbgRegSubSystems(kDebugSubsystems); }

void DLRegistryCreated(intptr_t list) {
    // Lists made or deleted while debugging is off leave no trace, so IsDeleted knows just the
    // deletions made while it was on.
    if (!DLDebugging()) return;
    Registry& r = TheRegistry();
    const ovcore::detail::MutexHeld hold(r.lock);
    // The allocator may hand a deleted list's address to a new list.
    r.deleted.erase(list);
    r.live.insert(list);
}

void DLRegistryDeleted(intptr_t list) {
    if (!DLDebugging()) return;
    Registry& r = TheRegistry();
    const ovcore::detail::MutexHeld hold(r.lock);
    r.live.erase(list);
    r.deleted.insert(list);
}

// The deleted test comes first because the other checks read the header, which a deleted list no
// longer has. The first failing check ends the run, so later ones can build on what earlier ones
// have proved.
bool DLCheckList(intptr_t list) {
    if (IsDeleted(list)) return Fail("List ID passed in has been Deleted Already.");
    bool ok = false;
    try {
        ok = CheckCurrent(list) && CheckEnds(list) && CheckLinks(list) && CheckThreads(list) &&
             CheckNodes(list);
    } catch (...) {
        // An error from a check, such as one raised by OvCheckhandle, becomes a failed check. The
        // destructor of DLCall runs this, and an exception leaving a destructor would end the
        // program.
        return Fail("linked list assertion check failed");
    }
    return ok;
}

void RefuseWhileSorting(intptr_t list) {
    if (Hdr(list).sorting) +XError("DL_LIST_IN_USE", 0);
}

// Refuses a change to the thread being sorted; other threads of the list stay open to change. With
// walksToo it also refuses a thread that any print walk, inner or outer, is going through.
void RefuseOnBusyThread(intptr_t list, Handle thread, bool walksToo) {
    if (Hdr(list).sorting == thread) +XError("DL_LIST_IN_USE", 0);
    if (!walksToo) return;
    for (const DLWalk* w = Hdr(list).walks; w; w = w->outer)
        if (w->thread == thread) +XError("DL_LIST_IN_USE", 0);
}

// Has to run while the node is still linked, since it reads node->next. A walk about to visit the
// node goes on with its successor, or ends when that is null.
void StepWalksPast(intptr_t list, DLNode* node) {
    for (DLWalk* w = Hdr(list).walks; w; w = w->outer)
        if (w->next == node) w->next = node->next;
}

// Nested calls are counted but not checked, because the outer call may have the list half changed
// at that moment. A list of 0 counts as a level and checks nothing.
DLCall::DLCall(intptr_t list, bool checkOnExit)
    : list_(list), outermost_(tNesting++ == 0), checkOnExit_(checkOnExit) {
    if (!outermost_ || list_ == 0 || !DLDebugging()) return;
    // A deleted id is not tested as a handle, since its memory is gone; DLCheckList reports it by
    // its own message.
    if (!IsDeleted(list_)) OvCheckhandle(reinterpret_cast<Handle>(list_));
    DLCheckList(list_);
}

DLCall::~DLCall() {
    // Runs for nested calls and skipped checks too, to balance the increment in the constructor.
    --tNesting;
    if (outermost_ && checkOnExit_ && list_ != 0 && DLDebugging()) DLCheckList(list_);
}

}  // namespace ovcore::detail
