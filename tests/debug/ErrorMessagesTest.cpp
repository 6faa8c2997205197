#include <string>

#include <gtest/gtest.h>

#include "ovcore/debug/ErrorMessages.h"
#include "ovcore/debug/MessageResources.h"
#include "ovcore/platform/toolbox/ToolboxResources.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace tb = ovcore::platform::toolbox;

namespace {
namespace OVTEST_FILE {

// As a host adds them.
void AddString(const char* code, const std::string& text) { ASSERT_EQ(EMAddMessage(code, text.c_str()), 0); }

void AddSystemTable() {
    ASSERT_EQ(EMAddSystemErrorTable("-34 dskFulErr Disk is full\r-43 fnfErr File not found\r7 oneWord\r"), 0);
}

class ErrorMessagesTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
    void TearDown() override { EMRemoveMessages(); }

    static std::string Message(const XError& e, int32_t level = 0, int32_t size = 512) {
        StSetCurrentException scope(&e);
        char buf[600];
        if (level)
            EMGetErrorMsgLevel(buf, size, level);
        else
            EMGetErrorMsg(buf, size);
        return buf;
    }
};

TEST_F(ErrorMessagesTest, WithoutAnErrorBeingHandledTheMessageIsEmpty) {
    char buf[8] = "stale";
    EMGetErrorMsg(buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(ESStackEmpty());
    EXPECT_EQ(ESGetCode(), nullptr);
}

TEST_F(ErrorMessagesTest, ACodeWithoutAResourceGetsTheDefaultExpansion) {
    XError e("DISK_FILE_NOT_FOUND", "str filename", "C:\\a.txt", 0);
    EXPECT_EQ(Message(e), "Exception: DISK_FILE_NOT_FOUND, filename:C:\\a.txt");
    EXPECT_EQ(Message(e, 0, 12), "Exception: ");
}

TEST_F(ErrorMessagesTest, AResourceTemplateExpandsTheRequestedLevel) {
    AddString("LOW_CODE", "low <what>");
    AddString("TOP_CODE", "top <count:%03d> items");
    XError e("LOW_CODE", "str what", "disk", 0);
    e.Push("TOP_CODE", "long count", 7, 0);
    EXPECT_EQ(Message(e), "top 007 items");
    EXPECT_EQ(Message(e, 1), "low disk");
    // The shared resource is left as it was: a second message reads the same.
    EXPECT_EQ(Message(e), "top 007 items");
}

TEST_F(ErrorMessagesTest, AHostAddsTemplatesOncePerCodeWithinTheToolboxLimits) {
    const std::string longest(255, 'x');
    const std::string tooLong(256, 'x');
    struct Case {
        const char* code;
        const char* templ;
        int16_t answer;
    } const cases[] = {
        {"FIRST_CODE", "first", 0},
        {"SECOND_CODE", longest.c_str(), 0},
        {"FIRST_CODE", "again", -194},  // a code keeps its first template
        {"THIRD_CODE", tooLong.c_str(), -50},
        {tooLong.c_str(), "t", -50},
        {nullptr, "t", -50},
        {"THIRD_CODE", nullptr, -50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EMAddMessage(c.code, c.templ), c.answer) << (c.code ? c.code : "null");
    EXPECT_EQ(Message(XError("FIRST_CODE", 0)), "first");
    EXPECT_EQ(Message(XError("SECOND_CODE", 0)), longest);
    EXPECT_EQ(Message(XError("THIRD_CODE", 0)), "Exception: THIRD_CODE");
    AddSystemTable();
    EXPECT_EQ(EMAddSystemErrorTable("1 x y\r"), -194);
    EMRemoveMessages();
    EXPECT_EQ(Message(XError("FIRST_CODE", 0)), "Exception: FIRST_CODE");
}

TEST_F(ErrorMessagesTest, AResourceShorterThanItsLengthByteIsReadOnlyAsFarAsItGoes) {
    std::string bytes(1, static_cast<char>(200));
    bytes += "short";
    ASSERT_EQ(tb::AddResource(tb::MakeResType("STR "), 0, "BAD_LEN", bytes), tb::kNoError);
    EXPECT_EQ(Message(XError("BAD_LEN", 0)), "short");
}

TEST_F(ErrorMessagesTest, SystemErrorsComeFromTheTableByTheirSixteenBitCode) {
    AddSystemTable();
    struct Case {
        XError error;
        std::string message;
    };
    const Case cases[] = {
        {XError("SYS_ERROR", "short OSErr", -43, 0), "System Error -43 (File not found)"},
        {XError("SYS_ERROR", "long OSErr", -34, 0), "System Error -34 (Disk is full)"},
        {XError("SYS_ERROR", "long OSErr", 65536 - 43, 0), "System Error -43 (File not found)"},  // 16 bits
        {XError("SYS_ERROR", "int OSErr", 7, 0), "System Error 7 ()"},                 // no third word
        {XError("SYS_ERROR", "long OSErr", 99, 0), "Exception: SYS_ERROR, OSErr:99"},  // not in the table
    };
    for (const Case& c : cases) EXPECT_EQ(Message(c.error), c.message);
}

// The table walk keeps the host's wait cursor turning; a waiting routine
// that removes the messages (the table with them) used to leave the walk
// reading freed memory (ASan).
unsigned char RemoveMessagesWhileWaiting(unsigned char, int32_t) {
    EMRemoveMessages();
    return false;
}

TEST_F(ErrorMessagesTest, AWaitingRoutineThatRemovesTheTableLeavesTheWalkItsCopy) {
    AddSystemTable();
    const UIrtns previous = InstallUIrtns(RemoveMessagesWhileWaiting, nullptr, nullptr, nullptr);
    const std::string message = Message(XError("SYS_ERROR", "short OSErr", -43, 0));
    (void)UIThreadSafeInstalls::InstallUIrtns(previous);
    EXPECT_EQ(message, "System Error -43 (File not found)");
    EXPECT_EQ(Message(XError("SYS_ERROR", "short OSErr", -43, 0)), "Exception: SYS_ERROR, OSErr:-43");
}

// A waiting routine whose server thread is being deleted raises the kill
// out of its yield: the walk passes it on unchanged (a loop over the message
// ends with the delete), and any other error of the routine stays inside.
const char* gWaitRaises = nullptr;
unsigned char RaiseWhileWaiting(unsigned char, int32_t) {
    +XError(gWaitRaises, 0);
    return false;
}

TEST_F(ErrorMessagesTest, AThreadsKillFromTheWaitingRoutinePassesTheTableWalk) {
    AddSystemTable();
    const UIrtns previous = InstallUIrtns(RaiseWhileWaiting, nullptr, nullptr, nullptr);
    gWaitRaises = "KILL_THREAD_SIGNAL";
    const XError kill = ovtest::Caught([] { (void)Message(XError("SYS_ERROR", "short OSErr", -43, 0)); });
    gWaitRaises = "DISK_FULL";
    const std::string message = Message(XError("SYS_ERROR", "short OSErr", -43, 0));
    (void)UIThreadSafeInstalls::InstallUIrtns(previous);
    EXPECT_STREQ(kill.GetCode(), "KILL_THREAD_SIGNAL");
    EXPECT_EQ(kill.GetTopLevel(), 1);
    EXPECT_EQ(message, "Exception: SYS_ERROR, OSErr:-43");
}

// The code's template was taken before the table walk and read after it:
// a waiting routine that removed the messages meanwhile left it freed.
TEST_F(ErrorMessagesTest, TheTemplateIsReadBeforeAWaitingRoutineCanRemoveIt) {
    AddSystemTable();
    AddString("SYS_ERROR", "system trouble <OSErr>");
    const UIrtns previous = InstallUIrtns(RemoveMessagesWhileWaiting, nullptr, nullptr, nullptr);
    const std::string message = Message(XError("SYS_ERROR", "short OSErr", 99, 0));  // not in the table
    (void)UIThreadSafeInstalls::InstallUIrtns(previous);
    EXPECT_EQ(message, "system trouble 99");
}

TEST_F(ErrorMessagesTest, AnOSErrThatIsNotAnIntegerIsNotReadAsOne) {
    // A string or double "OSErr" used to be copied whole into a 16-bit
    // variable; it is now refused and the resource or default path is taken.
    AddSystemTable();
    AddString("SYS_ERROR", "system trouble <OSErr>");
    EXPECT_EQ(Message(XError("SYS_ERROR", "str OSErr", "-43 and a long text that would overrun a short", 0)),
              "system trouble -43 and a long text that would overrun a short");
    EXPECT_EQ(Message(XError("SYS_ERROR", "double OSErr", -43.0, 0)).rfind("system trouble ", 0), 0u);
    EXPECT_EQ(Message(XError("SYS_ERROR", "short OSErr", -43, 0)), "System Error -43 (File not found)");
}

TEST_F(ErrorMessagesTest, PlatformSystemErrorsAndMissingTablesTakeTheResourcePath) {
    AddString("SYS_ERROR", "the system said <msg>");
    EXPECT_EQ(Message(XError("SYS_ERROR", "int status", 2, "str msg", "no such file", 0)),
              "the system said no such file");
    // "OSErr" present but no table: the 'STR ' resource of the code.
    EXPECT_EQ(Message(XError("SYS_ERROR", "short OSErr", -43, 0)), "the system said <msg>");
}

TEST_F(ErrorMessagesTest, TheQueriesReadTheCurrentException) {
    XError e("LOW", "long a", 1, 0);
    e.Push("HIGH", 0);
    StSetCurrentException scope(&e);
    EXPECT_EQ(ESGetTopLevel(), 2);
    EXPECT_EQ(ESFindLevel("LOW"), 1);
    EXPECT_STREQ(ESGetLevelCode(2), "HIGH");
    EXPECT_STREQ(ESGetCode(), "HIGH");
    int32_t a = 0;
    EXPECT_TRUE(ESGetParm(&a, 1, "a"));
    EXPECT_EQ(a, 1);
    char text[16];
    EXPECT_TRUE(ESGetParmAsString(text, sizeof text, 1, "a", nullptr));
    EXPECT_STREQ(text, "1");
}

}  // namespace OVTEST_FILE
}  // namespace
