#include "ovcore/events/QuiesceBusMasters.h"

#include <algorithm>
#include <vector>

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

}  // namespace

uint32_t RegisterQuiesceCallbacks(QCallback quiesce, RCallback restore, void* data) {
    if (!quiesce || !restore) {
        OV_ASSERT_FAILED("QCallback != NULL && RCallback != NULL");
        return 0;
    }
    if (!gTable) gTable = new std::vector<QuiesceEntry>;
    gTable->push_back({quiesce, restore, data, ++gLastId});
    return gLastId;
}

void RemoveQuiesceCallback(uint32_t id) {
    if (!gTable) return;
    const auto last =
        std::find_if(gTable->rbegin(), gTable->rend(), [&](const QuiesceEntry& e) { return e.id == id; });
    if (last != gTable->rend()) gTable->erase(std::next(last).base());
}

unsigned char QuiesceBusMasters() {
    if (!gTable) return true;
    // A callback may register or remove entries: the index is checked again.
    for (size_t i = gTable->size(); i-- > 0;) {
        if (i >= gTable->size()) continue;
        const QuiesceEntry e = (*gTable)[i];
        if (!e.quiesce(e.data)) return false;
    }
    return true;
}

void RestoreBusMasters(unsigned char flag) {
    if (flag || !gTable) return;
    for (size_t i = gTable->size(); i-- > 0;) {
        if (i >= gTable->size()) continue;
        const QuiesceEntry e = (*gTable)[i];
        e.restore(false, e.data);
    }
}
