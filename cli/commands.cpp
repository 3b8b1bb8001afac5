// The subcommand table.
#include "cli/commands.h"

#include "cli/cfb.h"
#include "cli/help.h"
#include "cli/messages.h"

#include <cstdio>

namespace kv::cli {

// Names here are what follows kuvet on the command line. The null record has to stay last, as it
// is the only mark of the table's end.
const Command kCommands[] = {
    {"convert", runConvert},
    {"info", runInfo},
    {"cfb", runCfb},
    {nullptr, nullptr},
};

const FilterLibrary *loadFilter() {
    // Function statics, so the load runs once, at the first call. error has to be declared before
    // loaded, whose initialiser fills it. A failure is remembered: later calls print the same
    // message and return null without trying again.
    static FilterLibrary library;
    static std::string error;
    static const bool loaded = library.load(error);
    if (!loaded) {
        printError(error);
        return nullptr;
    }
    return &library;
}

int usageError(const std::string &message, const std::string &command) {
    const std::string help = command.empty() ? "kuvet --help" : "kuvet " + command + " --help";
    std::fprintf(stderr, "kuvet: %s\nTry '%s'.\n", message.c_str(), help.c_str());
    return kExitUsage;
}

bool Arguments::has(const std::string &flag) const {
    for (const std::string &f : flags)
        if (f == flag)
            return true;
    return false;
}

bool splitArguments(int argc, char **argv, std::initializer_list<const char *> known,
                    const std::string &command, Arguments &args) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument are operands. Flags may also follow operands: "a
        // --force -- -b" gives the flag --force and the operands a and -b.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            args.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        bool isKnown = false;
        for (const char *flag : known)
            isKnown = isKnown || arg == flag;
        if (!isKnown) {
            usageError("unknown option '" + arg + "'", command);
            return false;
        }
        args.flags.push_back(arg);
    }
    return true;
}

bool asksForHelp(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--" the rest are operands, so a file named --help can still be given.
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

int showHelp(const std::string &command) {
    const HelpPage *page = findHelpPage(command);
    if (page == nullptr)
        return usageError("no command '" + command + "'");
    std::fputs(commandHelp(*page).c_str(), stdout);
    return kExitOk;
}

} // namespace kv::cli
