// Dynamic libraries named by file locators: a test library loads, its symbol
// is found and called, a missing symbol or library answers null.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/OvDLL.h"
#include "ovcore/platform/DynamicLibrary.h"
#include "ovcore/platform/Files.h"

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
namespace OVTEST_FILE {

class DynamicLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        AFileLocator::SetManufacturer(nullptr);
        const fs::path library(OVTEST_LIBRARY);
        ovcore::platform::MapDrive('L', library.parent_path().string());
        file.reset(AFileLocator::New());
        file->Set("L:\\", library.filename().c_str());
    }
    void TearDown() override { ovcore::platform::MapDrive('L', ""); }
    FileLocatorPtr file;
};

TEST_F(DynamicLibraries, ATestLibraryLoadsAndItsSymbolIsCalled) {
    void* module = OvLoadDLL(file.get());
    ASSERT_NE(module, nullptr);
    auto* answer = reinterpret_cast<int (*)()>(OvGetProcAddress(module, "ovtest_library_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(OvGetProcAddress(module, "no_such_symbol"), nullptr);
    EXPECT_EQ(OvGetProcAddress(module, nullptr), nullptr);
    OvFreeDLL(module);
    OvFreeDLL(nullptr);
}

TEST_F(DynamicLibraries, WhatCannotBeLoadedAnswersNull) {
    EXPECT_EQ(OvLoadDLL(nullptr), nullptr);
    file->Set("L:\\", "missing.dll");
    EXPECT_EQ(OvLoadDLL(file.get()), nullptr);
    EXPECT_EQ(OvGetProcAddress(nullptr, "ovtest_library_answer"), nullptr);
}

// A path of 284 characters whose first 259 name a library: the longer path
// names no file, and nothing is loaded.
TEST_F(DynamicLibraries, APathThatDoesNotFitRaisesAndLoadsNothing) {
    const std::string dir(200, 'd');
    fs::create_directories(fs::path(ovtest::TestDir()) / dir);
    ovcore::platform::MapDrive('L', ovtest::TestDir());
    const std::string name(55, 'n');  // "L:\" + dir + "\" + name: 259 characters
    ovtest::CopyFile(OVTEST_LIBRARY, (fs::path(ovtest::TestDir()) / dir / name).string());
    file->Set(("L:\\" + dir).c_str(), (name + std::string(25, 'x')).c_str());
    char path[300];
    ASSERT_EQ(std::strlen(file->GetFullPath(path, sizeof path)), 284u);
    void* module = nullptr;
    EXPECT_EQ(ovtest::RaisedCode([&] { module = OvLoadDLL(file.get()); }), "DISK_INVALID_FILENAME_SYNTAX");
    EXPECT_EQ(module, nullptr);
    OvFreeDLL(module);

    file->Set(("L:\\" + dir).c_str(), name.c_str());  // at 259 it loads
    module = OvLoadDLL(file.get());
    EXPECT_NE(module, nullptr);
    OvFreeDLL(module);
}

std::string gOpened;
void* RecordOpen(const std::string& hostPath) {
    gOpened = hostPath;
    return nullptr;
}

TEST_F(DynamicLibraries, TheWindowsPathIsMappedToTheHost) {
    ovcore::platform::DynamicLibraryCalls fake = ovcore::platform::DynamicLibraryProvider().Host();
    fake.open = &RecordOpen;
    ovcore::platform::ScopedProvider faked(ovcore::platform::DynamicLibraryProvider(), fake);
    EXPECT_EQ(OvLoadDLL(file.get()), nullptr);
    EXPECT_EQ(fs::path(gOpened), fs::path(OVTEST_LIBRARY));
}

int gCloses = 0;
int gSymbols = 0;
bool CountClose(void* module) {
    ++gCloses;
    return ovcore::platform::DynamicLibraryProvider().Host().close(module);
}
void* CountSymbol(void* module, const char* name) {
    ++gSymbols;
    return ovcore::platform::DynamicLibraryProvider().Host().symbol(module, name);
}

// A module kept past its last release is refused: a second release closes
// nothing (the count of another load of the library stays), and its exports
// are not looked up in a library that may be gone. Loaded twice, it takes
// two releases; loaded again, it is usable again. A module the library never
// loaded is not closed.
TEST_F(DynamicLibraries, AModuleKeptPastItsReleaseIsRefused) {
    ovcore::platform::DynamicLibraryCalls counting = ovcore::platform::DynamicLibraryProvider().Host();
    counting.close = &CountClose;
    counting.symbol = &CountSymbol;
    ovcore::platform::ScopedProvider faked(ovcore::platform::DynamicLibraryProvider(), counting);
    gCloses = gSymbols = 0;
    void* first = OvLoadDLL(file.get());
    void* second = OvLoadDLL(file.get());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first, second);  // one module, two loads
    OvFreeDLL(first);
    EXPECT_NE(OvGetProcAddress(second, "ovtest_library_answer"), nullptr);  // one load left
    OvFreeDLL(second);
    EXPECT_EQ(gCloses, 2);
    OvFreeDLL(first);  // stale
    EXPECT_EQ(gCloses, 2);
    const int symbols = gSymbols;
    EXPECT_EQ(OvGetProcAddress(first, "ovtest_library_answer"), nullptr);
    EXPECT_EQ(gSymbols, symbols);

    int notOurs = 0;
    OvFreeDLL(&notOurs);
    EXPECT_EQ(gCloses, 2);

    void* again = OvLoadDLL(file.get());
    ASSERT_NE(again, nullptr);
    auto* answer = reinterpret_cast<int (*)()>(OvGetProcAddress(again, "ovtest_library_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    OvFreeDLL(again);
    EXPECT_EQ(gCloses, 3);
}

}  // namespace OVTEST_FILE
}  // namespace
