// AStream::BytesRemaining: what a reader can still read.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/stream/ABlockMemStream.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/stream/BufferStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// A stream that differs from AStream only in saying it is not random; BytesRemaining must then
// answer 0 instead of a count.
class SeqStream : public AStream {
public:
    // Construction takes two steps: IStream has to run on the new object before it is handed out.
    static SeqStream* New() {
        auto* s = new SeqStream;
        s->IStream();
        return s;
    }
    bool IsRandom() override { return false; }
};

class BytesRemainingTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(BytesRemainingTest, LengthLessPositionNeverBelowZero) {
    struct Case {
        const char* name;
        // Each stream is made by a function called inside the loop, so it exists only for its own
        // case, and the loop disposes of it.
        std::function<AStream*()> make;
        std::function<void(AStream*)> act;
        int32_t want;
    };
    // The lambdas capture this vector by reference, so it must outlive the loop that calls them.
    const std::vector<uint8_t> ten(10, 7);
    const Case cases[] = {
        {"memory stream at 3 of 10", [&] { return ovtest::StreamOver(ten); },
         [](AStream* s) { s->SetPosition(3); }, 7},
        {"memory stream at its end", [&] { return ovtest::StreamOver(ten); },
         [](AStream* s) { s->SetPosition(10); }, 0},
        {"length cut below the position", [&] { return ovtest::StreamOver(ten); },
         [](AStream* s) {
             // SetLength leaves the position at 8, so the plain difference would be 2 - 8 = -6;
             // the answer must be 0.
             s->SetPosition(8);
             s->SetLength(2);
         },
         0},
        {"buffer stream", [] { return new BufferStream(16, 100, 0); },
         [](AStream* s) {
             // The first move lengthens the stream to 30; going back to 12 leaves 30 - 12 = 18.
             s->SetPosition(30);
             s->SetPosition(12);
         },
         18},
        {"block stream", [] { return ABlockMemStream::New(4, 2); },
         [](AStream* s) {
             // Eight letters and the closing zero make nine bytes, so from position 1 there are 8
             // left.
             const char bytes[9] = "abcdefgh";
             s->Write(const_cast<char*>(bytes), 9);
             s->SetPosition(1);
         },
         8},
        {"null stream (its length is 2147483647)", [] { return AStream::New(); },
         [](AStream* s) { s->SetPosition(47); }, 2147483600},
        {"stream that cannot tell", [] { return SeqStream::New(); }, [](AStream*) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AStream* s = c.make();
        c.act(s);
        EXPECT_EQ(s->BytesRemaining(), c.want);
        s->Dispose();
    }
}

}  // namespace OVTEST_FILE
}  // namespace
