/*
 * Supplies the wording of kuvet's help as plain data: two fixed strings and three tables, plus a
 * lookup that finds one page by its command name. Each table is built inside its function on the
 * first call and kept until the program ends, so references and page pointers given out stay good
 * while commands run. The text steers nothing: runInfo, for one, names its own --json and
 * --strict. A changed option, exit code or default has to be changed here as well, or the help
 * describes the old behaviour.
 */
#include "cli/help.h"

namespace kv::cli {

// A const at namespace scope is private to its source file unless declared extern first, so the
// declaration in cli/help.h must be seen before this line for other files to link to it. It points
// at a literal, which needs no allocation before main.
const char *const kProgramSummary =
    "convert X Window Dump images to PNG, PPM or PAM; read compound documents";

// Adjacent literals are joined with nothing between them, so the space that ends a piece is part
// of the text: without the one after "commas" the help would read "commas(png:effort=9)". The same
// holds for the broken sentences in the tables below.
const char *const kFormatsIntro =
    "--format F names a format, and options after a colon joined by commas "
    "(png:effort=9); without --format, OUT's extension names it.";

// Borrows HelpOption for rows that are not options: flags holds the exit code as text, and text
// its meaning. The codes here are only words; what a command returns comes from constants such as
// kExitOk and kExitFailed, so both have to change together.
const std::vector<HelpOption> &exitStatus() {
    // A local static is built once, when control first gets here, and two threads arriving
    // together still build it once. If building it runs out of memory, bad_alloc leaves the table
    // unbuilt, a later call tries again, and main reports the failure.
    static const std::vector<HelpOption> codes = {
        {"0", "every file was done"},
        {"1", "some file could not be done (named on standard error, with the reason)"},
        {"2", "usage error: the command line was wrong, and nothing was done"},
        {"130", "cancelled (Ctrl-C): the files done stay, the others were not done"},
    };
    return codes;
}

// The last row is a combination, not an option of its own: runVersion takes --verbose only
// together with --version, in either order, and answers --verbose alone with a usage error.
// runCommand tests for these flags only as the first argument, before it looks for a command.
const std::vector<HelpOption> &programOptions() {
    static const std::vector<HelpOption> options = {
        {"-h, --help", "show the help"},
        {"-V, --version", "show the version of kuvet"},
        {"--version --verbose", "also the filter library loaded and its export table"},
    };
    return options;
}

// The cfb row stands for the group and comes before its subcommands, whose names carry the prefix:
// "cfb ls", not "ls". Names must be unique, since findHelpPage stops at the first match and could
// not reach a second row of the same name.
const std::vector<HelpPage> &helpPages() {
    // Rows are filled by position: command, summary, usage, description, options, formats. Only
    // convert gives the last one, as true; the others leave it at false. In the usage and
    // description lists a comma starts a new entry, so convert's description is three paragraphs
    // although it spans many literals, and a comma lost between paragraphs would merge them
    // without a compile error. The backslash before 005 is doubled so that the help shows it
    // instead of a control byte. Some texts hold % signs (%2E, %kuvet-manifest), so print them as
    // data, never as a printf format.
    static const std::vector<HelpPage> pages = {
        {"convert",
         "turn X Window Dumps into PNG, PPM, PAM or a driver trace",
         {"convert [--format F] [--strict] [--force] IN OUT",
          "convert -o DIR [-j N] [--format F] [--strict] [--force] FILE..."},
         {"Converts IN to OUT. The format comes from OUT's extension or from --format. IN '-' "
          "reads standard input; OUT '-' writes standard output (then --format is needed).",
          "OUT is replaced only when the conversion succeeds: kuvet writes a temporary file "
          "beside it and renames it at the end, so a failed or cancelled conversion leaves OUT "
          "as it was. An existing OUT that you may not write is refused, as cp refuses it, "
          "unless --force. An OUT you may write in a folder you may not (where the temporary "
          "file cannot be made) is refused too; --force then converts into a temporary file in "
          "TMPDIR and rewrites OUT in place once the conversion succeeded, as cp does: that "
          "rewrite is not atomic (a failure during it leaves OUT incomplete). Devices, FIFOs, "
          "'-' and names of descriptors (/dev/stdout, /dev/fd/N) are written directly.",
          "With -o DIR, every FILE becomes DIR/NAME.EXT (NAME is FILE's name without .xwd, EXT "
          "the format's extension; png unless --format says otherwise). DIR and its missing "
          "parents are made. A progress bar for the whole batch shows on standard error when "
          "that is a terminal."},
         {{"-f, --format F", "output format and options (see the output formats)"},
          {"-o, --output-dir DIR", "batch: write DIR/NAME.EXT for every FILE"},
          {"-j, --jobs N", "batch: N conversions at once, 1-1024 (default: cores)"},
          {"--strict", "refuse GrayScale, DirectColor, 16- and 32-bit dumps"},
          {"--force", "replace an existing OUT that you may not write, or rewrite in place one "
                      "whose folder you may not write"},
          {"-h, --help", "show the help"}},
         true},
        {"info",
         "show width, height, depth, visual class and pixmap format",
         {"info [--json] [--strict] FILE..."},
         {"Prints one line per FILE: its width, height, depth, visual class and pixmap format, "
          "as the filter reads the header, without decoding the picture. A file whose header "
          "the filter would refuse is named on standard error with the reason (exit status 1). "
          "FILE '-' reads standard input."},
         {{"--json", "print a JSON array, with \"error\" for a file that failed"},
          {"--strict", "judge the header as convert --strict does"},
          {"-h, --help", "show the help"}}},
        {"cfb",
         "compound documents (.doc, .xls, .msi, Thumbs.db ...)",
         {"cfb ls [-l] [--json] FILE", "cfb cat FILE PATH", "cfb unpack [--force] FILE DIR",
          "cfb pack [--force] [--sector-size 512|4096] DIR FILE", "cfb props [--json] FILE",
          "cfb put FILE PATH [SRC|-]", "cfb rm [-r] FILE PATH", "cfb mv FILE OLD NEW",
          "cfb mkdir FILE PATH", "cfb compact [--force] FILE"},
         {"Reads and writes compound documents (the Compound File Binary format). Names are "
          "UTF-8; paths use '/' between them and are looked up ignoring case. Control "
          "characters, / and % are written %XX, C1 controls and unpaired surrogates %uXXXX; "
          "'.' and '..' as %2E and %2E%2E. 'kuvet cfb SUBCOMMAND --help' shows one "
          "subcommand's help."},
         {{"-h, --help", "show the help"}}},
        {"cfb ls",
         "list every storage and stream of a compound document",
         {"cfb ls [-l] [--json] FILE"},
         {"Prints one line per storage and stream: its type, its size ('-' for a storage) and "
          "its path; storages before what they hold, children sorted by name."},
         {{"-l", "add each entry's class id, state bits and times, and a line for the root"},
          {"--json", "print one JSON object with an entry per storage and stream"},
          {"-h, --help", "show the help"}}},
        {"cfb cat",
         "write one stream of a compound document to standard output",
         {"cfb cat FILE PATH"},
         {"PATH names the storages and the stream with '/' between them, escaped as 'kuvet cfb "
          "ls' shows them; a leading '/' is allowed. A damaged stream is written as far as it "
          "can be read and reported (exit status 1)."},
         {{"-h, --help", "show the help"}}},
        {"cfb unpack",
         "make a folder for every storage and a file for every stream",
         {"cfb unpack [--force] FILE DIR"},
         {"Makes DIR (and its missing parents) when it does not exist, then a folder for every "
          "storage and a file for every stream, with the names escaped so that none can leave "
          "DIR. Each file is created anew: a name that already stands in DIR is refused, and "
          "nothing in DIR is ever written through or followed. Class ids, state bits and times "
          "that pack would not write by itself are kept in DIR/%kuvet-manifest."},
         {{"--force", "remove what stands in DIR under an entry's name, then create it"},
          {"-h, --help", "show the help"}}},
        {"cfb props",
         "decode the property sets (title, author, times, counts ...) of a compound document",
         {"cfb props [--json] FILE"},
         {"Decodes the streams \\005SummaryInformation and \\005DocumentSummaryInformation at "
          "the root of FILE: every section with its format id, code page and dictionary, and "
          "every property with its identifier, name, type and value (strings as UTF-8, times "
          "as UTC, vectors element by element, what is not decoded as hex bytes). A damaged "
          "set is shown as far as it can be read and reported (exit status 1)."},
         {{"--json", "print one JSON object with the streams, their sections and properties"},
          {"-h, --help", "show the help"}}},
        {"cfb pack",
         "make a compound document of a folder tree (the reverse of unpack)",
         {"cfb pack [--force] [--sector-size 512|4096] DIR FILE"},
         {"Every folder of DIR becomes a storage and every file a stream, with the escapes of "
          "unpack undone and the class ids, state bits, times and order of DIR/%kuvet-manifest "
          "applied. Names a document cannot hold as they are, and anything that is "
          "neither a regular file nor a folder, are all reported and then nothing is written. "
          "FILE is replaced only by a whole document; '-' writes it to standard output. An "
          "existing FILE that you may not write is refused unless --force; one you may write "
          "in a folder you may not is, with --force, written in TMPDIR first and then rewritten "
          "in place (not atomic). Documents are written with 512-byte sectors (version 3), and "
          "with 4096-byte sectors (version 4) when the data comes near 2 GB, the most 512-byte "
          "sectors may hold."},
         {{"--force", "replace an existing FILE that you may not write, or rewrite in place one "
                      "whose folder you may not write"},
          {"--sector-size N", "write sectors of N bytes: 512 (version 3) or 4096 (version 4)"},
          {"-h, --help", "show the help"}}},
        {"cfb put",
         "add a stream to a compound document, or replace one's data, in place",
         {"cfb put FILE PATH [SRC|-]"},
         {"Writes the bytes of SRC (standard input when '-' or absent) as the stream PATH, "
          "creating it or replacing its data; the storages on the way must exist. The class "
          "id, state bits and times of the stream and every other entry are kept. FILE is "
          "changed in place and locked meanwhile: new data goes to free sectors, and the "
          "header is written last, so that an interruption leaves the old document or the "
          "new one. Sectors freed are zeroed. A document of 512-byte sectors cannot pass 2 GB."},
         {{"-h, --help", "show the help"}}},
        {"cfb rm",
         "remove a stream or a storage of a compound document, in place",
         {"cfb rm [-r] FILE PATH"},
         {"Removes PATH; a storage that holds entries only with -r, with all it holds. "
          "Its sectors are zeroed, so the removed data does not stay readable in FILE."},
         {{"-r, --recursive", "remove a storage and everything in it"},
          {"-h, --help", "show the help"}}},
        {"cfb mv",
         "rename or move an entry of a compound document, in place",
         {"cfb mv FILE OLD NEW"},
         {"Gives the entry OLD the path NEW, which must not exist and may lie in another "
          "storage (not inside OLD itself). Its data, class id and times are kept."},
         {{"-h, --help", "show the help"}}},
        {"cfb mkdir",
         "make a storage in a compound document, in place",
         {"cfb mkdir FILE PATH"},
         {"Makes the empty storage PATH; the storages on the way must exist."},
         {{"-h, --help", "show the help"}}},
        {"cfb compact",
         "rewrite a compound document without free sectors",
         {"cfb compact [--force] FILE"},
         {"Writes every storage and stream of FILE, with their class ids, state bits and "
          "times, into a new document of the same sector size and replaces FILE with it once "
          "it is whole, as cfb pack replaces its FILE."},
         {{"--force", "replace a FILE that you may not write, or rewrite in place one whose "
                      "folder you may not write"},
          {"-h, --help", "show the help"}}},
    };
    return pages;
}

// Compares the whole name, case included, with one space between the words. runHelp builds that
// form from its arguments: kuvet help cfb ls asks for "cfb ls" and finds it, while "ls", "CFB ls"
// or an empty string find nothing. The page belongs to the table, so the caller must not delete
// it.
const HelpPage *findHelpPage(const std::string &command) {
    // The loop variable has to be a reference: the address returned is that of the row in the
    // table, where a copy would be gone on return. A std::string on the left makes == compare
    // characters, not pointers.
    for (const HelpPage &page : helpPages())
        if (command == page.command)
            return &page;
    return nullptr;
}

} // namespace kv::cli
