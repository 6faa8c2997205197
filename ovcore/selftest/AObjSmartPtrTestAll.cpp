// The smart-pointer test: ownership of an attribute list passes from owning
// pointer to owning pointer, and every wrapper works on a copy of its own.
#include "ovcore/lists/AObjStackBasedWrapper.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/selftest/internal/BrokenContainerOp.h"
#include "ovcore/selftest/internal/ContainerTestGuard.h"
#include "ovcore/selftest/internal/ContainerTests.h"
#include "ovcore/undo/CoreAttrList.h"

namespace {

using ovcore::detail::AttrListWrapper;
using ListPtr = AObjSmartPtr<CoreAttrList>;

// to = from, an ownership transfer. The broken assignment copies the
// pointee but not the owns flag: from keeps owning it. (Assigning a pointer
// the object it already holds changes nothing, so the ownership goes back to
// from through an empty one.)
void Assign(ListPtr& to, ListPtr& from) {
    if (!ovcore::detail::IsContainerOpBroken(ovcore::detail::BrokenContainerOp::kSmartPtrAssignKeepsOwner)) {
        to = from;
        return;
    }
    ListPtr owner(from);
    ListPtr none;
    from = none;
    from = owner;
    to = owner;
}

// The locals go in reverse order: W4, W3 (which holds L1 itself by then),
// W2, W1, P3 (L2's last owner), P2, P1; l1 holds L1 only until W3 adopts it,
// so an early failure leaves nothing behind.
void RunOwnershipSteps() {
    ovcore::ObjectOwner<CoreAttrList> l1(CoreAttrList::New());
    ListPtr p1(CoreAttrList::New());  // L2
    ListPtr p2;
    p1->SetIsAUndoable(false);
    p1->SetIsAUndoable(false);
    Assign(p2, p1);
    if (!p2.Get() || !p2.Owns()) +XError("WHAT?", 0);
    ListPtr p3(p2);

    AttrListWrapper w1;
    AttrListWrapper w2(l1.Get());
    AttrListWrapper w3;
    w1 = l1.Get();
    AttrListWrapper w4(w1);
    w2 = l1.Get();
    w3 = w1;
    w1->SetIsAUndoable(false);
    w1->SetIsAUndoable(false);
    if (!w1.Get()) +XError("MORE CRAP", 0);
    w3.Adopt(l1.Release());
}

}  // namespace

bool AObjSmartPtrTestAll() {
    XError caught;
    const bool passed = ovcore::detail::RunGuarded(RunOwnershipSteps, caught);
    if (!passed) {
        StSetCurrentException current(&caught);
        if (caught.GetCode()) xraisexerror(caught);
    }
    return passed;
}
