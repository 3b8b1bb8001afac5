// Writes kuvet.1 at build time, from the pages kuvet --help shows.
#include "cli/help.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_man_page VERSION OUT\n");
        return 2;
    }
    FILE *out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const std::string page = kv::cli::manPage(argv[1]);
    const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
    // fclose writes out what stdio still buffers, so a full disk may show only here. It stands
    // first in the test so the file is closed even after a short fwrite.
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
