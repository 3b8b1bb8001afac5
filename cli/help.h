// kuvet's help: one page per command, from which --help, the help of each
// command and the man page kuvet.1 are all written (the words are in
// cli/help_text.cpp, the terminal's and roff's layouts in cli/help.cpp).
#ifndef KUVET_CLI_HELP_H
#define KUVET_CLI_HELP_H

#include <string>
#include <vector>

namespace kv::cli {

struct HelpOption {
    std::string flags; // "-o DIR, --output-dir DIR"
    std::string text;  // one line
};

struct HelpPage {
    const char *command;             // "convert", "cfb ls"; "cfb" for the group
    const char *summary;             // one line for the overview
    std::vector<const char *> usage; // synopsis lines, without "kuvet "
    // Paragraphs; "\n" inside one keeps a line break (a list of lines).
    std::vector<const char *> description;
    std::vector<HelpOption> options;
    bool formats = false; // the page describes the output formats too
};

// Every page: the commands in the order help shows them, then the cfb group.
const std::vector<HelpPage> &helpPages();

// The page of "convert", "cfb ls", "cfb", ...; null for an unknown command.
const HelpPage *findHelpPage(const std::string &command);

// Made on first use, as every list here: nothing may allocate before main,
// where running out of memory could not be reported.

// What kuvet itself takes (--help, --version, --verbose).
const std::vector<HelpOption> &programOptions();

// The one-line description of the program, what precedes the list of
// output formats, and the exit status codes.
extern const char *const kProgramSummary;
extern const char *const kFormatsIntro;
const std::vector<HelpOption> &exitStatus();

// kuvet --help: every command's usage and options, the formats, exit status.
std::string programHelp();

// kuvet COMMAND --help: the usage, the description and every option.
std::string commandHelp(const HelpPage &page);

// The whole page in roff (man macros), for the version given.
std::string manPage(const std::string &version);

} // namespace kv::cli

#endif
