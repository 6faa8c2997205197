// Shared fixture pieces of the command-language tests: a fresh language
// state, and evaluation answers as compact "type:text" strings.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/Quelt.h"
#include "ovcore/quelt/QueltBuiltins.h"
#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltTesting.h"

#include "TestSupport.h"

namespace qtest {

/// A fresh language state with no definitions, no script handlers and
/// developer mode undecided, as in a process of its own.
inline void FreshQuelt() {
    QueltResetScripts();
    QueltForgetDefinitionsForTesting();
    QueltResetState();
    QueltInitState();
}

/// Memory, the value table and a fresh language state (FreshQuelt): each
/// test registers what it needs.
inline void BringUpQuelt() {
    ovtest::BringUpMemory();
    FreshQuelt();
}

/// BringUpQuelt, then the commands of the language and the unit-test state
/// as the console starts them, comments printed down to level 4.
inline void BringUpCommands() {
    BringUpQuelt();
    OvtResetState();
    OvtInit();
    UnitTestBase::SetVerbose(4);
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
/// process (BringUpQuelt leaves it undecided).
class UnsetDeveloperModeTest : public QueltTest {
protected:
    void SetUp() override {
        QueltTest::SetUp();
        ASSERT_EQ(CallDef::DeveloperModeIsSet, 0);
    }
};

}  // namespace qtest
