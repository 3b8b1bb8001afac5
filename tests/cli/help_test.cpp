// Help, the man page and --version: every page reachable the ways a user
// asks for it, and every option of it shown, in the terminal and in kuvet.1.
#include "run_kuvet.h"

#include "cli/help.h"
#include "cli/output_formats.h"
#include "driver/output_format.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using kv::cli::HelpOption;
using kv::cli::HelpPage;
using kv::cli::helpPages;

// Splits at whitespace, so a page for a nested command such as "cfb ls" becomes two separate
// arguments, as a shell would pass them.
std::vector<std::string> words(const std::string &command) {
    std::istringstream in(command);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// roff writes '-' as "\-" and '\' as "\e".
std::string roff(const std::string &text) {
    // Works character by character, so a backslash added for a dash is not itself escaped again:
    // "--json" becomes "\-\-json".
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

// Only the first usage line is looked for behind "Usage: kuvet ", so the page must have at least
// one. The checks are EXPECTs, so one run reports each missing option rather than stopping at the
// first.
void expectPage(const std::string &shown, const HelpPage &page) {
    EXPECT_NE(shown.find(std::string("Usage: kuvet ") + page.usage.front()), std::string::npos)
        << shown;
    for (const HelpOption &o : page.options) {
        EXPECT_NE(shown.find(o.flags), std::string::npos) << o.flags;
        EXPECT_NE(shown.find(o.text), std::string::npos) << o.text;
    }
}

TEST(KuvetHelp, EveryCommandShowsItsUsageAndEveryOptionEveryWayItIsAsked) {
    for (const HelpPage &page : helpPages()) {
        SCOPED_TRACE(page.command);
        std::vector<std::string> command = words(page.command);
        std::vector<std::vector<std::string>> asks;
        // For "convert" the three requests are "convert --help", "convert -h" and "help convert".
        // Each must print the page on standard output, exit with 0 and leave standard error empty.
        for (const char *help : {"--help", "-h"}) {
            asks.push_back(command);
            asks.back().push_back(help);
        }
        asks.push_back({"help"});
        asks.back().insert(asks.back().end(), command.begin(), command.end());
        for (const auto &args : asks) {
            const KuvetRun run = runKuvet(args);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            expectPage(run.out, page);
        }
    }
    // Format options come from formatHelp() and not from a page's own options, so the loop above
    // does not cover them.
    const KuvetRun formats = runKuvet({"convert", "--help"});
    for (const HelpOption &f : kv::cli::formatHelp())
        EXPECT_NE(formats.out.find(f.flags), std::string::npos) << f.flags;
}

TEST(KuvetHelp, TheOverviewListsEveryCommandAndOption) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
        const KuvetRun run = runKuvet(args);
        EXPECT_EQ(run.exitCode, 0);
        for (const HelpPage &page : helpPages()) {
            for (const char *usage : page.usage)
                EXPECT_NE(run.out.find(std::string("kuvet ") + usage), std::string::npos) << usage;
            // The two spaces require the flags to be followed by a column gap, so a mention in
            // running text or a longer flag that starts the same way does not count.
            for (const HelpOption &o : page.options)
                EXPECT_NE(run.out.find(o.flags + "  "), std::string::npos) << o.flags;
        }
        for (const HelpOption &o : kv::cli::programOptions())
            EXPECT_NE(run.out.find(o.flags), std::string::npos) << o.flags;
        for (const HelpOption &f : kv::cli::formatHelp())
            EXPECT_NE(run.out.find(f.flags), std::string::npos) << f.flags;
        // Statuses are searched for by their description; the flags only label a failure.
        for (const HelpOption &e : kv::cli::exitStatus())
            EXPECT_NE(run.out.find(e.text), std::string::npos) << e.flags;
    }
}

TEST(KuvetHelp, TheManPageHoldsWhatHelpShows) {
    const std::string man = readFile(KUVET_MAN_PAGE);
    ASSERT_FALSE(man.empty()) << KUVET_MAN_PAGE " is written at build time";
    EXPECT_EQ(man.rfind(".TH KUVET 1 ", 0), 0u);
    EXPECT_NE(man.find("kuvet " KUVET_VERSION_TEXT), std::string::npos);
    for (const HelpPage &page : helpPages()) {
        EXPECT_NE(man.find(roff(std::string(".SS \"kuvet ") + page.command + "\"")),
                  std::string::npos)
            << page.command;
        // The flags and their text are matched as one string, so a description placed under the
        // wrong option fails even if both occur in the page.
        for (const HelpOption &o : page.options)
            EXPECT_NE(man.find(".B " + roff(o.flags) + "\n" + roff(o.text)), std::string::npos)
                << page.command << " " << o.flags;
    }
    for (const HelpOption &f : kv::cli::formatHelp())
        EXPECT_NE(man.find(".B " + roff(f.flags) + "\n"), std::string::npos) << f.flags;
    // man itself reads it without a warning.
    if (std::system("command -v man >/dev/null 2>&1") == 0) {
        const std::string out = KUVET_TEST_WORK_DIR "/cli-man.txt";
        // MANWIDTH fixes the line width whatever the terminal. Warnings go to a separate file
        // because man can exit with 0 despite them, so that file must be empty too.
        const std::string command =
            "MANWIDTH=80 man --warnings -l '" KUVET_MAN_PAGE "' >'" + out + "' 2>'" + out + ".err'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(readFile(out + ".err"), "");
        EXPECT_NE(readFile(out).find("EXIT STATUS"), std::string::npos);
    }
}

// README's table of output formats is the driver's list: every format in
// its order, its extension, and each option with its range.
TEST(KuvetHelp, TheReadmeTableOfOutputFormatsIsTheFormatList) {
    const std::string readme = readFile(KUVET_SOURCE_DIR "/README.md");
    const std::string begin = "<!-- output formats: checked against driver/output_format.h -->";
    const size_t from = readme.find(begin);
    const size_t to = readme.find("<!-- end of output formats -->");
    // Both markers must be found before the text between them is cut out; substr would throw on a
    // position of npos.
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::vector<std::string> rows;
    std::istringstream table(readme.substr(from + begin.size(), to - from - begin.size()));
    for (std::string line; std::getline(table, line);) {
        // Lines without a bar, the separator and the heading are skipped. Text before the first
        // bar is dropped, so indentation does not affect the comparison.
        const size_t bar = line.find('|');
        if (bar == std::string::npos || line.find("---") != std::string::npos ||
            line.find("| format |") != std::string::npos)
            continue;
        rows.push_back(line.substr(bar));
    }
    std::vector<std::string> expected;
    // Builds each row exactly as the README must spell it. A format x with extension y and options
    // a from 0 to 9 and b from 1 to 4 gives "| `x` | `.y` | `a=0-9`, `b=1-4` |"; without options
    // the last cell is a single space.
    for (const vordel::FormatEntry &f : vordel::kOutputFormats) {
        std::string row = std::string("| `") + f.name + "` | ";
        row += f.extension ? std::string("`.") + f.extension + "`" : "(none: the host's callbacks)";
        row += " |";
        for (size_t i = 0; i < f.optionCount; ++i) {
            const vordel::FormatOption &o = f.options[i];
            row += std::string(i ? ", `" : " `") + o.name + "=" + std::to_string(o.lowest) + "-" +
                   std::to_string(o.highest) + "`";
        }
        row += " |";
        expected.push_back(row);
    }
    // Comparing whole lists makes a missing, extra or reordered row fail, as well as a wrong
    // range.
    EXPECT_EQ(rows, expected);
}

TEST(KuvetHelp, VersionIsOneLineAndVerboseAddsTheLibrary) {
    const KuvetRun plain = runKuvet({"--version"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, "kuvet " KUVET_VERSION_TEXT "\n");
    EXPECT_EQ(runKuvet({"-V"}).out, plain.out);

    // Both orders are tried, since --verbose must take effect whether it comes before or after
    // --version. The output has to begin with the plain version line, with the library's details
    // after it.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--version", "--verbose"}, {"--verbose", "--version"}}) {
        const KuvetRun verbose = runKuvet(args);
        EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
        EXPECT_EQ(verbose.out.rfind(plain.out, 0), 0u) << verbose.out;
        EXPECT_NE(verbose.out.find("version 0x07000007"), std::string::npos);
        EXPECT_NE(verbose.out.find("ImportFile=1001"), std::string::npos);
        EXPECT_NE(verbose.out.find("szDLLName=1008"), std::string::npos);
        EXPECT_NE(verbose.out.find(KUVET_LIB_DIR), std::string::npos) << "loaded from ../lib";
    }
}

} // namespace
