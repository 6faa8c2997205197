// Out of memory and the media texts: every conversion works in the caller's
// buffer or its own, so the walk of the memory layer's allocations ends at
// its first run: nothing is allocated that could fail.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/media/DataCurve.h"
#include "ovcore/media/EdgeCodeText.h"
#include "ovcore/platform/AllocFault.h"

#include "MediaTestHelpers.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace mediatest;

TEST(MediaOutOfMemory, TheTextConversionsAllocateNothingThatCanFail) {
    ovtest::BringUpMemory();
    const edgecodeDesc_t key = ECCreateDesc("KJ231234", 0, 0);
    const edgecode_t ec = ECConstruct(123, 4, &key);
    char buf[64];
    struct Case {
        const char* operation;
        std::function<std::string()> run;
    } cases[] = {
        {"TCToStr", [&] { return std::string(TCToStr(TCConstruct(0, 1, 2, 3, 4, &kND30), buf, 64, 0)); }},
        {"TCStrToTC", [&] { return std::to_string(Parse("01:02:03:04", &kDF30).frames); }},
        {"ECToStr", [&] { return std::string(ECToStr(ec, buf, 64, 0)); }},
        {"ECToFootageStr", [&] { return std::string(ECToFootageStr(ec, buf, 64, 0)); }},
        {"ECPrintfN", [&] { return std::to_string(ECPrintfN(buf, 64, nullptr, &ec)) + buf; }},
        {"ECStrToEC",
         [&] {
             edgecode_t out{};
             unsigned char positive = 0;
             return std::to_string(ECStrToEC(&out, "KJ 23 1234-0123+04", &positive, &key)) + ":" +
                    std::to_string(out.frames);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const std::string expected = c.run();  // with memory to spare
        const ovtest::MemCounts before = ovtest::MemNow();
        ovcore::platform::SetAllocFailAfterForTesting(1);
        std::string answer;
        const XError e = ovtest::Caught([&] { answer = c.run(); });
        const int32_t made = ovcore::platform::AllocationsSinceArmedForTesting();
        ovcore::platform::SetAllocFailAfterForTesting(0);
        EXPECT_EQ(made, 0);
        EXPECT_EQ(e.GetCode(), nullptr);
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

// A spline whose derived data cannot be computed (operator new fails) raises
// "MEM_OUT_OF_MEMORY" and stays dirty, so the next computation makes the
// data: the curve answered from second derivatives never computed before.
TEST(MediaOutOfMemory, ASplineThatCouldNotBeComputedIsComputedNextTime) {
    ovtest::BringUpMemory();
    const auto make = [] {
        DataCurve* c = DataCurveCreate();
        DataCurveSetType(c, kDataCurveSpline);
        const double ys[] = {0.0, 0.8, 0.2, 0.9, 0.1};
        for (int i = 0; i < 5; ++i) DataCurveAddPointXY(c, 0.25 * i, ys[i]);
        return c;
    };
    DataCurve* whole = make();
    DataCurveCompute(whole);
    DataCurve* c = make();
    std::string code;
    {
        const ovtest::ScopedNewFault fault(1);
        code = ovtest::RaisedCode([&] { DataCurveCompute(c); });
    }
    EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
    DataCurveCompute(c);
    EXPECT_EQ(DataCurveGetValue(c, 0.3), DataCurveGetValue(whole, 0.3));
    DataCurveFree(c);
    DataCurveFree(whole);
}

}  // namespace OVTEST_FILE
}  // namespace
