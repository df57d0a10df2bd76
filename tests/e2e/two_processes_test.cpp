// Two ombrel processes on one mounted tree at once: one copies, moves and deletes in a
// work directory while the other lists, searches, reads and compares. Neither crashes
// or hangs, no file outside what the first one names changes, and the share modes hold
// across the two: comp never sees a copy half written, copy never writes into a file
// comp holds. OMBREL_TWO_PROCESS_SECONDS sets how long they run (3 by default).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/file_tree.h"
#include "tests/e2e/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// A process fed its command lines through a pipe, its output and errors in files.
class Feeder {
public:
    Feeder(const std::string& root, const std::string& out, const std::string& err) {
        // `timeout` turns a hang into status 124 instead of a test that never ends.
        const std::string command = "timeout 120 " + e2e::OmbrelCommandLine() + " --modules " +
                                    OMBREL_MODULE_DIR + " --mount C=" + root + " >" + out + " 2>" +
                                    err;
        pipe_ = popen(command.c_str(), "w");
        if (pipe_ != nullptr) {
            // A small pipe keeps the process close behind what was written: no long tail
            // of queued lines once the writing stops.
            fcntl(fileno(pipe_), F_SETPIPE_SZ, 4096);
        }
    }
    ~Feeder() {
        if (pipe_ != nullptr) pclose(pipe_);
    }
    bool ok() const { return pipe_ != nullptr; }
    void Line(const std::string& line) {
        std::fputs((line + "\n").c_str(), pipe_);
        std::fflush(pipe_);
    }
    int Finish() {
        const int status = pclose(pipe_);
        pipe_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    FILE* pipe_ = nullptr;
};

std::string ReadAll(const std::filesystem::path& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    std::string text;
    if (file == nullptr) return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

bool Built(const std::string& command) {
    for (const auto& built : e2e::BuiltCommands())
        if (built == command) return true;
    return false;
}

TEST(TwoProcesses, OneChangesAWorkDirectoryWhileTheOtherReadsAndNeitherHarmsTheRest) {
    const char* seconds_text = std::getenv("OMBREL_TWO_PROCESS_SECONDS");
    const int seconds = seconds_text != nullptr ? std::atoi(seconds_text) : 3;
    e2e::TempDir drive, logs;
    std::string source;
    for (int i = 0; source.size() < 300000; ++i)
        source += "line " + std::to_string(i) + " of the source\r\n";
    drive.Write("src.txt", source);
    drive.Write("other.txt", "another file\r\nwith a line\r\n");
    drive.Write("keep/one.txt", "one\r\n");
    drive.Write("keep/two.bin", std::string(70000, 'x'));
    drive.Mkdir("work");
    const e2e::FileTree before = e2e::TreeOf(drive.path());
    const bool has_del = Built("del");

    Feeder writer(drive.path(), logs / "writer.out", logs / "writer.err");
    Feeder reader(drive.path(), logs / "reader.out", logs / "reader.err");
    ASSERT_TRUE(writer.ok() && reader.ok());
    // The writer's lines. Without del, a move takes the copy out of the way instead.
    std::vector<std::string> writes = {"copy src.txt work\\x.txt", "copy other.txt work",
                                       "mv work\\x.txt work\\y.txt"};
    if (has_del) {
        writes.push_back("del work\\y.txt");
        writes.push_back("del work\\other.txt");
    } else {
        writes.push_back("mv work\\y.txt work\\z.txt");
    }
    const std::vector<std::string> reads = {"dir",
                                            "dir -w work",
                                            "whereis *.txt",
                                            "lc src.txt",
                                            "grep line other.txt",
                                            "comp src.txt work\\x.txt",
                                            "type other.txt",
                                            "comp src.txt work\\y.txt",
                                            "comp keep\\*.* keep\\*.*"};
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    size_t lines = 0;
    while (Clock::now() < end) {
        writer.Line(writes[lines % writes.size()]);
        reader.Line(reads[lines % reads.size()]);
        ++lines;
    }
    EXPECT_EQ(writer.Finish(), 0) << ReadAll(logs / "writer.err");
    EXPECT_EQ(reader.Finish(), 0) << ReadAll(logs / "reader.err");

    const std::string writer_err = ReadAll(logs / "writer.err");
    const std::string reader_err = ReadAll(logs / "reader.err");
    for (const std::string* err : {&writer_err, &reader_err}) {
        EXPECT_EQ(err->find("Sanitizer"), std::string::npos) << *err;
        EXPECT_EQ(err->find("runtime error"), std::string::npos) << *err;
    }
    // Every copy in work is whole whenever comp can open it.
    const std::string reader_out = ReadAll(logs / "reader.out");
    EXPECT_EQ(reader_out.find("DIFFER"), std::string::npos) << "comp saw a copy half written";
    EXPECT_EQ(reader_out.find("different sizes"), std::string::npos)
        << "comp saw a copy half written";
    EXPECT_NE(reader_out.find("Files compare OK"), std::string::npos) << reader_out.substr(0, 2000);

    // Outside work nothing changed; inside it every file is a whole copy.
    e2e::FileTree after = e2e::TreeOf(drive.path());
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.rfind("work/", 0) != 0) {
            ++it;
            continue;
        }
        const bool whole = it->second == source || it->second == before.at("other.txt");
        EXPECT_TRUE(whole) << it->first << " holds " << it->second.size() << " bytes";
        it = after.erase(it);
    }
    EXPECT_EQ(after, before);
    EXPECT_GT(lines, 0u);
}

}  // namespace
