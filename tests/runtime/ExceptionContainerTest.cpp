/*
 * Checks a holder that keeps one error for later: storing it, reading it as code or text, throwing
 * it and dropping it. An error goes in through StoreExceptionMessage and comes out through
 * DoStoredException, which empties the holder as it throws. Copies are independent of each other.
 */
#include <string>

#include <gtest/gtest.h>

#include "ovcore/runtime/ErrorStackObj.h"
#include "ovcore/runtime/ExceptionContainer.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class ExceptionContainerTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

TEST_F(ExceptionContainerTest, AnEmptyContainerAnswersNothingAndThrowsNothing) {
    ExceptionContainer c;
    EXPECT_FALSE(c.IsThereAStoredException());
    EXPECT_EQ(c.GetException(), nullptr);
    char buf[16];
    // Filling with 'x' first proves that the whole buffer is zeroed, not just its first byte.
    std::fill(std::begin(buf), std::end(buf), 'x');
    c.GetExceptionString(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
    EXPECT_NO_THROW(c.DoStoredException());
    // An error without a code is not stored, and the answer is still true.
    EXPECT_TRUE(c.StoreExceptionMessage(XError()));
    EXPECT_FALSE(c.IsThereAStoredException());
}

TEST_F(ExceptionContainerTest, AStoredErrorSharesItsStackAndIsThrownOnceWithoutALogLine) {
    XError e("STRM_EOF", "long pos", 12, 0);
    ExceptionContainer c;
    EXPECT_TRUE(c.StoreExceptionMessage(e));
    EXPECT_STREQ(c.GetException(), "STRM_EOF");
    EXPECT_EQ(c.GetTheException().GetStack(), e.GetStack());

    char text[64];
    c.GetExceptionString(text, sizeof text);
    EXPECT_STREQ(text, "Exception: STRM_EOF, pos:12");
    // A size of 12 leaves room for 11 characters and the terminator, exactly "Exception: ".
    c.GetExceptionString(text, 12);
    EXPECT_STREQ(text, "Exception: ");

    ovtest::CaptureRaiseLog log;
    XError thrown;
    try {
        c.DoStoredException();
        ADD_FAILURE() << "nothing thrown";
    } catch (const XError& x) {
        thrown = x;
    }
    EXPECT_STREQ(thrown.GetCode(), "STRM_EOF");
    EXPECT_FALSE(c.IsThereAStoredException());
    EXPECT_TRUE(log.Lines().empty());
    // The first throw emptied the container, so a second call has nothing to throw.
    EXPECT_NO_THROW(c.DoStoredException());
}

TEST_F(ExceptionContainerTest, CopiesKeepTheirOwnErrorAndEmptyingDropsIt) {
    ExceptionContainer a;
    a.StoreExceptionMessage(XError("A_CODE", 0));
    ExceptionContainer b(a);
    // Emptying the source after the copy shows that b holds on to its error by itself.
    a.EmptyContainer();
    EXPECT_FALSE(a.IsThereAStoredException());
    EXPECT_STREQ(b.GetException(), "A_CODE");
    const XError& asError = b;
    EXPECT_STREQ(asError.GetCode(), "A_CODE");
}

}  // namespace OVTEST_FILE
}  // namespace
