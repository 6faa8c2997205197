#include "ovcore/events/QuiesceBusMasters.h"

#include <algorithm>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/events/internal/QuiesceTesting.h"
#include "ovcore/runtime/Fatal.h"

namespace {

struct QuiesceEntry {
    QCallback quiesce;
    RCallback restore;
    void* data;
    uint32_t id;
};

// Process-wide and unlocked, as the drivers register from one thread; made on
// the first registration and never deleted.
std::vector<QuiesceEntry>* gTable = nullptr;
uint32_t gLastId = 0;

// A walk of the table from the last entry down: `below` entries are still to
// be called. A callback may remove entries, so a removal below the walk's
// place moves it down with them: no entry is called twice or passed over.
struct QuiesceWalk {
    size_t below;
    QuiesceWalk* outer;
};
QuiesceWalk* gWalks = nullptr;  // the innermost; a callback may walk again

template <class Call>
void WalkDown(Call&& call) {
    QuiesceWalk walk{gTable->size(), gWalks};
    gWalks = &walk;
    struct Pop {
        QuiesceWalk& walk;
        ~Pop() { gWalks = walk.outer; }
    } pop{walk};
    while (walk.below > 0) {
        const QuiesceEntry e = (*gTable)[--walk.below];
        if (!call(e)) return;
    }
}

}  // namespace

uint32_t RegisterQuiesceCallbacks(QCallback quiesce, RCallback restore, void* data) {
    if (!quiesce || !restore) {
        OV_ASSERT_FAILED("QCallback != NULL && RCallback != NULL");
        return 0;
    }
    if (!gTable) gTable = new std::vector<QuiesceEntry>;
    // After 2^32 registrations the counter wraps: 0 answers a refusal, and an
    // id still in use would make RemoveQuiesceCallback take the wrong entry.
    const auto inUse = [](uint32_t id) {
        return std::any_of(gTable->begin(), gTable->end(), [&](const QuiesceEntry& e) { return e.id == id; });
    };
    do {
        ++gLastId;
    } while (gLastId == 0 || inUse(gLastId));
    gTable->push_back({quiesce, restore, data, gLastId});
    return gLastId;
}

void RemoveQuiesceCallback(uint32_t id) {
    if (!gTable) return;
    const auto last =
        std::find_if(gTable->rbegin(), gTable->rend(), [&](const QuiesceEntry& e) { return e.id == id; });
    if (last == gTable->rend()) return;
    const auto at = std::next(last).base();
    const auto position = static_cast<size_t>(at - gTable->begin());
    gTable->erase(at);
    for (QuiesceWalk* w = gWalks; w; w = w->outer)
        if (position < w->below) --w->below;
}

unsigned char QuiesceBusMasters() {
    if (!gTable) return true;
    unsigned char answer = true;
    WalkDown([&](const QuiesceEntry& e) { return (answer = ovcore::CallHost(e.quiesce, e.data)) != 0; });
    return answer ? true : false;
}

void RestoreBusMasters(unsigned char flag) {
    if (flag || !gTable) return;
    WalkDown([](const QuiesceEntry& e) {
        ovcore::CallHost(e.restore, static_cast<unsigned char>(false), e.data);
        return true;
    });
}

void SetLastQuiesceIdForTesting(uint32_t id) { gLastId = id; }
