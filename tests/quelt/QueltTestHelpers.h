// Shared fixture pieces of the command-language tests: a fresh language
// state, and evaluation answers as compact "type:text" strings.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/Quelt.h"

namespace qtest {

/// Memory, the value table and a fresh language state.
inline void BringUpQuelt() {
    static bool once = false;
    if (!once) {
        ovtest::BringUpMemory();
        once = true;
    }
    QueltResetState();
    QueltInitState();
}

/// Values of each kind (a string owns a copy of its text).
inline value_t Int(int32_t n) {
    value_t v = QueltEmptyValue();
    v.type = valInteger;
    v.longVal = n;
    return v;
}
inline value_t Bool(int32_t n) {
    value_t v = Int(n);
    v.type = valBoolean;
    return v;
}
inline value_t Dbl(double d) {
    value_t v = QueltEmptyValue();
    v.type = valDouble;
    v.dblVal = d;
    return v;
}
inline value_t Str(const char* s) { return QueltStringValue(s, std::strlen(s)); }
inline value_t Tc(int32_t frames) {
    value_t v = QueltEmptyValue();
    v.type = valTimecode;
    v.tcVal = TCCreateDur(0, nullptr);
    v.tcVal.frames = frames;
    return v;
}

/// "type:text" of a value, releasing it.
inline std::string Describe(value_t v) {
    std::string s = std::string(typeToString(v.type)) + ":" + ValueText(&v);
    ReleaseValue(&v);
    return s;
}

/// "type:text" of an evaluation, or the code of the error it raised.
inline std::string Eval(const char* text, valueType_t wanted = valAny) {
    std::string out;
    const std::string code = ovtest::RaisedCode([&] {
        value_t v;
        EvaluateExpression(text, &v, wanted, nullptr);
        out = Describe(v);
    });
    return code.empty() ? out : code;
}

class QueltTest : public ::testing::Test {
protected:
    void SetUp() override { BringUpQuelt(); }
    void TearDown() override { QueltResetState(); }
};

/// A language state whose developer mode is not set yet, as in a fresh
/// process; the process's mode comes back afterwards. Developer mode is set
/// once per process, so tests of setting it clear the two bytes that hold it.
class UnsetDeveloperModeTest : public QueltTest {
protected:
    void SetUp() override {
        QueltTest::SetUp();
        CallDef::DeveloperMode = 0;
        CallDef::DeveloperModeIsSet = 0;
    }
    void TearDown() override {
        CallDef::DeveloperMode = mode;
        CallDef::DeveloperModeIsSet = isSet;
        QueltTest::TearDown();
    }

private:
    const unsigned char mode = CallDef::DeveloperMode;
    const unsigned char isSet = CallDef::DeveloperModeIsSet;
};

}  // namespace qtest
