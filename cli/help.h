// kuvet's help as the terminal shows it.
#ifndef KUVET_CLI_HELP_H
#define KUVET_CLI_HELP_H

#include "cli/help_text.h"

#include <string>

namespace kv::cli {

// kuvet --help: every command's usage and options, the formats, exit status.
std::string programHelp();

// kuvet COMMAND --help: the usage, the description and every option.
std::string commandHelp(const HelpPage &page);

} // namespace kv::cli

#endif
