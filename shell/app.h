// ombrel from its command line to its exit status: options, drives, modules, the lines.
#pragma once

namespace ombrel::shell {

// 0 when every line was run, 1 when the host cannot go on (no modules), 2 for a usage error.
int RunOmbrel(int argc, char** argv);

}  // namespace ombrel::shell
