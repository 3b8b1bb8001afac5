// kuvet: converts X Window Dump images through the kuvet filter.
#include "cli/commands.h"
#include "cli/out_of_memory.h"
#include "cli/progress.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#ifndef KUVET_VERSION
#define KUVET_VERSION "unknown"
#endif

namespace {

using namespace kv::cli;

void printHelp() {
    std::printf("Usage:\n");
    for (const Command *c = kCommands; c->name != nullptr; ++c)
        std::printf("%s", c->usage);
    std::printf(
        "kuvet --help | --version\n"
        "\n"
        "convert  turns an X Window Dump into PNG, PPM, PAM or a driver trace.  The format\n"
        "         comes from OUT's extension (.png .ppm .pam .trace) or --format F (png,\n"
        "         png:OPTIONS, ppm, pam, trace).  IN '-' reads standard input, OUT '-'\n"
        "         writes standard output (then --format is needed).  OUT is replaced only\n"
        "         when the conversion succeeds.\n"
        "         png options, comma-separated after 'png:':\n"
        "           level=N    zlib level 0-9 for every picture (default: by content)\n"
        "           reduce=0   no lossless reductions (grey, palette, fewer bits)\n"
        "           threads=N  compress with at most N threads (default: one per core;\n"
        "                      1 in a batch running more than one conversion at a time)\n"
        "         -o DIR   batch: writes DIR/NAME.EXT for every FILE (NAME without .xwd)\n"
        "         -j N     batch: N conversions at a time (default: the number of cores)\n"
        "         --strict refuse GrayScale, DirectColor and 16- or 32-bit dumps, as the\n"
        "                  filter does by default for other hosts\n"
        "info     prints width, height, depth, visual class and pixmap format of each FILE;\n"
        "         --json prints a JSON array instead.\n"
        "cfb      compound documents (.doc, .xls, .msi, Thumbs.db ...): ls lists every\n"
        "         storage and stream (--json: a JSON object), cat writes one stream to\n"
        "         standard output, unpack makes a folder per storage and a file per\n"
        "         stream.  Names outside printable ASCII, and / \\ %%, are written %%XX.\n"
        "\n"
        "Exit status: 0 every file done, 1 some file failed, 2 usage error, 130 cancelled.\n");
}

int printVersion() {
    std::printf("kuvet %s\n", KUVET_VERSION);
    const FilterLibrary *filter = loadFilter();
    if (filter == nullptr)
        return kExitFailed;
    const uint32_t version = filter->filterVersion();
    std::printf("filter %s, version 0x%08X\n", filter->path().c_str(), version);
    std::printf("export table:");
    for (int i = 0; i < filter->record().nExports; ++i)
        std::printf(" %s=%u", filter->record().pExports[i].name,
                    unsigned{filter->record().pExports[i].ordinal});
    std::printf("\n");
    return kExitOk;
}

int runCommand(int argc, char **argv) {
    if (argc < 2)
        return usageError("no command given");
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        printHelp();
        return kExitOk;
    }
    if (first == "--version" || first == "-V")
        return printVersion();
    for (const Command *c = kCommands; c->name != nullptr; ++c) {
        if (first == c->name) {
            installInterruptHandler();
            return c->run(argc - 1, argv + 1);
        }
    }
    return usageError("unknown command '" + first + "'");
}

// Output lost on a full disk or a closed descriptor shows only when the
// buffer is flushed and the stream closed: a command that printed its
// result succeeds only once both did.
int finishOutput(int code) {
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if ((written && closed) || code != kExitOk)
        return code;
    std::fprintf(stderr, "kuvet: cannot write standard output: %s\n",
                 std::strerror(written ? errno : error));
    return kExitFailed;
}

} // namespace

int main(int argc, char **argv) {
    int code;
    try {
        code = runCommand(argc, argv);
    } catch (const std::bad_alloc &) {
        printMemoryRanOut();
        code = kExitFailed;
    }
    return finishOutput(code);
}
