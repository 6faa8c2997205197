// The planned call of a prepared command line.
#include "ovcore/quelt/internal/CallPlan.h"

#include <cstring>

#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/CallCommand.h"
#include "ovcore/quelt/internal/CallDecl.h"
#include "ovcore/quelt/internal/ParmBlock.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/runtime/XError.h"

namespace ovcore::detail {

void CallPlan::Clear() {
    for (value_t& v : owned_) ReleaseValue(&v);
    owned_.clear();
    fixed_.clear();
    computed_.clear();
    def_ = nullptr;
}

bool CallPlan::Prepare(CallDef** def, std::span<const PlanRecord> records, const char* defaults) {
    Clear();
    if ((*def)->getReturnID() != 0 || records.size() > kQueltMaxArgs)
        return false;  // a function: retVal_NULL
    const std::vector<CallDef::ParmItem>& items = (*def)->Parms();
    int32_t size = 0;
    for (const auto& item : items) size += Slot32(KindOf(item.tid));
    if (size > CallDef::kBlockLimit) return false;
    parm_t named[kQueltMaxArgs];
    for (size_t r = 0; r < records.size(); ++r)
        quelt::stpcpy(named[r].name, records[r].name, PARMNAME_CHARS - 1);
    if (!(*def)->getParmDecl()) return Done(def);  // no parameters: a block of zeros
    int picks[CallDef::kBlockLimit / 4];
    if (!PickRecords(named, static_cast<short>(records.size()), items, picks)) return false;
    return PlanSlots(items, picks, records, defaults) && Done(def);
}

bool CallPlan::PlanSlots(const std::vector<CallDef::ParmItem>& items, const int* picks,
                         std::span<const PlanRecord> records, const char* defaults) {
    fixed_.assign(kParmBlockBytes, 0);
    owned_.reserve(items.size());
    int32_t written = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const PlanRecord* r = picks[i] >= 0 ? &records[static_cast<size_t>(picks[i])] : nullptr;
        if (r && !r->constant) {
            computed_.push_back(Slot{written, r->value, items[i].tid});
            written += SlotSize(KindOf(items[i].tid));
            continue;
        }
        owned_.push_back(QueltEmptyValue());
        try {
            if (r)
                owned_.back() = QueltCopyValue(*r->constant);
            else if (!PlainDefault(items[i], defaults, &owned_.back()))
                return false;
            written += WriteParmSlot(fixed_.data() + written, &owned_.back(), items[i].tid);
        } catch (const XError& e) {  // a constant that does not convert: the text raises it each time
            if (ovcore::detail::IsThreadKill(e)) throw;
            return false;
        }
    }
    return true;
}

bool CallPlan::Done(CallDef** def) {
    def_ = def;
    installs_ = MBNextInstall();
    if (fixed_.empty()) fixed_.assign(kParmBlockBytes, 0);
    return true;
}

bool CallPlan::Run(value_t* values) const {
    // Only the bytes: the defaults are the plan's own (a whole ParmBlock is
    // mostly room for them, and clearing it cost more than the call).
    alignas(16) char bytes[kParmBlockBytes];
    std::memcpy(bytes, fixed_.data(), sizeof bytes);
    try {
        for (const Slot& s : computed_) WriteParmSlot(bytes + s.offset, &values[s.value], s.tid);
    } catch (const XError& e) {  // nothing ran yet: the line's text raises it in its place
        if (ovcore::detail::IsThreadKill(e)) throw;
        return false;
    }
    CallWithBlock(def_, valAny, (*def_)->Parms(), bytes, nullptr);
    return true;
}

}  // namespace ovcore::detail
