// DOS names end to end through the real host: generated names that no listing shows,
// a literal host name in the generated form, trailing dots and blanks, and a current
// directory swapped for a symlink while ombrel runs.
#include "platform/dos/names/names.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"

namespace {

using e2e::Joined;
using e2e::OnDrive;
using e2e::PrintsOf;
using e2e::TempDir;
using Texts = std::vector<std::string>;

constexpr char kLong[] = "averyveryverylongfilename.text";

std::string Generated(uint32_t salt) {
    return ombrel::dos::GeneratedShortName(kLong, salt);
}

std::string Lower(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

TEST(Names, GeneratedNamesThatNoListingShowsReachNothing) {
    TempDir drive;
    drive.Write(kLong, "precious\n");
    const std::string listing = Joined(PrintsOf(drive, "dir"));  // dir shows names in lower case
    ASSERT_EQ("AV~08FA0.TEX", Generated(0));
    EXPECT_NE(std::string::npos, listing.find("av~08fa0.tex")) << listing;
    EXPECT_EQ(PrintsOf(drive, "type AV~08FA0.TEX"), Texts{"precious\n"});
    for (uint32_t salt = 1; salt < 3; ++salt) {
        const std::string name = Generated(salt);
        EXPECT_EQ(std::string::npos, listing.find(Lower(name))) << listing;
        EXPECT_EQ(PrintsOf(drive, "type " + name), Texts{"File not found\n"}) << name;
    }
    EXPECT_EQ("precious\n", drive.Read(kLong));
}

TEST(Names, ALiteralHostNameKeepsItsNameAgainstAnOlderLongName) {
    TempDir drive;
    drive.Write(kLong, "long\n");
    drive.AwaitLaterBirthThan(kLong);
    drive.Write(Lower(Generated(0)), "literal\n");
    const std::string listing = Joined(PrintsOf(drive, "dir"));
    EXPECT_NE(std::string::npos, listing.find("av~08fa0.tex")) << listing;
    EXPECT_NE(std::string::npos, listing.find(Lower(Generated(1)))) << listing;
    EXPECT_EQ(PrintsOf(drive, "type av~08fa0.tex"), Texts{"literal\n"});
    EXPECT_EQ(PrintsOf(drive, "type " + Generated(1)), Texts{"long\n"});
    EXPECT_EQ(PrintsOf(drive, "type av~*.tex").size(), 2u);
}

TEST(Names, TrailingDotsAndBlanksEndANameInCommandsAndCd) {
    TempDir drive;
    drive.Write("TRAIL", "trail\n");
    drive.Write("sub/inner.txt", "inner\n");
    EXPECT_EQ(PrintsOf(drive, "type TRAIL."), Texts{"trail\n"});
    EXPECT_EQ(PrintsOf(drive, "type sub.\\inner.txt"), Texts{"inner\n"});
    const e2e::Run run = OnDrive(drive, {"cd SUB.", "cd", "cd \\", "cd \"SUB \"", "cd"});
    EXPECT_EQ("C:\\SUB\nC:\\SUB\n", run.out);
}

// ombrel with its standard input and output on pipes, driven line by line, so that the
// test can change the drive between two command lines.
class LiveHost {
public:
    explicit LiveHost(const TempDir& drive) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        std::vector<std::string> args = e2e::OmbrelCommand(
            {"--modules", OMBREL_MODULE_DIR, "--mount", "C=" + drive.path().string()});
        child_ = fork();
        if (child_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);  // the host's error lines, in order with its output
            close(in[1]);
            close(out[0]);
            setsid();
            std::vector<char*> argv;
            for (auto& word : args) argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~LiveHost() { Finish(); }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(to_, text.data(), text.size()));
    }

    // Everything read so far, once it holds `text` (or after ten seconds).
    std::string ReadUntil(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen_.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t got = read(from_, buffer, sizeof buffer);
            if (got <= 0) break;
            seen_.append(buffer, static_cast<size_t>(got));
        }
        return seen_;
    }

    // Closes the input and returns all the output.
    std::string Finish() {
        if (child_ <= 0) return seen_;
        close(to_);
        char buffer[512];
        for (ssize_t got; (got = read(from_, buffer, sizeof buffer)) > 0;) {
            seen_.append(buffer, static_cast<size_t>(got));
        }
        close(from_);
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = -1;
        return seen_;
    }

private:
    pid_t child_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string seen_;
};

TEST(Names, ACurrentDirectorySwappedForALinkNeverRedirectsACommand) {
    TempDir drive;
    drive.Write("sub/mine.txt", "mine\n");
    drive.Write("other/theirs.txt", "theirs\n");
    LiveHost host(drive);
    host.Send("cd sub");
    host.Send("cd");
    ASSERT_NE(std::string::npos, host.ReadUntil("C:\\SUB\n").find("C:\\SUB\n"));
    // Replaced while ombrel runs: the directory moves away, a link takes its name.
    std::filesystem::rename(drive / "sub", drive / "sub.old");
    std::filesystem::create_directory_symlink("other", drive / "sub");
    host.Send("type *.txt");
    host.Send("cd ..");
    host.Send("cd sub");
    host.Send("cd");
    const std::string out = host.Finish();
    EXPECT_EQ("C:\\SUB\nmine\nInvalid directory\nC:\\\n", out);
    EXPECT_EQ("theirs\n", drive.Read("other/theirs.txt"));
}

}  // namespace
