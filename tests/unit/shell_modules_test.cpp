// What the host makes of module headers and words: the module list, the word match, argv.
#include <gtest/gtest.h>

#include <cstring>

#include "shell/module_catalog.h"
#include "shell/modules.h"
#include "tests/support/table_row.h"

namespace ombrel::shell {
namespace {

// Tests the host's handling of modules on ModuleInfo values built in memory, so no module is
// loaded. Module fills in a header and derives the lower-case command and path from the name;
// FormatModuleList and FindModule then work on vectors of these. ArgumentVector is tested apart
// from them, on plain words.
ModuleInfo Module(std::string name, std::string description,
                  std::vector<kernel::ModuleExport> exports) {
    ModuleInfo info;
    info.path = "/m/" + AsciiLower(name) + ".so";
    info.command = AsciiLower(name);
    info.header.name = std::move(name);
    info.header.description = std::move(description);
    info.header.exports = std::move(exports);
    return info;
}

TEST(ModuleListTest, OneLinePerModuleWithTheExportsInOrdinalOrder) {
    const std::vector<ModuleInfo> modules = {
        Module("DIR", "Directory listing", {{3, "MODULEPROC"}, {1, "LIBMAIN"}, {2, "WEP"}}),
        Module("TYPE", "Type File", {}),
    };
    // The exports were given as 3, 1, 2 and come out by ordinal. A module without exports keeps
    // the tab before its empty last field, so each line has four fields.
    EXPECT_EQ(FormatModuleList(modules),
              "dir\tDIR\tDirectory listing\tLIBMAIN@1 WEP@2 MODULEPROC@3\n"
              "type\tTYPE\tType File\t\n");
}

struct MatchCase {
    const char* word;
    const char* found;  // module name, or nullptr
};
TABLE_ROW_PRINTS(MatchCase, row.word)

class FindModuleTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FindModuleTest, MatchesWithoutRegardToCase) {
    const std::vector<ModuleInfo> modules = {Module("DIR", "", {}), Module("WHEREIS", "", {})};
    const ModuleInfo* module = FindModule(modules, GetParam().word);
    if (GetParam().found == nullptr) {
        // The message is evaluated only when the check fails, and then module is not null.
        EXPECT_EQ(module, nullptr) << GetParam().word << " matched " << module->header.name;
    } else {
        // Must be an ASSERT, since the next check dereferences module.
        ASSERT_NE(module, nullptr) << GetParam().word << " matched nothing";
        EXPECT_EQ(module->header.name, GetParam().found);
    }
}

// Neither a prefix ("di") nor a longer word ("dirx") matches, and the empty word finds nothing.
INSTANTIATE_TEST_SUITE_P(Words, FindModuleTest,
                         ::testing::Values(MatchCase{"dir", "DIR"}, MatchCase{"DIR", "DIR"},
                                           MatchCase{"WhereIs", "WHEREIS"},
                                           MatchCase{"di", nullptr}, MatchCase{"dirx", nullptr},
                                           MatchCase{"", nullptr}));

TEST(ArgumentVectorTest, HoldsWritableCopiesEndedByANullPointer) {
    const std::vector<std::string> words = {"grep", "Word", ""};
    ArgumentVector arguments(words);
    ASSERT_EQ(arguments.argc(), 3);
    char** argv = arguments.argv();
    EXPECT_STREQ(argv[0], "grep");
    EXPECT_STREQ(argv[1], "Word");
    EXPECT_STREQ(argv[2], "");
    // The empty third word still counts in argc, so the null pointer comes at index 3.
    EXPECT_EQ(argv[3], nullptr);
    argv[1][0] = 'w';  // grep lowers its search word in place
    EXPECT_STREQ(argv[1], "word");
    // A module may write into its argv; the copies keep such changes away from the host's words.
    EXPECT_EQ(words[1], "Word") << "the module changed the host's own word";
    EXPECT_STREQ(argv[0], "grep") << "a change ran into the next word";
}

}  // namespace
}  // namespace ombrel::shell
