// The interactive prompt on a real terminal: the DOS prompt, line editing, history.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/e2e/harness.h"

namespace {

class Terminal {
public:
    explicit Terminal(const e2e::TempDir& drive) {
        std::vector<std::string> args = {OMBREL_BINARY, "--modules", OMBREL_MODULE_DIR, "--mount",
                                         "C=" + drive.path().string()};
        winsize size{24, 80, 0, 0};
        child_ = forkpty(&master_, nullptr, nullptr, &size);
        if (child_ == 0) {
            std::vector<char*> argv;
            for (auto& word : args) argv.push_back(word.data());
            argv.push_back(nullptr);
            setenv("TERM", "xterm", 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads until `wanted` has appeared in the screen output since the last call.
    bool WaitFor(const std::string& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen_.find(wanted) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) return false;
            seen_.append(buffer, static_cast<size_t>(got));
        }
        seen_.erase(0, seen_.find(wanted) + wanted.size());
        return true;
    }

    int Exit() {
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& seen() const { return seen_; }

private:
    int master_ = -1;
    pid_t child_ = -1;
    std::string seen_;
};

TEST(Interactive, PromptEditingAndHistory) {
    e2e::TempDir drive;
    drive.Write("sub/a.txt", "hello from sub\n");
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>")) << terminal.seen();
    terminal.Type("cd sub\r");
    ASSERT_TRUE(terminal.WaitFor("C:\\SUB>")) << terminal.seen();
    terminal.Type("type a.tz\x7fxt\r");  // a typing error mended with backspace
    ASSERT_TRUE(terminal.WaitFor("hello from sub")) << terminal.seen();
    ASSERT_TRUE(terminal.WaitFor("C:\\SUB>")) << terminal.seen();
    terminal.Type("\x1b[A\r");  // the line before, from the history
    ASSERT_TRUE(terminal.WaitFor("hello from sub")) << terminal.seen();
    ASSERT_TRUE(terminal.WaitFor("C:\\SUB>")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

TEST(Interactive, TabsAreExpandedOnTheTerminal) {
    e2e::TempDir drive;
    drive.Write("t.txt", "a\tb\n");
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("type t.txt\r");
    ASSERT_TRUE(terminal.WaitFor("a       b")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

}  // namespace
