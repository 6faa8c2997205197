// The call of a prepared command line (CallPlan.cpp), planned once: which
// record or default fills each declared parameter, the slots of the records
// that are constants and of the defaults already written, and where the
// values computed on each pass go. Running it builds the same parameter block CallCommand builds from
// the same records and calls the handler the same way.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ovcore/quelt/CallDef.h"
#include "ovcore/runtime/MBTable.h"

namespace ovcore::detail {

/// One record of the planned call: its name, and either its constant value
/// (kept by the caller for the plan's life) or the index of the value a pass
/// computes for it.
struct PlanRecord {
    const char* name;
    const value_t* constant;  // null: computed on each pass
    int16_t value;            // the pass's value index, when computed
};

class CallPlan {
public:
    CallPlan() = default;
    ~CallPlan() { Clear(); }
    CallPlan(const CallPlan&) = delete;
    CallPlan& operator=(const CallPlan&) = delete;

    /// Plans the call of the command def (a command: no answer) with the
    /// records and the defaults text (null: none). False (nothing planned)
    /// when the call does more than build its block from values: a function,
    /// a timecode or text default, a declaration beyond the block, a pick
    /// that fails an assertion, a constant that does not convert. Raises
    /// memory errors.
    bool Prepare(CallDef** def, std::span<const PlanRecord> records, const char* defaults);
    /// Whether the plan still holds: no type was installed since.
    bool Current() const { return installs_ == MBNextInstall(); }
    /// Builds the block with the pass's values (values[i] for value index i;
    /// those the call takes are coerced in place) and calls the handler.
    /// False, having called nothing, when a value does not convert. Raises
    /// what the handler raises.
    bool Run(value_t* values) const;
    void Clear();

private:
    bool Done(CallDef** def);
    bool PlanSlots(const std::vector<CallDef::ParmItem>& items, const int* picks,
                   std::span<const PlanRecord> records, const char* defaults);

    struct Slot {
        int32_t offset;
        int16_t value;
        MBTypeID tid;
    };
    CallDef** def_ = nullptr;
    MBTypeID installs_ = 0;
    std::vector<char> fixed_;     // the block with constants and defaults written
    std::vector<Slot> computed_;  // the slots of the values computed each pass
    std::vector<value_t> owned_;  // the values the fixed slots point into
};

}  // namespace ovcore::detail
