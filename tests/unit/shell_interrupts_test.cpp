// The host's signals: the first cancels what runs; a second one while the cancelled
// command still winds down ends the process at once; at the prompt none ends it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/dos/cancel.h"
#include "shell/interrupts.h"
#include "shell/trace.h"

namespace ombrel::shell {
namespace {

// Runs `body` in a child with the host's handlers; its exit status, or 1000 + the signal
// that killed it.
int InChild(void (*body)()) {
    const pid_t child = ::fork();
    if (child == 0) {
        interrupts::Install();
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(Interrupts, ASecondSignalWhileACancelledCommandWindsDownEndsAtOnce) {
    const struct {
        const char* label;
        void (*body)();
        int status;
    } rows[] = {
        {"Ctrl-C twice in a command",
         [] {
             Trace off;
             RunningCommand running(off);
             ::raise(SIGINT);
             if (!dos::CancelRequested()) ::_exit(2);
             ::raise(SIGINT);
             ::_exit(3);  // not ended
         },
         130},
        {"Ctrl-C, then SIGTERM",
         [] {
             Trace off;
             RunningCommand running(off);
             ::raise(SIGINT);
             ::raise(SIGTERM);
             ::_exit(3);
         },
         143},
        {"one signal only cancels",
         [] {
             Trace off;
             RunningCommand running(off);
             ::raise(SIGTERM);
             ::_exit(dos::CancelRequested() ? 0 : 2);
         },
         0},
        {"no command runs: two Ctrl-C end nothing",
         [] {
             ::raise(SIGINT);
             ::raise(SIGINT);
             ::_exit(interrupts::Received() == SIGINT ? 0 : 2);
         },
         0},
        {"a cancel lifted after the command: the next Ctrl-C cancels again",
         [] {
             {
                 Trace off;
                 RunningCommand running(off);
                 ::raise(SIGINT);
             }
             interrupts::Forget();
             Trace off;
             RunningCommand running(off);
             ::raise(SIGINT);
             ::_exit(dos::CancelRequested() ? 0 : 2);
         },
         0},
    };
    for (const auto& row : rows) EXPECT_EQ(row.status, InChild(row.body)) << row.label;
}

}  // namespace
}  // namespace ombrel::shell
