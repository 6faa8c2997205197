// A small concrete stream over a byte vector for the stream tests: writes
// overwrite or append at the position, reads past the end raise "STRM_EOF",
// positions outside 0..size raise "STRM_BAD_POSITION".
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

#include "TestSupport.h"

class VecStream : public AStream {
public:
    static VecStream* New(std::vector<uint8_t> initial = {}) {
        VecStream* s = new VecStream;
        OvCatchGuard(
            [&] {
                s->IStream();
                s->SetCoreReadFunc(Get);
                s->SetCoreWriteFunc(Put);
            },
            [&] { s->Dispose(); });
        s->bytes = std::move(initial);
        return s;
    }
    void SetPosition(int32_t newPosition) override {
        if (newPosition < 0 || static_cast<size_t>(newPosition) > bytes.size())
            +XError("STRM_BAD_POSITION", 0);
        AStream::SetPosition(newPosition);
    }
    int32_t GetLength() override { return static_cast<int32_t>(bytes.size()); }

    // Test access to the flags.
    unsigned char InObjectTags() const { return inObjectTags; }
    signed char PendingTag() const { return pendingTag; }
    int32_t PatchCount() const { return patchCount; }

    std::vector<uint8_t> bytes;

private:
    static void Get(AStream* stream, void* buffer, int32_t count) {
        auto* self = static_cast<VecStream*>(stream);
        if (count < 0 ||
            static_cast<size_t>(self->position) + static_cast<size_t>(count) > self->bytes.size())
            +XError("STRM_EOF", 0);
        if (count > 0) std::memcpy(buffer, self->bytes.data() + self->position, static_cast<size_t>(count));
        self->position += count;
    }
    static void Put(AStream* stream, void* buffer, int32_t count) {
        auto* self = static_cast<VecStream*>(stream);
        if (count < 0) +XError("STRM_BAD_LENGTH", 0);
        const size_t end = static_cast<size_t>(self->position) + static_cast<size_t>(count);
        if (end > self->bytes.size()) self->bytes.resize(end);
        if (count > 0) std::memcpy(self->bytes.data() + self->position, buffer, static_cast<size_t>(count));
        self->position += count;
    }
};

// Owns a stream for one test.
template <class S>
struct StreamHolder {
    S* s;
    explicit StreamHolder(S* stream) : s(stream) {}
    ~StreamHolder() { s->Dispose(); }
    S* operator->() const { return s; }
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;
};

// The error work raised (empty when none).
inline XError CaughtError(const std::function<void()>& work) { return ovtest::Caught(work); }

inline int32_t ParmLong(const XError& e, const char* name) {
    int64_t v = 0;  // room for any parameter size; values are little-endian
    if (!e.GetParm(&v, e.GetTopLevel(), name)) return INT32_MIN + 12345;
    return static_cast<int32_t>(v);
}
