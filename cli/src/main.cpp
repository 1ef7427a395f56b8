#include "version.hpp"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::puts(tolvane::cli::version_text);
        return 0;
    }
    std::fputs("usage: tolvane-cli [-c <CONFIG>] <COMMAND>\n", stderr);
    return 2;
}
