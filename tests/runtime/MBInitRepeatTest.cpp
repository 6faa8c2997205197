// MBInit has no once-guard: every call appends the built-in rows again. A
// second call leaves the table working (lookups find the first rows); the
// table has room for two sets and one more row.
#include <cstring>

#include <gtest/gtest.h>

#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

MBTypeID Id(const char* word) {
    MBTypeID tid = TIDunknown;
    MBScanTypeName(word, &tid);
    return tid;
}

TEST(MBInitRepeat, SecondCallAppendsAndLookupsFindTheFirstRows) {
    MBInit();
    MBInit();
    EXPECT_EQ(MBNextInstall(), 31);
    EXPECT_EQ(Id("str"), 1);
    EXPECT_EQ(Id("u_short"), 15);
    EXPECT_TRUE(MBIsType(16, "str"));
    EXPECT_TRUE(MBIsType(30, "u_short"));
    EXPECT_EQ(MBSizeOf("abc", 16), 4);

    // Errors with parameters still carry and give back their values.
    XError e("CODE", "str name", "abc", "long val", -7, "double d", 2.5, 0);
    char name[8] = {};
    int32_t val = 0;
    double d = 0;
    ASSERT_TRUE(e.GetParmAsString(name, sizeof name, 1, "name", nullptr));
    EXPECT_STREQ(name, "abc");
    ASSERT_TRUE(e.GetParm(&val, 1, "val"));
    EXPECT_EQ(val, -7);
    ASSERT_TRUE(e.GetParm(&d, 1, "d"));
    EXPECT_EQ(d, 2.5);

    // A third call fills the last row and then finds the table full.
    EXPECT_EQ(ovtest::RaisedCode([] { MBInit(); }), "MB_TYPE_TABLE_FULL");
    EXPECT_EQ(MBNextInstall(), 32);
    EXPECT_EQ(Id("str"), 1);
}

}  // namespace OVTEST_FILE
}  // namespace
