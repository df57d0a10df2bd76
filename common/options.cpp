// Option words, read the same way by every command that has one.
#include "common/module.h"

int16_t ReadOptions(HWND hwnd, int16_t argc, LPSTR* argv, char letter, BOOL* option, LPCSTR unknown,
                    LPCSTR usage) {
    int16_t word = 1;
    for (; word < argc && argv[word][0] == '-'; ++word) {
        if (argv[word][1] != letter) {
            Print(hwnd, unknown);
            Print(hwnd, usage);
            return -1;
        }
        *option = 1;
    }
    return word;
}
