// kuvet's help laid out: for the terminal (kuvet --help, kuvet COMMAND
// --help) and in roff for the man page kuvet.1, from the same pages.
#include "cli/help.h"

#include "cli/output_formats.h"

#include <algorithm>

namespace kv::cli {

namespace {

constexpr size_t kWidth = 79;

// A paragraph filled to the terminal width, each line indented; a "\n" in
// the text keeps its line break.
std::string filled(const std::string &text, size_t indent) {
    std::string out, line;
    // Ends the current line, also an empty one: two "\n" in a row therefore leave a line holding
    // just the indent.
    auto flush = [&] {
        out += std::string(indent, ' ') + line + "\n";
        line.clear();
    };
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n') {
            flush();
            ++at;
            continue;
        }
        const size_t end = std::min(text.find_first_of(" \n", at), text.size());
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word: with indent 2, 70 characters and a word of 7 the sum
        // is 80, so the word moves down. A word wider than the line is never split, since an empty
        // line takes whatever comes.
        if (!line.empty() && indent + line.size() + 1 + word.size() > kWidth)
            flush();
        line += (line.empty() ? "" : " ") + word;
        // Steps over one space but stops at a newline, which the branch at the top of the loop has
        // to see to break the line.
        at = end < text.size() && text[end] == ' ' ? end + 1 : end;
    }
    if (!line.empty())
        flush();
    return out;
}

// Options in two columns: the flags padded to the widest of the list.
std::string optionLines(const std::vector<HelpOption> &options, size_t indent) {
    // The widest flags get two spaces after them and shorter ones more: with a width of 10, flags
    // of 4 characters are followed by 8. The text is not wrapped, so a long one runs past kWidth.
    size_t width = 0;
    for (const HelpOption &o : options)
        width = std::max(width, o.flags.size());
    std::string out;
    for (const HelpOption &o : options)
        out += std::string(indent, ' ') + o.flags + std::string(width - o.flags.size() + 2, ' ') +
               o.text + "\n";
    return out;
}

std::string usageLines(const HelpPage &page, const char *first) {
    std::string out;
    // Later lines start with as many spaces as first has characters, 7 for "Usage: ", so that each
    // "kuvet" stands under the one above.
    for (size_t i = 0; i < page.usage.size(); ++i)
        out += std::string(i == 0 ? first : std::string(std::string(first).size(), ' ')) +
               "kuvet " + page.usage[i] + "\n";
    return out;
}

std::string formatsSection() {
    return "Output formats:\n" + filled(kFormatsIntro, 2) + optionLines(formatHelp(), 2);
}

} // namespace

std::string commandHelp(const HelpPage &page) {
    std::string out = usageLines(page, "Usage: ") + "\n";
    for (const char *paragraph : page.description)
        out += filled(paragraph, 0) + "\n";
    // Each piece appended on its own: GCC 12's -Wrestrict misreads a
    // literal + std::string in Release builds.
    out += "Options:\n";
    out += optionLines(page.options, 2);
    if (page.formats) {
        out += "\n";
        out += formatsSection();
    }
    return out;
}

std::string programHelp() {
    std::string out = std::string("kuvet: ") + kProgramSummary + "\n\nUsage:\n";
    // The cfb page is left out of the usage lines and the option lists but stays in the list of
    // commands below.
    for (const HelpPage &page : helpPages())
        if (std::string(page.command) != "cfb")
            out += usageLines(page, "  ");
    out += "  kuvet help [COMMAND]\n  kuvet --help | --version [--verbose]\n\nCommands:\n";
    std::vector<HelpOption> commands;
    for (const HelpPage &page : helpPages())
        commands.push_back({page.command, page.summary});
    out += optionLines(commands, 2);
    for (const HelpPage &page : helpPages()) {
        if (std::string(page.command) == "cfb")
            continue;
        out += "\nOptions of ";
        out += page.command;
        out += ":\n";
        out += optionLines(page.options, 2);
    }
    out += "\nOptions of kuvet:\n";
    out += optionLines(programOptions(), 2);
    out += "\n";
    out += formatsSection();
    out += "\nExit status:\n";
    out += optionLines(exitStatus(), 2);
    out += "\n'kuvet COMMAND --help' describes one command.\n";
    return out;
}

namespace {

// Text for roff: backslashes and hyphens escaped, no line starting with a
// control character, and a "\n" inside a paragraph a line break.
std::string roff(const std::string &text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        // roff reads a line that starts with a dot or an apostrophe as a request; the zero-width
        // \& in front makes ".xwd" plain text.
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        // Cleared before the newline case below, which sets it again; the other way round, the
        // first character after a break would go unguarded.
        lineStart = false;
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else if (c == '\n') {
            out += "\n.br\n";
            lineStart = true;
        } else
            out += c;
    }
    return out;
}

// .TP takes the next line, the bold flags, as the tag and the line after it as the indented text.
std::string options(const std::vector<HelpOption> &list) {
    std::string out;
    for (const HelpOption &o : list)
        out += ".TP\n.B " + roff(o.flags) + "\n" + roff(o.text) + "\n";
    return out;
}

std::string synopsis(const HelpPage &page) {
    std::string out;
    for (const char *line : page.usage)
        out += ".B kuvet\n" + roff(std::string(line)) + "\n.br\n";
    return out;
}

} // namespace

std::string manPage(const std::string &version) {
    std::string out = ".TH KUVET 1 \"\" \"kuvet " + roff(version) + "\" \"User Commands\"\n";
    out += ".SH NAME\nkuvet \\- " + roff(kProgramSummary) + "\n.SH SYNOPSIS\n";
    for (const HelpPage &page : helpPages())
        if (std::string(page.command) != "cfb")
            out += synopsis(page);
    // This literal does not go through roff(), so its hyphens are escaped by hand.
    out += ".B kuvet help\n[COMMAND]\n.br\n.B kuvet\n\\-\\-help | \\-\\-version [\\-\\-verbose]\n";
    out += ".SH OPTIONS\n" + options(programOptions());
    out += ".SH COMMANDS\n";
    // All the pages are listed here, cfb included, although the synopsis above leaves it out.
    for (const HelpPage &page : helpPages()) {
        out += ".SS \"kuvet " + roff(page.command) + "\"\n" + synopsis(page);
        for (const char *paragraph : page.description)
            out += ".PP\n" + roff(paragraph) + "\n";
        out += options(page.options);
    }
    out += ".SH \"OUTPUT FORMATS\"\n" + roff(kFormatsIntro) + "\n" + options(formatHelp());
    out += ".SH \"EXIT STATUS\"\n" + options(exitStatus());
    out += ".SH \"SEE ALSO\"\n.BR xwd (1),\n.BR xwud (1)\n";
    return out;
}

} // namespace kv::cli
