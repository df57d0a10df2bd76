// The module loader over the loader test module (tests/unit/fixtures): headers read from
// the ELF note, LibEntry with the module's data segment, separate copies, exports by
// ordinal and name, WEP on unloading, and files that are not modules at all.
#include "platform/loader/loader.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/api/kernel.h"
#include "platform/kernel/segment.h"
#include "platform/loader/image.h"
#include "platform/user/host.h"

namespace {

namespace fs = std::filesystem;
using ombrel::kernel::DataSegmentScope;
using ombrel::kernel::FreeModule;
using ombrel::kernel::GetProcAddress;
using ombrel::kernel::LoadModule;
using ombrel::kernel::ReadModuleHeader;

// The fixture's exports, as its .def lists them.
constexpr uint16_t kWep = 2;
constexpr uint16_t kEntryCalls = 3;
constexpr uint16_t kEntryArg = 4;
constexpr uint16_t kBump = 5;
constexpr uint16_t kSetReport = 6;
// Has to be the message the fixture's WEP sends, as ReportWindow ignores every other number.
constexpr UINT kWepReport = WM_USER + 2;

using EntryCallsProc = int16_t (*)();
using EntryArgProc = int32_t (*)(int16_t);
using BumpProc = int16_t (*)();
using SetReportProc = void (*)(HWND);

// The cast is unchecked: To must match the export's real signature, or the call through it is
// undefined behaviour.
template <typename To>
To As(FARPROC proc) {
    return reinterpret_cast<To>(proc);
}

// Owns one fresh directory from construction to destruction. A failed mkdtemp does not throw but
// leaves path_ empty, so users have to check Ok() before they use File().
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp replaces the X's in place, so it needs a writable string, and pattern holds the
        // real name only after the call succeeds.
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/loader_test.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        // The overload that takes an error code reports a failed removal there instead of throwing
        // out of a destructor.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    // A copy would name the same directory, and the first of the two to be destroyed would delete
    // it under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // With an empty path_ this gives the bare name, which would land in the current directory;
    // hence the Ok() checks.
    std::string File(const std::string& name) const { return (fs::path(path_) / name).string(); }
    bool Ok() const { return !path_.empty(); }

private:
    std::string path_;
};

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, std::string_view bytes) {
    // Truncation matters because some tests rewrite one path many times, and a shorter file must
    // not keep the tail of a longer one. The stream closes on return, so the bytes are written out
    // before a reader opens the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What WEP reported: it runs after the test's last chance to ask the module.
struct WepReport {
    int calls = 0;
    // Starts at a value other than the 0 the tests expect, so a WEP that never reported cannot
    // pass for one that reported 0.
    WPARAM exit_type = 0xFFFF;
    LPARAM data_segment = 0;
};
// Global because the window procedure is a plain function with no context; SetUp clears it so that
// counts do not carry over between tests.
WepReport wep_report;

LRESULT ReportWindow(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
    // The old count plus one is kept while the other two fields are replaced, so a WEP that ran
    // twice shows as 2 calls.
    if (message == kWepReport) wep_report = {wep_report.calls + 1, wparam, lparam};
    return 0;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.Ok());
        wep_report = {};
        // The window has to exist before any Load, which hands its handle to the module for the
        // report made at unloading.
        report_window_ = ombrel::user::RegisterWindow(&ReportWindow);
        ASSERT_NE(report_window_, 0);
    }
    // Tests free their modules before this point, since a WEP that ran later would report to a
    // window that is no longer registered.
    void TearDown() override { ombrel::user::UnregisterWindow(report_window_); }

    // Loads a module and points its WEP report at our window.
    HINSTANCE Load(const std::string& path) {
        const auto module = LoadModule(path);
        const std::string error = module.error();
        // An ASSERT macro needs a function returning void, so failure is recorded here and 0 goes
        // back to the caller, who asserts on it.
        EXPECT_TRUE(module.has_value()) << error;
        // Two outcomes end as 0: a load that failed, and one that succeeded in reading the module
        // but whose LibMain refused, which has a value with instance 0.
        if (!module || module->instance == 0) return 0;
        As<SetReportProc>(GetProcAddress(module->instance, kSetReport))(report_window_);
        return module->instance;
    }

    std::string CopyOfFixture(const std::string& name) const {
        const std::string path = temp_.File(name);
        // copy_file fails if the target exists, so a name can be used once per test; each test has
        // a directory of its own.
        fs::copy_file(LOADER_FIXTURE, path);
        return path;
    }

    TempDir temp_;
    HWND report_window_ = 0;
};

TEST_F(LoaderTest, TheHeaderComesFromTheDefFile) {
    const auto header = ReadModuleHeader(LOADER_FIXTURE);
    const std::string error = header.error();
    ASSERT_TRUE(header.has_value()) << error;
    EXPECT_EQ(header->name, "LDRTEST");
    EXPECT_EQ(header->description, "Loader test module for use with the unit tests");
    EXPECT_EQ(header->heap_size, 4096);
    // The order counts as well as the content, because the loop below compares by index: exports
    // are expected in ascending ordinal order.
    const std::vector<std::pair<uint16_t, std::string>> expected = {
        {1, "LIBMAIN"},  {2, "WEP"},  {3, "ENTRYCALLS"},
        {4, "ENTRYARG"}, {5, "BUMP"}, {6, "SETREPORT"}};
    // Stops the test on a wrong count, since the loop would otherwise index past the end of the
    // header's list.
    ASSERT_EQ(header->exports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(header->exports[i].ordinal, expected[i].first) << "export " << i;
        EXPECT_EQ(header->exports[i].name, expected[i].second) << "export " << i;
    }
}

TEST_F(LoaderTest, LibEntryRunsOnceWithTheModulesDataSegment) {
    const HINSTANCE instance = Load(LOADER_FIXTURE);
    ASSERT_NE(instance, 0);
    const auto entry_arg = As<EntryArgProc>(GetProcAddress(instance, kEntryArg));
    ASSERT_NE(entry_arg, nullptr);
    struct Case {
        int16_t which;
        int32_t expected;
        const char* what;
    };
    // The first number selects which value seen during LibEntry the fixture hands back. Rows 0, 1
    // and 4 all expect the instance, because the instance handle is also the module's data
    // segment; row 2 repeats the 4096 found in the header.
    const Case cases[] = {
        {0, instance, "instance"},
        {1, instance, "data segment (the instance)"},
        {2, 4096, "heap size from HEAPSIZE"},
        {3, 0, "command line length"},
        {4, instance, "current data segment during LibEntry"},
        {5, 1, "LocalAlloc on the new heap during LibEntry"},
    };
    for (const Case& c : cases) EXPECT_EQ(entry_arg(c.which), c.expected) << c.what;
    EXPECT_EQ(As<EntryCallsProc>(GetProcAddress(instance, kEntryCalls))(), 1);
    // FreeModule passes on WEP's result when the last use goes, and this fixture's WEP returns 42.
    EXPECT_EQ(FreeModule(instance), 42);
}

TEST_F(LoaderTest, ExportsResolveByOrdinalAndByNameOnly) {
    const HINSTANCE instance = Load(LOADER_FIXTURE);
    ASSERT_NE(instance, 0);
    // The empty first entry lets the ordinal, which starts at 1, index the array directly.
    const char* names[] = {"", "LIBMAIN", "WEP", "ENTRYCALLS", "ENTRYARG", "BUMP", "SETREPORT"};
    for (uint16_t ordinal = 1; ordinal <= 6; ++ordinal) {
        const FARPROC by_ordinal = GetProcAddress(instance, ordinal);
        EXPECT_NE(by_ordinal, nullptr) << "ordinal " << ordinal;
        EXPECT_EQ(by_ordinal, GetProcAddress(instance, std::string_view(names[ordinal])))
            << names[ordinal];
        // Compares each ordinal with those before it, 15 pairs for six exports, so a table that
        // resolves several ordinals to one function is caught even if names and ordinals agree.
        for (uint16_t other = 1; other < ordinal; ++other)
            EXPECT_NE(by_ordinal, GetProcAddress(instance, other)) << ordinal << " vs " << other;
    }
    const auto bump = As<BumpProc>(GetProcAddress(instance, kBump));
    EXPECT_EQ(bump(), 1) << "ordinal 5 is BUMP";
    EXPECT_EQ(bump(), 2);
    // The uint16_t type picks the lookup by ordinal. 99 and 0 lie on either side of the valid
    // range 1 to 6.
    EXPECT_EQ(GetProcAddress(instance, uint16_t{99}), nullptr);
    EXPECT_EQ(GetProcAddress(instance, uint16_t{0}), nullptr);
    // The loader runs this function itself, yet a lookup by name sees just the export table.
    EXPECT_EQ(GetProcAddress(instance, std::string_view("LibEntry")), nullptr)
        << "not in the export table";
    // Names match by exact case, so the lower-case spelling of a real export finds nothing.
    EXPECT_EQ(GetProcAddress(instance, std::string_view("bump")), nullptr);
    EXPECT_EQ(GetProcAddress(static_cast<HINSTANCE>(instance + 1000), kBump), nullptr);
    FreeModule(instance);
}

TEST_F(LoaderTest, TwoCopiesOfAModuleHaveTheirOwnVariables) {
    // Two files under different names are needed, because loading one path twice yields the same
    // instance.
    const HINSTANCE first = Load(CopyOfFixture("first.so"));
    const HINSTANCE second = Load(CopyOfFixture("second.so"));
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    const auto bump_first = As<BumpProc>(GetProcAddress(first, kBump));
    const auto bump_second = As<BumpProc>(GetProcAddress(second, kBump));
    EXPECT_EQ(bump_first(), 1);
    EXPECT_EQ(bump_first(), 2);
    EXPECT_EQ(bump_second(), 1) << "the second copy's counter is its own";
    // Argument 0 is the instance LibEntry was given, so this shows that the second copy ran its
    // own LibEntry with its own handle.
    EXPECT_EQ(As<EntryArgProc>(GetProcAddress(second, kEntryArg))(0), second);
    EXPECT_EQ(FreeModule(first), 42);
    EXPECT_EQ(FreeModule(second), 42);
}

TEST_F(LoaderTest, LoadingTheSameFileTwiceSharesTheModule) {
    const HINSTANCE first = Load(LOADER_FIXTURE);
    const HINSTANCE again = Load(LOADER_FIXTURE);
    ASSERT_NE(first, 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(As<EntryCallsProc>(GetProcAddress(first, kEntryCalls))(), 1)
        << "LibEntry runs for the first load only";
    // While uses remain, the result is how many are left: two loads less one free gives 1. The
    // last free returns WEP's 42 instead.
    EXPECT_EQ(FreeModule(first), 1);
    EXPECT_EQ(wep_report.calls, 0) << "WEP waits for the last use";
    EXPECT_NE(GetProcAddress(first, kBump), nullptr) << "still loaded";
    EXPECT_EQ(FreeModule(first), 42);
    EXPECT_EQ(wep_report.calls, 1);
}

TEST_F(LoaderTest, FreeModuleRunsWepWithTheDataSegmentAndDropsTheHeap) {
    const HINSTANCE instance = Load(LOADER_FIXTURE);
    ASSERT_NE(instance, 0);
    {
        // The scope closes before FreeModule is called, so the data segment that WEP sees has to
        // be set by the loader and cannot be left over from the test.
        DataSegmentScope data_segment(instance);
        EXPECT_NE(LocalAlloc(LMEM_MOVEABLE, 100), 0) << "the module's heap from LibEntry";
    }
    EXPECT_EQ(FreeModule(instance), 42) << "what WEP returned";
    EXPECT_EQ(wep_report.calls, 1);
    EXPECT_EQ(wep_report.exit_type, 0);
    EXPECT_EQ(wep_report.data_segment, instance) << "WEP runs with the module's data segment";
    {
        // Selects the old handle again on purpose: the same allocation that worked above must now
        // return 0.
        DataSegmentScope data_segment(instance);
        EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, 100), 0) << "the heap went with the module";
    }
    EXPECT_EQ(GetProcAddress(instance, kBump), nullptr);
    // A repeated free gives 0, which is distinct from both a remaining use count and this WEP's
    // 42.
    EXPECT_EQ(FreeModule(instance), 0) << "not loaded any more";
}

TEST_F(LoaderTest, AModuleWhoseLibMainRefusesIsNotLoaded) {
    // Calls LoadModule directly because Load would reduce the result to 0. A refusal is not an
    // error: the result has a value, with the header filled in and both instance and entry_result
    // at 0.
    const auto module = LoadModule(LOADER_FIXTURE_REFUSES);
    const std::string error = module.error();
    ASSERT_TRUE(module.has_value()) << error;
    EXPECT_EQ(module->instance, 0);
    EXPECT_EQ(module->entry_result, 0);
    EXPECT_EQ(module->header.name, "LDRTEST");
}

TEST_F(LoaderTest, FilesThatAreNotModulesGiveAnError) {
    WriteBytes(temp_.File("text.so"), "this is not a library\n");
    WriteBytes(temp_.File("empty.so"), "");
    const std::string fixture = ReadBytes(LOADER_FIXTURE);
    // Makes sure that every cut below really shortens the file; half of it is then at least 2048
    // bytes.
    ASSERT_GT(fixture.size(), 4096u);
    // An ELF64 file header is 64 bytes long. A cut at 4 leaves just the magic, 63 is one byte
    // short of the header, and 64 leaves it whole with nothing behind it.
    const size_t cuts[] = {4, 63, 64, 100, 1000, fixture.size() / 2};
    for (size_t cut : cuts)
        WriteBytes(temp_.File("cut" + std::to_string(cut) + ".so"), fixture.substr(0, cut));

    struct Case {
        std::string path;
        const char* expected_error;  // a part of it
    };
    std::vector<Case> cases = {
        {temp_.File("missing.so"), "cannot open"},
        {temp_.File("text.so"), "not an ELF"},
        {temp_.File("empty.so"), "not an ELF"},
        {PLATFORM_LIBRARY, "no module header"},
    };
    // The wording may differ from cut to cut, so the expected part is empty: find("") matches at 0
    // in any text, and the check for a non-empty message still applies.
    for (size_t cut : cuts) cases.push_back({temp_.File("cut" + std::to_string(cut) + ".so"), ""});
    for (const Case& c : cases) {
        const auto header = ReadModuleHeader(c.path);
        const std::string error = header.error();
        EXPECT_FALSE(header.has_value()) << c.path;
        EXPECT_NE(error, "") << c.path;
        EXPECT_NE(error.find(c.expected_error), std::string::npos) << c.path << ": " << error;
        const auto module = LoadModule(c.path);
        EXPECT_FALSE(module.has_value()) << c.path;
        EXPECT_NE(module.error(), "") << c.path;
    }
}

// Overwrites each byte of the ELF and program headers in turn: whatever the reader makes
// of the result, it must not read outside what it read from the file.
TEST_F(LoaderTest, CorruptHeadersNeverCrashTheReader) {
    const std::string fixture = ReadBytes(LOADER_FIXTURE);
    Elf64_Ehdr elf;
    ASSERT_GE(fixture.size(), sizeof elf);
    std::memcpy(&elf, fixture.data(), sizeof elf);
    // End of the program header table: an e_phoff of 64 and 10 entries of 56 bytes would give 624.
    // The assertion after it keeps corrupt[offset] inside the string.
    const size_t headers_end = elf.e_phoff + size_t{elf.e_phnum} * sizeof(Elf64_Phdr);
    ASSERT_LE(headers_end, fixture.size());
    const std::string path = temp_.File("corrupt.so");
    for (size_t offset = 0; offset < headers_end; ++offset) {
        // All bits set, none set, and the largest positive signed byte push sizes, offsets and
        // counts to their extremes, one byte at a time.
        for (char value : {'\xFF', '\x00', '\x7F'}) {
            // Starts from the intact file each time, so exactly one byte is ever overwritten.
            std::string corrupt = fixture;
            corrupt[offset] = value;
            WriteBytes(path, corrupt);
            const auto header = ReadModuleHeader(path);
            const std::string error = header.error();
            // Either outcome is accepted, since some bytes do not matter to the reader; a failure
            // just has to come with a message.
            ASSERT_TRUE(header.has_value() || !error.empty()) << "byte " << offset;
        }
    }
}

// ---- The note descriptor, byte by byte.

std::string Word(uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Text(std::string_view text) {
    return std::string(text) + '\0';
}

TEST(ModuleNoteTest, WellFormedAndMalformedDescriptors) {
    // A descriptor is three words (version, heap size, export count), then the module's name and
    // description, then an ordinal and a name for each export, all texts ending in NUL.
    const std::string names = Text("TYPE") + Text("Show files");
    const std::string exports = Word(1) + Text("LIBMAIN") + Word(2) + Text("WEP");
    struct Case {
        const char* what;
        std::string descriptor;
        bool parses;
    };
    // Each failing row breaks one rule of the layout. "half a count" ends after five bytes, in the
    // middle of the third word; "more exports than listed" promises 3 where the data holds 2.
    const Case cases[] = {
        {"well formed", Word(1) + Word(14024) + Word(2) + names + exports, true},
        {"well formed, padded", Word(1) + Word(14024) + Word(2) + names + exports + "\0\0", true},
        {"no exports", Word(1) + Word(0) + Word(0) + names, true},
        {"empty", "", false},
        {"half a count", Word(1) + Word(14024) + "\x02", false},
        {"version 2", Word(2) + Word(14024) + Word(2) + names + exports, false},
        {"unterminated name", Word(1) + Word(0) + Word(0) + "TYPE", false},
        {"no description", Word(1) + Word(0) + Word(0) + Text("TYPE"), false},
        {"more exports than listed", Word(1) + Word(0) + Word(3) + names + exports, false},
        {"export without its name", Word(1) + Word(0) + Word(1) + names + Word(1), false},
        {"unterminated export", Word(1) + Word(0) + Word(1) + names + Word(1) + "LIB", false},
        {"count of 65535", Word(1) + Word(0) + Word(0xFFFF) + names + exports, false},
    };
    for (const Case& c : cases) {
        const auto header = ombrel::kernel::ParseModuleNote(c.descriptor);
        const std::string error = header.error();
        EXPECT_EQ(header.has_value(), c.parses) << c.what << ": " << error;
        if (!c.parses) {
            EXPECT_NE(error, "") << c.what;
        }
    }
    const auto header = ombrel::kernel::ParseModuleNote(cases[0].descriptor);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->name, "TYPE");
    EXPECT_EQ(header->description, "Show files");
    EXPECT_EQ(header->heap_size, 14024);
    ASSERT_EQ(header->exports.size(), 2u);
    EXPECT_EQ(header->exports[1].ordinal, 2);
    EXPECT_EQ(header->exports[1].name, "WEP");
}

// A minimal ELF shared object: the ELF header, one PT_NOTE, the notes.
std::string ElfWithNotes(const std::string& notes, uint64_t note_size_claimed) {
    Elf64_Ehdr elf{};
    std::memcpy(elf.e_ident, ELFMAG, SELFMAG);
    elf.e_ident[EI_CLASS] = ELFCLASS64;
    elf.e_ident[EI_DATA] = ELFDATA2LSB;
    elf.e_ident[EI_VERSION] = EV_CURRENT;
    elf.e_type = ET_DYN;
    elf.e_machine = EM_X86_64;
    elf.e_version = EV_CURRENT;
    elf.e_phoff = sizeof elf;
    elf.e_ehsize = sizeof elf;
    elf.e_phentsize = sizeof(Elf64_Phdr);
    elf.e_phnum = 1;
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    // The notes follow both headers directly, at 64 + 56 = 120 bytes.
    note.p_offset = sizeof elf + sizeof note;
    note.p_filesz = note_size_claimed;
    note.p_align = 4;
    std::string bytes(reinterpret_cast<const char*>(&elf), sizeof elf);
    bytes.append(reinterpret_cast<const char*>(&note), sizeof note);
    return bytes + notes;
}

// Builds the 12-byte note header from sizes the caller states, which need not fit the body. No
// padding is added, so the body must bring its own.
std::string Note(uint32_t name_size, uint32_t descriptor_size, uint32_t type, std::string body) {
    std::string bytes;
    for (uint32_t value : {name_size, descriptor_size, type})
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return bytes + body;
}

TEST(ModuleNoteTest, TheReaderWalksTheNotesOfAnyElfFile) {
    // The fields take 14 bytes, and two zero bytes bring them to 16.
    const std::string descriptor = Word(1) + Word(512) + Word(1) + Text("X") + Text("d") + Word(3) +
                                   Text("F") + std::string(2, '\0');  // 4-aligned
    ASSERT_EQ(descriptor.size() % 4, 0u);
    // The stated name size is 7 with the NUL, but the descriptor starts after 8, so a reader has
    // to round up to find it at 12 + 8 = 20.
    const std::string owner("Ombrel\0\0", 8);  // 7 bytes padded to 8
    const std::string module_note =
        Note(7, static_cast<uint32_t>(descriptor.size()), 1, owner + descriptor);
    // Takes 12 + 4 + 4 = 20 bytes, which the reader has to step over to reach a module note placed
    // behind it.
    const std::string other_note = Note(4, 4, 3, std::string("GNU\0", 4) + "abcd");
    struct Case {
        const char* what;
        std::string file;
        bool reads;
    };
    // The last rows aim at overflow. Rounding 0xFFFFFFFF up to a multiple of four wraps to 0 in 32
    // bits, and offset 120 plus a size of 2^64 - 1 wraps to 119, so a bounds check on a wrapped
    // sum would pass.
    const Case cases[] = {
        {"the note alone", ElfWithNotes(module_note, module_note.size()), true},
        {"after another note",
         ElfWithNotes(other_note + module_note, other_note.size() + module_note.size()), true},
        {"of another type",
         ElfWithNotes(Note(7, static_cast<uint32_t>(descriptor.size()), 2, owner + descriptor),
                      module_note.size()),
         false},
        {"another owner only", ElfWithNotes(other_note, other_note.size()), false},
        {"note segment past the end", ElfWithNotes(module_note, module_note.size() + 100), false},
        {"descriptor past the segment",
         ElfWithNotes(Note(7, 4000, 1, owner + descriptor), 12 + 8 + descriptor.size()), false},
        {"name past the segment", ElfWithNotes(Note(0xFFFFFFF0, 0, 1, owner), 20), false},
        {"huge descriptor size", ElfWithNotes(Note(7, 0xFFFFFFFF, 1, owner), 20), false},
        {"segment size beyond any file", ElfWithNotes(module_note, ~uint64_t{0}), false},
    };
    TempDir temp;
    ASSERT_TRUE(temp.Ok());
    const std::string path = temp.File("crafted.so");
    for (const Case& c : cases) {
        WriteBytes(path, c.file);
        const auto header = ReadModuleHeader(path);
        const std::string error = header.error();
        EXPECT_EQ(header.has_value(), c.reads) << c.what << ": " << error;
        // Refusal is the right answer for most rows, so the fields are checked just where a header
        // was read.
        if (header) {
            EXPECT_EQ(header->name, "X") << c.what;
            EXPECT_EQ(header->heap_size, 512) << c.what;
            ASSERT_EQ(header->exports.size(), 1u) << c.what;
            EXPECT_EQ(header->exports[0].name, "F") << c.what;
        }
    }
    // Such a file has no code: the loader refuses it before dlopen.
    WriteBytes(path, cases[0].file);
    const auto module = LoadModule(path);
    const std::string error = module.error();
    EXPECT_FALSE(module.has_value());
    // The header of this file reads well in the loop above, so the wording shows that the refusal
    // came from the later check for an entry point.
    EXPECT_NE(error.find("entry point"), std::string::npos) << error;
}

}  // namespace
