// The progress text of documents comes from the host's translation tables:
// it is used as a printf format only when it takes exactly one integer.
#include <string>

#include <gtest/gtest.h>

#include "ovcore/objsys/internal/ObjDocProgress.h"
#include "ovcore/runtime/RuntimeHooks.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovcore::detail::objdoc::ClassifyNumberFormat;
using ovcore::detail::objdoc::FormatProgressText;
using ovcore::detail::objdoc::NumberFormat;

// A text passes only if one conversion takes exactly one int or long. Flags, width and precision
// are allowed, and %% takes no argument, so "100%% of %5lu" counts as one conversion and gives
// kLong. The result separates kInt from kLong because printf must be handed an argument of the
// type its conversion names. A star or a second conversion would read an argument nobody passed.
TEST(ObjDocProgressTest, OnlyOneIntegerConversionIsAFormat) {
    struct Case {
        const char* text;
        NumberFormat want;
    };
    const Case cases[] = {
        {"Writing %ld objects...", NumberFormat::kLong},
        {"%d", NumberFormat::kInt},
        {"100%% of %5lu", NumberFormat::kLong},
        {"%-08.3lx done", NumberFormat::kLong},
        {"%X", NumberFormat::kInt},
        {"no conversion", NumberFormat::kUnsafe},
        {"100%%", NumberFormat::kUnsafe},
        {"%s objects", NumberFormat::kUnsafe},
        {"%ld of %ld", NumberFormat::kUnsafe},
        {"%n", NumberFormat::kUnsafe},
        {"%*d", NumberFormat::kUnsafe},
        {"%1$ld", NumberFormat::kUnsafe},
        {"%lld", NumberFormat::kUnsafe},
        {"%hd", NumberFormat::kUnsafe},
        {"%f", NumberFormat::kUnsafe},
        {"%ld and %p", NumberFormat::kUnsafe},
        {"ends in %", NumberFormat::kUnsafe},
        {"%l", NumberFormat::kUnsafe},
        {"", NumberFormat::kUnsafe},
        {nullptr, NumberFormat::kUnsafe},
    };
    for (const Case& c : cases) {
        // The trace needs printable text even for the row whose text is null.
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(ClassifyNumberFormat(c.text), c.want);
    }
}

// The hook is a plain function without a context argument, so each row hands its translation to
// Translate through this global.
const char* gTranslation = nullptr;
const char* Translate(const char*) { return gTranslation; }

// The text is chosen in steps: the translation if it is a usable format, else the key, else the
// text followed by the number. The "%d" row shows that the translation may differ from the key in
// integer size: 42 still prints as "Ecriture de 42 objets".
TEST(ObjDocProgressTest, UnsafeTranslationsAreNeverFormats) {
    struct Case {
        const char* translation;  // null: no hook, the key itself
        const char* key;
        const char* want;
    };
    const Case cases[] = {
        {nullptr, "Writing %ld objects...", "Writing 42 objects..."},
        {"Schreibe %ld Objekte...", "Writing %ld objects...", "Schreibe 42 Objekte..."},
        {"Ecriture de %d objets", "Writing %ld objects...", "Ecriture de 42 objets"},
        // Not one integer: the key is the format.
        {"Schreibe %s Objekte %n", "Writing %ld objects...", "Writing 42 objects..."},
        {"%ld von %ld", "Writing %ld objects...", "Writing 42 objects..."},
        {"Schreibe Objekte", "Writing %ld objects...", "Writing 42 objects..."},
        // Neither is: the text as it is, then the number.
        {"%s%s%s%s", "Reading %s", "%s%s%s%s 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.translation ? c.translation : "(key)");
        gTranslation = c.translation;
        // The hook outlives the row, so the one it replaces is kept and put back straight after
        // the call.
        const UserTextProc previous = SetUserTextHook(c.translation ? Translate : nullptr);
        char message[256];
        FormatProgressText(message, sizeof message, c.key, 42);
        SetUserTextHook(previous);
        EXPECT_EQ(std::string(message), c.want);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
