// Ctrl-C, SIGHUP and SIGTERM: the first cancels what runs (through the DOS layer's
// cancel), and SIGHUP and SIGTERM then end the run in order. A second one while the
// cancelled command still winds down ends ombrel at once. While a command runs the
// terminal has the modes it came with (ombrel changes them only at the prompt and in a
// dialog), so there is nothing to put back.
#pragma once

#include <string_view>

#include "shell/trace.h"

namespace ombrel::shell {

namespace interrupts {

// Handlers for SIGINT, SIGHUP and SIGTERM that interrupt a blocking read (no SA_RESTART);
// SIGPIPE is ignored, so that a closed pipe is a failed write, which OutputGone() hears of.
void Install();
// The reader of standard output has gone: the command that runs is cancelled as by
// Ctrl-C, so that it stops soon instead of working for output nobody reads. Safe in a
// signal handler and from any thread.
void OutputGone();
// What the trace gives as the cause of a cancel: the signal's name, or "SIGPIPE" when
// the reader of the output went away.
std::string_view CancelCause();
// The last of the three signals since Forget(), 0 when none came.
int Received();
// SIGHUP or SIGTERM came: the run ends once what runs has wound down.
bool Ending();
// Forgets a Ctrl-C and lifts the DOS layer's cancel, unless the run is ending or the
// output has gone.
void Forget();
// Waits until `fd` can be read, or one of the three signals came (also before the call:
// no signal is lost between a check and the wait). False for a signal.
bool WaitReadable(int fd);
std::string_view Name(int signal);  // "SIGINT", ...

}  // namespace interrupts

// One MODULEPROC call while it runs. The first time it is found cancelled, the trace
// hears of it, before any event the cancelled command causes.
class RunningCommand {
public:
    explicit RunningCommand(Trace& trace);
    ~RunningCommand();
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

    // Whether the running command (if any) has been cancelled.
    static bool Cancelled();

private:
    static RunningCommand* active_;
    Trace& trace_;
    bool recorded_ = false;
};

}  // namespace ombrel::shell
