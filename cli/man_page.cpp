/*
 * Builds the page as one string. manPage() sets the order of the sections, options() and
 * synopsis() lay out a list or one page's usage lines, and roff() escapes the text they take from
 * the help tables. Macros are written outside roff(), so their leading dots stay active, and each
 * must begin a line for roff to see it.
 */
#include "cli/man_page.h"

#include "cli/help_text.h"
#include "cli/output_formats.h"

namespace kv::cli {

namespace {

// Text for roff: backslashes and hyphens escaped, no line starting with a
// control character, and a "\n" inside a paragraph a line break.
std::string roff(const std::string &text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        // "\&" prints nothing but takes the first column, so ".xwd" at the start of a line is text
        // and not a macro.
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        lineStart = false;
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else if (c == '\n') {
            // Written straight to out, so the dot of .br is not escaped; "a\nb" becomes three
            // lines: a, .br and b.
            out += "\n.br\n";
            lineStart = true;
        } else
            out += c;
    }
    return out;
}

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
    // The cfb page is left out of the synopsis only: the loop under COMMANDS still gives it a
    // subsection with its usage lines.
    for (const HelpPage &page : helpPages())
        if (std::string(page.command) != "cfb")
            out += synopsis(page);
    out += ".B kuvet help\n[COMMAND]\n.br\n.B kuvet\n\\-\\-help | \\-\\-version [\\-\\-verbose]\n";
    out += ".SH OPTIONS\n" + options(programOptions());
    out += ".SH COMMANDS\n";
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
