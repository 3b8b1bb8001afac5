// kuvet cfb ls [--json] FILE: the tree of a compound document, one line per
// storage or stream (type, size, path), storages before what they hold.
#include "cli/cfb.h"
#include "cli/cfb_names.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/json.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace kv::cli {

int runCfbLs(int argc, char **argv) {
    Arguments args;
    if (!splitArguments(argc, argv, {"--json"}, "cfb ls", args))
        return kExitUsage;
    if (args.operands.size() != 1)
        return usageError("cfb ls takes one FILE", "cfb ls");
    const bool json = args.has("--json");
    const std::string &file = args.operands[0];
    const std::unique_ptr<CfbDocument> doc = openCfbDocument(file);
    if (!doc)
        return kExitFailed;
    if (json)
        std::printf("{\"file\": %s, \"entries\": [", jsonString(file).c_str());
    bool first = true;
    CfbDocument::Visitor v;
    v.entry = [&](const CfbEntry &e, uintptr_t) {
        const std::string path = joinPath(e.path);
        if (json) {
            std::printf("%s\n  {\"path\": %s, \"type\": \"%s\", \"entry\": %u", first ? "" : ",",
                        jsonString(path).c_str(), e.storage ? "storage" : "stream", e.entry);
            if (!e.storage)
                std::printf(", \"size\": %llu", static_cast<unsigned long long>(e.size));
            std::printf("}");
        } else if (e.storage) {
            std::printf("storage %10s  %s\n", "-", path.c_str());
        } else {
            std::printf("stream  %10llu  %s\n", static_cast<unsigned long long>(e.size),
                        path.c_str());
        }
        first = false;
        return true;
    };
    const bool ok = doc->walk(v);
    if (json)
        std::printf("%s]}\n", first ? "" : "\n");
    for (const std::string &problem : doc->problems())
        printCfbError(problem);
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (!flushed || std::ferror(stdout)) {
        // A failed flush knows why; a write that failed earlier only marks
        // the stream.
        printCfbError(flushed ? "cannot write standard output"
                              : cannotWrite("standard output", error));
        return kExitFailed;
    }
    return ok ? kExitOk : kExitFailed;
}

} // namespace kv::cli
