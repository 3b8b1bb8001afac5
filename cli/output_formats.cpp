/*
 * Puts the driver's table of formats into command line terms: names and extensions for messages,
 * lines for help, and a sentence for each format text that is refused. Lists for the user are
 * built from fileFormats and joined by listed, while taking a text apart is left to the driver's
 * parser. checkFormat rests on refusalOf, whose empty sentence means the text is accepted.
 */
#include "cli/output_formats.h"

#include "driver/output_format.h"

#include <vector>

namespace kv::cli {

namespace {

using vordel::FormatFault;
using vordel::kOutputFormats;

// Three items give "a, b or c", two give "a or b", and none gives "". The test for the first item
// comes before the one for the last, so a single item gets no " or ".
std::string listed(const std::vector<std::string> &items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return text;
}

// The formats that write a file: the only ones a command line can ask for.
std::vector<vordel::FormatEntry> fileFormats() {
    std::vector<vordel::FormatEntry> formats;
    for (const vordel::FormatEntry &entry : kOutputFormats)
        if (entry.extension != nullptr)
            formats.push_back(entry);
    return formats;
}

// An entry with the options level and size would give "level=N or size=N", ready to follow "it
// takes".
std::string optionNames(const vordel::FormatEntry &entry) {
    std::vector<std::string> names;
    for (size_t i = 0; i < entry.optionCount; ++i)
        names.push_back(entry.options[i].name + std::string("=N"));
    return listed(names);
}

} // namespace

std::string formatFromExtension(const std::string &output) {
    const vordel::FormatEntry *entry = vordel::formatForExtension(output.c_str(), output.size());
    return entry != nullptr ? entry->name : "";
}

std::string extensionOfFormat(const std::string &format) {
    vordel::OutputFormat parsed;
    const vordel::FormatParse parse = vordel::parseOutputFormatText(format.c_str(), parsed);
    if (parse.entry != nullptr)
        return parse.entry->extension;
    // Without a colon, find returns npos and substr takes the whole text; "foo:x=1" gives "foo".
    return format.substr(0, format.find(':'));
}

std::string formatNames() {
    std::vector<std::string> names;
    for (const vordel::FormatEntry &entry : fileFormats())
        names.push_back(entry.name);
    return listed(names);
}

std::string formatExtensions() {
    std::vector<std::string> names;
    for (const vordel::FormatEntry &entry : fileFormats())
        names.push_back(std::string(".") + entry.extension);
    return listed(names);
}

// Each format's line is followed at once by those of its options, so the order of the result
// matters to whoever prints it. An option level of png is headed "png:level=N", and its range
// closes the description.
std::vector<HelpOption> formatHelp() {
    std::vector<HelpOption> lines;
    for (const vordel::FormatEntry &entry : fileFormats()) {
        lines.push_back(
            {entry.name, std::string("(.") + entry.extension + ") " + entry.description});
        for (size_t i = 0; i < entry.optionCount; ++i) {
            const vordel::FormatOption &option = entry.options[i];
            lines.push_back({std::string(entry.name) + ":" + option.name + "=N",
                             std::string(option.description) + ", N " +
                                 std::to_string(option.lowest) + "-" +
                                 std::to_string(option.highest)});
        }
    }
    return lines;
}

namespace {

// The sentence for a --format text the driver refuses, "" for one it takes.
std::string refusalOf(const std::string &format) {
    vordel::OutputFormat parsed;
    const vordel::FormatParse parse = vordel::parseOutputFormatText(format.c_str(), parsed);
    // The faulty piece is given as a start and a length, so it is cut out by length and not read
    // up to a null. With no start the piece is empty.
    const std::string piece = parse.at != nullptr ? std::string(parse.at, parse.length) : "";
    // The driver also knows formats that write no file. Those parse without a fault, so they must
    // be caught before the switch, which would accept them.
    if (parse.fault == FormatFault::None && parse.entry->extension == nullptr)
        return "unknown format '" + format + "' for a file: give " + formatNames();
    switch (parse.fault) {
    case FormatFault::None:
        return "";
    case FormatFault::UnknownFormat:
        return "unknown format '" + piece + "': give " + formatNames();
    case FormatFault::NoOptions:
        return std::string("the format ") + parse.entry->name + " takes no options, not '" + piece +
               "'";
    case FormatFault::UnknownOption:
        // Only the part before the equals sign is quoted: "lvl=3" is reported as 'lvl'.
        return std::string("the format ") + parse.entry->name + " has no option '" +
               piece.substr(0, piece.find('=')) + "': it takes " + optionNames(*parse.entry);
    case FormatFault::BadValue: {
        // Tells a missing value from a bad one. If level ran from 1 to 9, the piece "level" would
        // give "png:level needs a value 1-9 (png:level=N)", and "level=x" would give "png:level
        // must be a whole number 1-9, not 'x'".
        const size_t equals = piece.find('=');
        const std::string range =
            std::to_string(parse.option->lowest) + "-" + std::to_string(parse.option->highest);
        const std::string name = std::string(parse.entry->name) + ":" + parse.option->name;
        if (equals == std::string::npos)
            return name + " needs a value " + range + " (" + name + "=N)";
        return name + " must be a whole number " + range + ", not '" + piece.substr(equals + 1) +
               "'";
    }
    }
    return "";
}

} // namespace

// error is written only on a refusal; for an accepted text it keeps what it held.
bool checkFormat(const std::string &format, std::string &error) {
    const std::string refusal = refusalOf(format);
    if (refusal.empty())
        return true;
    error = refusal;
    return false;
}

} // namespace kv::cli
