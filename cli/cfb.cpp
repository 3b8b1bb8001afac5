// kuvet cfb: the subcommand table of compound documents, and what its
// subcommands share (the storage calls, opening a document, their output).
#include "cli/cfb.h"

#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kv::cli {

namespace {

struct CfbCommand {
    const char *name;
    int (*run)(int argc, char **argv);
};

// runCfb compares argv[1] with these rows in order. Its usage text spells the same names out by
// hand, so a new row needs a change there too.
const CfbCommand kCfbCommands[] = {
    {"ls", runCfbLs},           {"cat", runCfbCat},     {"unpack", runCfbUnpack},
    {"pack", runCfbPack},       {"props", runCfbProps}, {"put", runCfbPut},
    {"rm", runCfbRm},           {"mv", runCfbMv},       {"mkdir", runCfbMkdir},
    {"compact", runCfbCompact},
};

} // namespace

const CfbApi *loadCfbApi() {
    const FilterLibrary *filter = loadFilter();
    if (filter == nullptr)
        return nullptr;
    // Both statics live until the process exits: documents keep a reference to api, and the
    // binding is tried once. A failed binding is remembered, so later calls print the message
    // again without another lookup.
    static CfbApi api;
    static const bool bound = api.bind(*filter);
    if (!bound) {
        printError("the filter " + filter->path() + " lacks the compound-document calls");
        return nullptr;
    }
    return &api;
}

std::unique_ptr<CfbDocument> openCfbDocument(const std::string &file) {
    const CfbApi *api = loadCfbApi();
    if (api == nullptr)
        return nullptr;
    auto doc = std::make_unique<CfbDocument>(*api);
    std::string error;
    if (!doc->open(file, error)) {
        printError(error);
        return nullptr;
    }
    return doc;
}

int finishCfbOutput(bool ok) {
    const bool flushed = std::fflush(stdout) == 0;
    // Saved at once, since ferror and the building of a message may change errno.
    const int error = errno;
    if (!flushed || std::ferror(stdout)) {
        // A failed flush knows why; a write that failed earlier only marks
        // the stream.
        printError(flushed ? "cannot write standard output"
                           : cannotWrite("standard output", error));
        return kExitFailed;
    }
    return ok ? kExitOk : kExitFailed;
}

int runCfb(int argc, char **argv) {
    if (argc < 2)
        return usageError(
            "cfb needs a subcommand: ls, cat, unpack, pack, props, put, rm, mv, mkdir or compact",
            "cfb");
    for (const CfbCommand &c : kCfbCommands) {
        if (std::strcmp(argv[1], c.name) != 0)
            continue;
        // The subcommand sees itself as argv[0]: "cfb ls a.doc" arrives here with argc 3 and
        // reaches runCfbLs with argc 2 and argv {"ls", "a.doc"}.
        if (asksForHelp(argc - 1, argv + 1))
            return showHelp(std::string("cfb ") + c.name);
        return c.run(argc - 1, argv + 1);
    }
    // Asked only after the table gave no match, so that help wanted after a known name shows that
    // subcommand's page.
    if (asksForHelp(argc, argv))
        return showHelp("cfb");
    return usageError(std::string("unknown cfb subcommand '") + argv[1] + "'", "cfb");
}

} // namespace kv::cli
