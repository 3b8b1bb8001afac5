// The host's subcommands.  A subcommand is a function taking the arguments
// after its name; add one by writing it in a file of its own, listing it in
// commands.cpp and giving it a page in help_text.cpp.
#ifndef KUVET_CLI_COMMANDS_H
#define KUVET_CLI_COMMANDS_H

#include "cli/loader.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace kv::cli {

enum ExitCode : int {
    kExitOk = 0,         // every file done
    kExitFailed = 1,     // some file failed
    kExitUsage = 2,      // the command line was wrong
    kExitCancelled = 130 // Ctrl-C
};

struct Command {
    const char *name;
    int (*run)(int argc, char **argv); // argv[0] is the subcommand's name
};

// The table, ended by a record whose name is null.
extern const Command kCommands[];

// The loaded filter, or null after printing why it could not be loaded.
const FilterLibrary *loadFilter();

// Prints "kuvet: MESSAGE" and where to find help (the command's page, e.g.
// "cfb ls", or kuvet's) to standard error; returns kExitUsage.
int usageError(const std::string &message, const std::string &command = "");

// A subcommand's arguments: the flags given (--json, --force) and the
// operands ("-" and everything after "--" among them).
struct Arguments {
    std::vector<std::string> flags, operands;
    bool has(const std::string &flag) const;
};

// Splits argv[1..] into flags of `known` and operands; false after a usage
// error naming an option not in `known`.
bool splitArguments(int argc, char **argv, std::initializer_list<const char *> known,
                    const std::string &command, Arguments &args);

// True when an argument before any "--" asks for help (-h, --help).
bool asksForHelp(int argc, char **argv);

// Prints the help page of a command ("convert", "cfb ls") on standard output.
int showHelp(const std::string &command);

int runConvert(int argc, char **argv);
int runInfo(int argc, char **argv);

} // namespace kv::cli

#endif
