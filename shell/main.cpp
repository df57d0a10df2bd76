// ombrel: the host that runs the command modules.
#include "shell/app.h"

int main(int argc, char** argv) {
    return ombrel::shell::RunOmbrel(argc, argv);
}
