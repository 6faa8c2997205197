#include "ovcore/objsys/RangeArrayStream.h"

#include <cstdint>

#include "ovcore/lists/RangeArray.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

void WriteRangeArray(RangeArray* array, AStream* stream, AIODesc*) {
    const int32_t n = array ? array->numItems : 0;
    if (n > INT16_MAX) +XError("RANGE_ARRAY_TOO_MANY_RUNS", "long numRanges", n, 0);
    stream->WriteShort("numRanges", static_cast<int16_t>(n));
    if (n == 0) return;
    const int32_t base = array->GetIndexBase();
    stream->WriteLong("initial", array->RunAt(base).value);
    for (int32_t i = 1; i < n; ++i) {
        const RangeArray::Range r = array->RunAt(base + i);
        stream->WriteLong("value", r.value);
        stream->WriteLong("from", r.from);
    }
}

RangeArray* ReadRangeArray(AStream* stream, AIODesc*) {
    const int16_t n = stream->ReadShort("numRanges");
    if (n <= 0) return nullptr;
    const int32_t initial = stream->ReadLong("initial");
    ovcore::ObjectOwner<RangeArray> array(RangeArray::New(n, initial));
    int32_t last = INT32_MIN, lastValue = initial;
    for (int32_t i = 1; i < n; ++i) {
        const int32_t value = stream->ReadLong("value");
        const int32_t from = stream->ReadLong("from");
        // Outside input: a start out of order is damage, not a caller's mistake.
        if (from <= last) +XError("RANGE_ARRAY_BAD_ORDER", "long from", from, 0);
        last = from;
        // A run with its predecessor's value only continues it: merged, as
        // the writer never keeps two such runs.
        if (value == lastValue) continue;
        array->AppendNextValue(value, from);
        lastValue = value;
    }
    return array.Release();
}
