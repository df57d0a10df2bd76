// The --trace writer: each event as one JSON line, texts decoded from Windows-1252.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/trace.h"
#include "shell_test_memfile.h"
#include "tests/support/table_row.h"

namespace ombrel::shell {
namespace {

using testing::MemFile;

// Drives a Trace that writes to an in-memory file and checks the bytes that arrive there. The
// fixture gives each test a fresh file and trace, and the tests read the file while the trace is
// still open, with no flush call in between. Most expectations compare raw text, which pins field
// order, spacing and escapes; Events() parses the same contents where the decoded value matters.
// The last test needs no fixture, since it uses a trace that has no file.
class TraceTest : public ::testing::Test {
protected:
    // The lines written so far, each parsed.
    std::vector<nlohmann::json> Events() const {
        std::vector<nlohmann::json> events;
        const std::string contents = file_.Contents();
        size_t start = 0;
        while (start < contents.size()) {
            const size_t end = contents.find('\n', start);
            EXPECT_NE(end, std::string::npos) << "the last line has no line feed";
            // The line feed is left out of the piece, so each line must be a complete JSON value
            // by itself: parse throws on anything else, which fails the test.
            events.push_back(nlohmann::json::parse(contents.substr(start, end - start)));
            start = end + 1;
        }
        return events;
    }

    static const ByteTable& Utf8() {
        // Built on the first call and shared by every later test, so the reference handed to each
        // trace stays valid.
        static const ByteTable table = ByteTable::Build("UTF-8");
        return table;
    }

    // Declared before trace_, whose initializer takes its descriptor; members are destroyed in
    // reverse order, so the file also outlives the trace.
    MemFile file_;
    Trace trace_{file_.fd(), false, Utf8()};
};

TEST_F(TraceTest, EachEventIsOneLineWithItsFieldsInOrder) {
    const std::vector<std::string> argv = {"dir", "-w"};
    // Numbers are given in hex here but expected in decimal: the style 0x50010001 comes out as
    // 1342242817. The id -1 checks that the sign is kept.
    const TraceControl controls[] = {
        {"button", 1, 46, 55, 50, 15, "OK", 0x50010001},
        {"static", -1, 23, 3, 93, 10, "Type File", 0},
    };
    trace_.Load("DIR", 1);
    trace_.Call("DIR", argv);
    trace_.Print("a\n");
    trace_.GetColumns(4);
    trace_.MessageBox("Delete?", "del", 0x24, 7);
    trace_.Yield();
    trace_.Return("DIR", 1);
    trace_.Dialog("TYPE", "ABOUT", "About Type", controls);
    trace_.DialogMessage(0x0111, 1, 1);
    trace_.DialogEnd(1, 0);
    trace_.Unload("DIR", -1);

    // Compared as one string, because nlohmann::json sorts object keys by default and parsed
    // events would no longer show the order in which the fields were written.
    const std::string expected =
        "{\"event\":\"load\",\"module\":\"DIR\",\"result\":1}\n"
        "{\"event\":\"call\",\"module\":\"DIR\",\"argv\":[\"dir\",\"-w\"]}\n"
        "{\"event\":\"print\",\"text\":\"a\\n\"}\n"
        "{\"event\":\"getcolumns\",\"result\":4}\n"
        "{\"event\":\"messagebox\",\"text\":\"Delete?\",\"caption\":\"del\",\"style\":36,"
        "\"result\":7}\n"
        "{\"event\":\"yield\"}\n"
        "{\"event\":\"return\",\"module\":\"DIR\",\"result\":1}\n"
        "{\"event\":\"dialog\",\"module\":\"TYPE\",\"template\":\"ABOUT\",\"caption\":"
        "\"About Type\",\"controls\":[{\"kind\":\"button\",\"id\":1,\"x\":46,\"y\":55,\"cx\":50,"
        "\"cy\":15,\"text\":\"OK\",\"style\":1342242817},{\"kind\":\"static\",\"id\":-1,"
        "\"x\":23,\"y\":3,\"cx\":93,\"cy\":10,\"text\":\"Type File\",\"style\":0}]}\n"
        "{\"event\":\"dialogmsg\",\"msg\":273,\"wparam\":1,\"result\":1}\n"
        "{\"event\":\"dialogend\",\"result\":1,\"returned\":0}\n"
        "{\"event\":\"unload\",\"module\":\"DIR\",\"result\":-1}\n";
    EXPECT_EQ(file_.Contents(), expected);
}

TEST_F(TraceTest, AnEventIsWrittenWhenItHappens) {
    trace_.Print("first");
    EXPECT_EQ(file_.Contents(), "{\"event\":\"print\",\"text\":\"first\"}\n")
        << "the line must be out before the next event";
}

TEST_F(TraceTest, AnEmptyArgvAndNoControlsAreEmptyArrays) {
    trace_.Call("TYPE", {});
    trace_.Dialog("TYPE", "OPTIONS", "", {});
    const auto events = Events();
    // Stops the test before the indexing below could run past the end of the vector.
    ASSERT_EQ(events.size(), 2u);
    // A null would not compare equal to an empty array, so this also rules out a list written as
    // null.
    EXPECT_EQ(events[0]["argv"], nlohmann::json::array());
    EXPECT_EQ(events[1]["controls"], nlohmann::json::array());
}

struct TextCase {
    std::string windows_text;
    std::string json;     // as written, between the quotes
    std::string decoded;  // UTF-8, as a JSON reader gets it
};
TABLE_ROW_PRINTS(TextCase, row.json)

class TraceTextTest : public TraceTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TraceTextTest, TextIsEscapedAndDecoded) {
    const TextCase& c = GetParam();
    trace_.Print(c.windows_text);
    EXPECT_EQ(file_.Contents(), "{\"event\":\"print\",\"text\":\"" + c.json + "\"}\n");
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["text"].get<std::string>(), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TraceTextTest,
    ::testing::Values(
        TextCase{"plain", "plain", "plain"},
        TextCase{"a\tb\n", "a\\tb\\n", "a\tb\n"},  // tabs as sent, not expanded
        TextCase{"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
        TextCase{"C:\\SRC", "C:\\\\SRC", "C:\\SRC"},
        TextCase{"\r\x01\x1f\x1a", "\\u000d\\u0001\\u001f\\u001a", "\r\x01\x1f\x1a"},
        TextCase{"\x80", "\xE2\x82\xAC", "\xE2\x82\xAC"},   // euro sign
        TextCase{"caf\xE9", "caf\xC3\xA9", "caf\xC3\xA9"},  // e acute
        TextCase{"\xFF\xA0", "\xC3\xBF\xC2\xA0", "\xC3\xBF\xC2\xA0"},
        TextCase{"\x9F\x8A", "\xC5\xB8\xC5\xA0", "\xC5\xB8\xC5\xA0"},  // Y and S with marks
        TextCase{"\x81\x9D", "\xC2\x81\xC2\x9D", "\xC2\x81\xC2\x9D"},  // undefined in 1252
        TextCase{"", "", ""}));

TEST(TraceOffTest, AClosedTraceWritesNothingAndDoesNotFail) {
    // Default-constructed, with no descriptor; the calls below pass simply by returning.
    Trace trace;
    EXPECT_FALSE(trace.enabled());
    trace.Print("nothing");
    trace.Yield();
}

}  // namespace
}  // namespace ombrel::shell
