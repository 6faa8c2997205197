// Parameter blocks (ParmBlock.cpp): the calls in progress, whose blocks the
// getters read, the block builder in its parts (the record each parameter
// takes, a default's value, a slot written), and the "$name" reading of a
// text parameter.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/internal/CallDecl.h"

namespace ovcore::detail {

/// One call in progress: its definition and its parameter block.
struct ActiveCall {
    CallDef** def;
    char* block;
};
/// The calls in progress, innermost last.
std::vector<ActiveCall>& ActiveCalls();

/// BuildParmBlock over declared parameters already read.
long BuildBlock(parm_t* records, short count, const std::vector<CallDef::ParmItem>& items, ParmBlock* block,
                const char* defaults);

/// The record each declared parameter takes (picks[i]: its index, -1 for the
/// default), as BuildBlock picks them; false when the pick would fail an
/// assertion (a name too long for an unnamed record). Raises nothing.
bool PickRecords(const parm_t* records, short count, const std::vector<CallDef::ParmItem>& items, int* picks);
/// The value BuildBlock gives a parameter no record gives; false (nothing
/// made) when reading it does more than make a value (a timecode, or a text
/// that may be unquoted). Raises the scanners' errors.
bool PlainDefault(const CallDef::ParmItem& item, const char* defaults, value_t* out);
/// Coerces v to the parameter's type and writes its slot at pos, as
/// BuildBlock does; answers the slot's size. Raises "OVT_COERCE".
int32_t WriteParmSlot(char* pos, value_t* v, MBTypeID tid);
/// Keeps the "$name" texts GetStringParmNamed answers from its start to its
/// end (a call's whole run, its answer read); the outermost also drops those
/// answered while no call was in progress. Raises nothing.
class AnsweredTextsScope {
public:
    AnsweredTextsScope();
    ~AnsweredTextsScope();
    AnsweredTextsScope(const AnsweredTextsScope&) = delete;
    AnsweredTextsScope& operator=(const AnsweredTextsScope&) = delete;

private:
    size_t mark_;
};
/// The "$name" reading of a text parameter: true (and the variable's text
/// in *out) when the reader is installed, text begins with '$' and the
/// variable exists. Raises as the reader.
bool ReadVarText(const char* text, std::string* out);

}  // namespace ovcore::detail
