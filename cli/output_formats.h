// The driver's output formats as the command line uses them: from an
// output's extension, checked before anything runs, and listed in messages.
// The list itself is the driver's (driver/output_format.h), compiled in here.
#ifndef KUVET_CLI_OUTPUT_FORMATS_H
#define KUVET_CLI_OUTPUT_FORMATS_H

#include "cli/help.h"

#include <string>
#include <vector>

namespace kv::cli {

// The driver format that an output name's extension asks for, or "".
std::string formatFromExtension(const std::string &output);

// The file extension of a format text ("png:level=1" -> "png"); the name
// before any ':' for a text the driver would refuse.
std::string extensionOfFormat(const std::string &format);

// Whether the driver takes a --format text; false with a usage message that
// lists what it takes in error.
bool checkFormat(const std::string &format, std::string &error);

// "png, ppm, pam or trace" and ".png, .ppm, .pam or .trace".
std::string formatNames();
std::string formatExtensions();

// A line for every format and one for each of its options, for help pages.
std::vector<HelpOption> formatHelp();

} // namespace kv::cli

#endif
