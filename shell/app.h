// ombrel from its command line to its exit status: options, drives, modules, the lines.
#pragma once

namespace ombrel::shell {

// The status of a run whose output lost its reader (a closed pipe): that of a process
// killed by SIGPIPE, 128 + 13.
constexpr int kExitOutputGone = 141;

// The status of the last line run, or N after "exit N"; 1 when the host cannot go on (no
// modules, lost output), 2 for a usage error, 130 after a Ctrl-C without a prompt, 128 +
// the signal after SIGHUP or SIGTERM, kExitOutputGone when the output's reader went away.
int RunOmbrel(int argc, char** argv);

// Ends the process by SIGPIPE, as a program whose reader went away is ended when it does
// not catch the signal, so that its parent sees that (a shell: status 141, no message).
// Returns only when the signal cannot be delivered.
void EndAsKilledBySigpipe();

}  // namespace ombrel::shell
