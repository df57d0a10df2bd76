// The frame of every module, loaded the real way: exports, module variables, and the
// loads that must fail.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/loader.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"

namespace {

const char* const kCommands[] = {"grep", "type", "lc",   "dir", "whereis",
                                 "copy", "mv",   "comp", "del"};

std::string ModulePath(const std::string& command) {
    return std::string(OMBREL_MODULE_DIR) + "/" + command + ".so";
}

TEST(ModuleFrame, ExportsTheSevenEntryPointsAndNothingElse) {
    for (const char* command : kCommands) {
        void* library = dlopen(ModulePath(command).c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        for (const char* name :
             {"LIBMAIN", "WEP", "MODULEPROC", "SHOWOPTIONS", "SHOWABOUT", "OPTIONSDLG", "ABOUTDLG"})
            EXPECT_NE(dlsym(library, name), nullptr) << command << " does not export " << name;
        for (const char* name : {"LibEntry", "hMod", "ModuleLoad", "_Z10ModuleLoadv", "_ZL6hMod",
                                 "_Z11ReadOptionstsPPccPsPKcS4_", "_Z8CopyIntoPcmPKc"})
            EXPECT_EQ(dlsym(library, name), nullptr) << command << " exports " << name;
        dlclose(library);
    }
}

TEST(ModuleFrame, HeaderComesFromTheDefinitionFile) {
    std::string error;
    const auto header = ombrel::kernel::ReadModuleHeader(ModulePath("lc"), &error);
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->name, "LC");
    EXPECT_EQ(header->description, "Generic Command for use with Varnick");
    EXPECT_EQ(header->heap_size, 14024);
    ASSERT_EQ(header->exports.size(), 7u);
    EXPECT_EQ(header->exports[2].name, "MODULEPROC");
    EXPECT_EQ(header->exports[2].ordinal, 3);
}

TEST(ModuleFrame, ALocalHeapThatCannotBeSetUpFailsTheLoad) {
    ombrel::kernel::FailAllocations(14024, 1);
    e2e::LoadedCommand type("type");
    ombrel::kernel::ClearAllocationFailures();
    EXPECT_FALSE(type.loaded());
    EXPECT_EQ(type.entry_result(), 0);
}

TEST(ModuleFrame, CompRefusesToLoadWithoutItsCompareBuffers) {
    ombrel::kernel::FailAllocations(32768, 1);
    {
        e2e::LoadedCommand comp("comp");
        EXPECT_FALSE(comp.loaded()) << "the first compare buffer failed";
    }
    ombrel::kernel::ClearAllocationFailures();
    e2e::LoadedCommand comp("comp");
    EXPECT_TRUE(comp.loaded());
    EXPECT_EQ(comp.entry_result(), 1);
}

TEST(ModuleFrame, CompFailingToLoadIsReportedByTheHostWhichGoesOn) {
    e2e::TempDir drive;
    setenv("OMBREL_FAIL_ALLOC", "32768", 1);
    const auto run = e2e::OnDrive(drive, {"comp a b", "type"});
    unsetenv("OMBREL_FAIL_ALLOC");
    EXPECT_EQ(run.status, 0);
    ASSERT_GE(run.trace.size(), 1u);
    EXPECT_EQ(run.trace[0]["event"], "load");
    EXPECT_EQ(run.trace[0]["module"], "COMP");
    EXPECT_EQ(run.trace[0]["result"], 0);
    EXPECT_EQ(run.Prints(), (std::vector<std::string>{"usage: type file(s)\n"}));
}

}  // namespace
