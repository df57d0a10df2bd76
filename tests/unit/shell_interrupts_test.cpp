// The host's signals: the first cancels what runs; a second one while the cancelled
// command still winds down ends the process at once; at the prompt none ends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "platform/dos/cancel.h"
#include "shell/interrupts.h"
#include "shell/trace.h"

namespace ombrel::shell {
namespace {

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
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer each body runs in a process started afresh (gtest's
    // threadsafe death test execs this binary), not in a fork of this one: the
    // sanitizer's own thread makes every fork one of a process with threads, where it
    // turns its interceptors off, so that a signal raised there reaches its handler only
    // after raise() returned. Elsewhere a fork it is, which also works where this binary
    // cannot exec itself (under an emulator that runs it).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    for (const auto& row : rows) {
        EXPECT_EXIT(
            {
                interrupts::Install();
                row.body();
                ::_exit(0);
            },
            testing::ExitedWithCode(row.status), "")
            << row.label << ": the exit status expected is " << row.status;
    }
}

}  // namespace
}  // namespace ombrel::shell
