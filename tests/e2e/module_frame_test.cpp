// The frame of every module, loaded the real way: exports, module variables, and the
// loads that must fail.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/loader/loader.h"
#include "platform/support/faults.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"

namespace {

using e2e::BuiltCommands;
using e2e::ModulePath;
using Names = std::set<std::string>;

// A set, so the comparisons below ignore order and fail on a missing name as well as on an extra
// one.
const Names kEntryPoints = {"LIBMAIN",   "WEP",        "MODULEPROC", "SHOWOPTIONS",
                            "SHOWABOUT", "OPTIONSDLG", "ABOUTDLG"};

// The names a shared library defines in its dynamic symbol table: what it exports,
// whatever the language or the mangling.
Names DefinedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Names names;
    // A file that cannot be opened gives an empty image and ends here too. ADD_FAILURE is used
    // because the ASSERT macros cannot return from a function with a result.
    if (image.size() < sizeof(Elf64_Ehdr)) {
        ADD_FAILURE() << path << " is no ELF file";
        return names;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    // The step between section headers is the size the file states. Each entry is copied out
    // because its bytes need not be aligned for the struct.
    auto section = [&](size_t index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, image.data() + header.e_shoff + index * header.e_shentsize,
                    sizeof entry);
        return entry;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        // The full symbol table, if present, has another type and is passed over, since it may
        // list names that are not exported.
        if (symbols.sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the section holding its names.
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.sh_size;
             offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + symbols.sh_offset + offset, sizeof symbol);
            const unsigned bind = ELF64_ST_BIND(symbol.st_info);
            // Undefined symbols are imports, and local ones cannot be seen from outside. The
            // reserved entry at index 0 is undefined, so it drops out here as well.
            if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            names.insert(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

TEST(ModuleFrame, TheBuildMadeModules) {
    // With no commands the loop in the next test would check nothing and still pass.
    EXPECT_FALSE(BuiltCommands().empty());
}

TEST(ModuleFrame, ExportsTheSevenEntryPointsAndNothingElse) {
    for (const std::string& command : BuiltCommands()) {
        void* library = dlopen(ModulePath(command).c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // dlsym also searches the libraries this one depends on, so finding a name here does not
        // show that the module itself defines it; the symbol table comparison below does.
        for (const std::string& name : kEntryPoints)
            EXPECT_NE(dlsym(library, name.c_str()), nullptr)
                << command << " does not export " << name;
        dlclose(library);
        // Nothing else at all: no frame procedure, no module variable, no helper.
        EXPECT_EQ(DefinedDynamicSymbols(ModulePath(command)), kEntryPoints) << command;
        // And the header note names the same seven, at ordinals 1 to 7.
        const auto header = ombrel::kernel::ReadModuleHeader(ModulePath(command));
        const std::string error = header.error();
        ASSERT_TRUE(header) << error;
        Names in_header;
        for (size_t i = 0; i < header->exports.size(); ++i) {
            in_header.insert(header->exports[i].name);
            EXPECT_EQ(header->exports[i].ordinal, i + 1)
                << command << " " << header->exports[i].name;
        }
        EXPECT_EQ(in_header, kEntryPoints) << command;
    }
}

TEST(ModuleFrame, HeaderComesFromTheDefinitionFile) {
    const auto header = ombrel::kernel::ReadModuleHeader(ModulePath("lc"));
    const std::string error = header.error();
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->name, "LC");
    EXPECT_EQ(header->description, "Generic Command for use with Varnick");
    EXPECT_EQ(header->heap_size, 14024);
    ASSERT_EQ(header->exports.size(), 7u);
    EXPECT_EQ(header->exports[2].name, "MODULEPROC");
    EXPECT_EQ(header->exports[2].ordinal, 3);
}

TEST(ModuleFrame, ALocalHeapThatCannotBeSetUpFailsTheLoad) {
    // Set before the constructor, which does the load. 14024 is also the heap size read from the
    // LC header above.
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
    // The same load succeeds once allocations work, so the refusal came from the failed buffer and
    // does not prevent a later load.
    e2e::LoadedCommand comp("comp");
    EXPECT_TRUE(comp.loaded());
    EXPECT_EQ(comp.entry_result(), 1);
}

TEST(ModuleFrame, CompFailingToLoadIsReportedByTheHostWhichGoesOn) {
    e2e::TempDir drive;
    setenv("OMBREL_FAIL_ALLOC", "32768", 1);
    const int alone = e2e::OnDrive(drive, {"comp a b"}).status;
    const auto run = e2e::OnDrive(drive, {"comp a b", "type"});
    // Unset before the checks, because a failing ASSERT leaves the test at once and later tests
    // would inherit the variable.
    unsetenv("OMBREL_FAIL_ALLOC");
    EXPECT_EQ(alone, 1) << "the comp line could not be run";
    EXPECT_EQ(run.status, 0) << "the status is the last line's, which ran";
    // Guards the trace[0] reads below, as EXPECT alone would carry on into an empty trace.
    ASSERT_GE(run.trace.size(), 1u);
    EXPECT_EQ(run.trace[0]["event"], "load");
    EXPECT_EQ(run.trace[0]["module"], "COMP");
    EXPECT_EQ(run.trace[0]["result"], 0);
    EXPECT_EQ(run.Prints(), (std::vector<std::string>{"usage: type file(s)\n"}));
}

}  // namespace
