// kuvet: converts X Window Dump images through the kuvet filter.
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/help.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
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

int runCommand(int argc, char **argv) {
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

// Output lost on a full disk or a closed descriptor shows only when the
// buffer is flushed and the stream closed: a command that printed its
// result succeeds only once both did.
int finishOutput(int code) {
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if ((written && closed) || code != kExitOk)
        return code;
    std::fprintf(stderr, "kuvet: %s\n",
                 cannotWrite("standard output", written ? errno : error).c_str());
    return kExitFailed;
}

// A standard descriptor the caller closed (2>&-) would be the next file
// kuvet opens, and the messages meant for it would be written into an
// output. /dev/null opened read-only holds its place: writes to it still
// fail, so output that is lost is still reported.
void holdClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDONLY); // the lowest free number: fd itself
}

} // namespace

int main(int argc, char **argv) {
    holdClosedStandardDescriptors();
    int code;
    try {
        code = runCommand(argc, argv);
    } catch (const std::bad_alloc &) {
        printMemoryRanOut();
        code = kExitFailed;
    } catch (const Cancelled &) {
        std::fprintf(stderr, "kuvet: cancelled\n");
        code = kExitCancelled;
    }
    return finishOutput(code);
}
