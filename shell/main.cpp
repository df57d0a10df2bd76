// ombrel: the host that runs the command modules.
#include "shell/app.h"

int main(int argc, char** argv) {
    const int status = ombrel::shell::RunOmbrel(argc, argv);
    // Only once everything is done (modules unloaded, the trace closed): the signal would
    // leave nothing to run after it.
    if (status == ombrel::shell::kExitOutputGone) ombrel::shell::EndAsKilledBySigpipe();
    return status;
}
