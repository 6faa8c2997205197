// Every persistent class that a bring-up registers, found by walking the
// class registry after each bring-up: a class joins by being registered.
// Each answers, through the registry's factory, its registered name and id;
// its versions are in order and its id is four printable characters, as
// stream records store it. The classes that documents already hold keep
// the ids, versions and extension text those documents carry.
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/init/ObjectSystemClassInit.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/selftest/ExampleObj.h"
#include "ovcore/text/I18NSettings.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeClassInit.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// One row of the registry's dump section.
struct Registered {
    std::string name, idText, extensions;
    int written, minRead, maxRead;
};

// The registry's classes, from its dump section (the one public walk of the
// registry: a line per class with the versions its factory's object gives).
std::vector<Registered> RegisteredClasses() {
    ovtest::RecordedPrintfText().clear();
    PClassDump(&ovtest::RecordingPrintfRtn);
    std::istringstream lines(ovtest::RecordedPrintfText());
    ovtest::RecordedPrintfText().clear();
    static const std::regex row(R"(^ +(\S+) (.{4})   +(\d+) +(\d+) +(\d+)    (.*)$)");
    std::vector<Registered> classes;
    std::string count;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.rfind("Registered classes:", 0) == 0) count = line;
        if (!std::regex_match(line, m, row)) continue;
        classes.push_back({m[1], m[2], m[6], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])});
    }
    EXPECT_NE(count.find(" " + std::to_string(classes.size())), std::string::npos) << count;
    return classes;
}

// The ids that stored documents hold, and the class of each.
const std::map<std::string, uint32_t> kStoredIds = {
    {"AUndoable", 0x554E444F},
    {"ADomain", 0x444F4D4E},
    {"AUnknown", 0x554E4B4E},
    {"CoreAttrList", 0x4341544C},
    {"OvText", 0x4F765478},
    {"OvTextTranslation", 0x58466931},
    {"CoreWinDirLocator", 0x4357444C},
    {"CoreWinFileLocator", 0x4357464C},
    {"A23Tree", 0x41323374},
    {"A23Node", 0x4132336E},
    {"A23TreeAC", 0x41323354},
    {"A23NodeAC", 0x4132334E},
    {"A23Tree16", 0x41323353},
    {"ExampleObj", 0x45584D50},
};

void ExpectConforms(const Registered& c) {
    SCOPED_TRACE(c.name);
    const int32_t id = FindPCID(c.name.c_str());
    ASSERT_NE(id, 0);
    EXPECT_EQ(FindClassName(id), c.name);
    char text[8];
    EXPECT_EQ(c.idText, PClassIDToString(id, text));
    for (char ch : c.idText) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(ch))) << c.idText;
    EXPECT_GE(c.minRead, 1);
    EXPECT_LE(c.minRead, c.written);
    EXPECT_LE(c.written, c.maxRead);
    if (const auto stored = kStoredIds.find(c.name); stored != kStoredIds.end()) {
        EXPECT_EQ(static_cast<uint32_t>(id), stored->second);
        EXPECT_EQ(c.written, 1);
        EXPECT_EQ(c.maxRead, 1);
        EXPECT_EQ(c.extensions, "NO_EXTENSIONS");
    }
    // The registry makes no placeholder by its own id.
    if (c.name == "AUnknown") return;
    APortable* made = NewByClassID(id, 0);  // what the factory makes: constructed, not initialised
    EXPECT_EQ(made->ClassName(), c.name);
    EXPECT_TRUE(made->IsInstanceOf(c.name.c_str()));
    EXPECT_TRUE(made->IsInstanceOf("APortable"));
    EXPECT_EQ(made->GetClassID(), static_cast<uint32_t>(id));
    EXPECT_EQ(made->GetVersionWritten(), c.written);
    EXPECT_EQ(made->GetMinVersionRead(), c.minRead);
    EXPECT_EQ(made->GetMaxVersionRead(), c.maxRead);
    EXPECT_EQ(made->GetExtensionDescription(), c.extensions);
    made->Dispose();
}

TEST(PersistentClasses, EveryBringUpRegistersClassesThatConform) {
    ovtest::BringUpMemory();
    // The translation settings are made once a process: put back as found.
    I18NSettings* const settings = gI18NSettings.load();
    ovcore::ScopeExit restore([&] {
        if (I18NSettings* made = gI18NSettings.exchange(settings); made != settings) delete made;
    });
    const struct {
        const char* name;
        void (*bringUp)();
    } kBringUps[] = {
        {"ObjectSystemClassInit", ObjectSystemClassInit},
        {"the host's placeholder class", AUnknown::PCRegister},
        {"InitTranslationTable", [] { InitTranslationTable("absent"); }},
        {"A23TreeClassInit", A23TreeClassInit},
        {"A23Tree16::ClassInit", A23Tree16::ClassInit},
        {"the self-tests' example class", ExampleObj::PCRegister},
    };
    std::set<std::string> seen;
    for (const auto& b : kBringUps) {
        SCOPED_TRACE(b.name);
        b.bringUp();
        const size_t before = seen.size();
        for (const Registered& c : RegisteredClasses()) {
            ExpectConforms(c);
            seen.insert(c.name);
        }
        EXPECT_GT(seen.size(), before);  // each bring-up registers classes of its own
    }
    for (const auto& [name, id] : kStoredIds) EXPECT_EQ(seen.count(name), 1u) << name;
}

}  // namespace OVTEST_FILE
}  // namespace
