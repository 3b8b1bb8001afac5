// kuvet: converts X Window Dump images through the kuvet filter.
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/progress.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifndef KUVET_VERSION
#define KUVET_VERSION "unknown"
#endif

namespace {

using namespace kv::cli;

// --verbose adds what a bug report needs: the library that was loaded, its
// version and the names of its export table.
int printVersion(bool verbose) {
    std::printf("kuvet %s\n", KUVET_VERSION);
    if (!verbose)
        return kExitOk;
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

// kuvet --version [--verbose], in either order.
int runVersion(int argc, char **argv) {
    bool verbose = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version" || arg == "-V")
            version = true;
        else if (arg == "--verbose" || arg == "-v")
            verbose = true;
        else
            return usageError("unknown option '" + arg + "' with --version");
    }
    if (!version)
        return usageError("--verbose goes with --version");
    return printVersion(verbose);
}

// kuvet help [COMMAND [SUBCOMMAND]]
int runHelp(int argc, char **argv) {
    if (argc <= 2) {
        std::fputs(programHelp().c_str(), stdout);
        return kExitOk;
    }
    std::string command = argv[2];
    for (int i = 3; i < argc; ++i)
        command += std::string(" ") + argv[i];
    return showHelp(command);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usageError("no command given");
    const std::string first = argv[1];
    if (first == "help")
        return runHelp(argc, argv);
    if (first == "--help" || first == "-h") {
        std::fputs(programHelp().c_str(), stdout);
        return kExitOk;
    }
    if (first == "--version" || first == "-V" || first == "--verbose" || first == "-v")
        return runVersion(argc, argv);
    for (const Command *c = kCommands; c->name != nullptr; ++c) {
        if (first == c->name) {
            installInterruptHandler();
            return c->run(argc - 1, argv + 1);
        }
    }
    return usageError("unknown command '" + first + "'");
}
