/*
 * Checks that raising a platform error code throws an XError whose code is the system's message
 * text, and that interning equal texts yields one lasting pointer.
 */
#include <string>

#include <gtest/gtest.h>

#include "ovcore/os/SysNTerror.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/CodePool.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

TEST(SysNTerror, RaisesTheSystemTextAsAnInternedCode) {
    ovtest::BringUpBasics();
    const char* first = nullptr;
    // The second pass compares addresses, not text: the pointer from the first throw must outlive
    // its exception.
    for (int i = 0; i < 2; ++i) {
        try {
            SysNTerrorRaise(ovcore::platform::kErrorFileNotFound);
        } catch (const XError& e) {
            EXPECT_EQ(std::string(e.GetCode()), "System error:\nThe system cannot find the file specified.");
            EXPECT_EQ(e.GetTopLevel(), 1);
            if (!first) first = e.GetCode();
            EXPECT_EQ(e.GetCode(), first);  // one interned copy
        }
    }
}

TEST(CodePool, EqualTextsShareOneStableCopy) {
    std::string a = "DYNAMIC_CODE";
    const char* p = OvInternCode(a);
    // Changing the source string shows that the pool keeps its own bytes.
    a = "changed";
    EXPECT_STREQ(p, "DYNAMIC_CODE");
    EXPECT_EQ(OvInternCode("DYNAMIC_CODE"), p);
    EXPECT_NE(OvInternCode("OTHER"), p);
}

}  // namespace OVTEST_FILE
}  // namespace
