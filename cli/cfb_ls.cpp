// kuvet cfb ls [-l] [--json] FILE: the tree of a compound document, one line
// per storage or stream (type, size, path), storages before what they hold;
// -l adds each entry's class id, state bits and times, --json gives them all.
#include "cli/cfb.h"
#include "cli/cfb_manifest.h"
#include "cli/cfb_names.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/filetime.h"
#include "cli/json.h"
#include "cli/messages.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace kv::cli {

namespace {

// A FILETIME as UTC to the second, "-" for none.
std::string when(uint64_t filetime) {
    const std::string text = filetime == 0 ? "-" : filetimeUtc(filetime);
    // When filetimeUtc gives no text for a time, the raw decimal count is shown instead, so the
    // column is not left blank.
    return text.empty() ? std::to_string(filetime) : text;
}

// Starts with a comma because the text is appended inside an object whose first member the caller
// has already printed. The longest result is 141 characters (36 for the class id, 10 digits of
// state bits, 20 for each time), so 160 holds it.
std::string metaJson(const QELENTRYMETA &m) {
    char out[160];
    std::snprintf(out, sizeof out,
                  ", \"clsid\": \"%s\", \"stateBits\": %" PRIu32 ", \"created\": %" PRIu64
                  ", \"modified\": %" PRIu64,
                  clsidText(m.classId).c_str(), m.stateBits, m.creationTime, m.modifiedTime);
    return out;
}

// Times are padded to 20 characters, which also fits the longest raw 64-bit number that when can
// return, so the path column stays lined up.
std::string metaColumns(const QELENTRYMETA &m) {
    char out[128];
    std::snprintf(out, sizeof out, "  %s  0x%08" PRIX32 "  %-20s  %-20s",
                  clsidText(m.classId).c_str(), m.stateBits, when(m.creationTime).c_str(),
                  when(m.modifiedTime).c_str());
    return out;
}

} // namespace

int runCfbLs(int argc, char **argv) {
    Arguments args;
    if (!splitArguments(argc, argv, {"--json", "-l"}, "cfb ls", args))
        return kExitUsage;
    if (args.operands.size() != 1)
        return usageError("cfb ls takes one FILE", "cfb ls");
    const bool json = args.has("--json");
    const bool longList = args.has("-l");
    const std::string &file = args.operands[0];
    const std::unique_ptr<CfbDocument> doc = openCfbDocument(file);
    if (!doc)
        return kExitFailed;
    // The root is handled apart from the visitor: the long listing prints it first, while JSON
    // gives it as a member of its own after the entries.
    const QELENTRYMETA root = doc->rootMeta();
    if (json)
        std::printf("{\"file\": %s, \"entries\": [", jsonString(file).c_str());
    else if (longList)
        std::printf("root    %10s%s  /\n", "-", metaColumns(root).c_str());
    bool first = true;
    CfbDocument::Visitor v;
    v.entry = [&](const CfbEntry &e, uintptr_t) {
        const std::string path = joinPath(e.path);
        if (json) {
            std::printf("%s\n  {\"path\": %s, \"type\": \"%s\", \"entry\": %u", first ? "" : ",",
                        jsonString(path).c_str(), e.storage ? "storage" : "stream", e.entry);
            // Only streams have a size in JSON; a storage leaves the member out, where the plain
            // listing shows "-".
            if (!e.storage)
                std::printf(", \"size\": %llu", static_cast<unsigned long long>(e.size));
            std::printf("%s%s}", metaJson(e.meta).c_str(), e.msiName ? ", \"msiName\": true" : "");
        } else {
            const std::string size = e.storage ? "-" : std::to_string(e.size);
            // "stream " carries a trailing blank to be as wide as "storage"; the root line above
            // pads to the same eight columns before the size.
            std::printf("%s %10s%s  %s\n", e.storage ? "storage" : "stream ", size.c_str(),
                        longList ? metaColumns(e.meta).c_str() : "", path.c_str());
        }
        first = false;
        return true;
    };
    const bool ok = doc->walk(v);
    // The array and object are closed even when the walk failed, so the JSON is complete in both
    // cases. With no entries, first is still true and the array closes as [] on the same line.
    if (json)
        std::printf("%s], \"root\": {\"type\": \"root\"%s}}\n", first ? "" : "\n",
                    metaJson(root).c_str());
    // Problems wait until the listing is finished, so none is printed between two entries.
    for (const std::string &problem : doc->problems())
        printError(problem);
    return finishCfbOutput(ok);
}

} // namespace kv::cli
