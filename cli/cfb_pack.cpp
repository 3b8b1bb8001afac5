// kuvet cfb pack DIR FILE: every folder becomes a storage and every file a
// stream.  Names that a document cannot hold as they are (too long, not
// UTF-8, a file name that would unpack as another) are all reported and
// nothing is written: no name is ever changed silently.  FILE is replaced only when the whole
// document was written.  The command: the folder is scanned (cli/cfb_pack_scan.cpp), then written
// as a document (cli/cfb_pack_write.cpp) to its output (cli/cfb_pack_output.cpp).
#include "cli/cfb.h"
#include "cli/cfb_pack_scan.h"
#include "cli/cfb_pack_write.h"
#include "cli/commands.h"
#include "cli/file_checks.h"

#include <cstdio>
#include <sys/stat.h>

namespace kv::cli {

int runCfbPack(int argc, char **argv) {
    Arguments args;
    if (!splitArguments(argc, argv, {"--force"}, "cfb pack", args))
        return kExitUsage;
    if (args.operands.size() != 2)
        return usageError("cfb pack takes a DIR and a FILE", "cfb pack");
    const std::vector<std::string> &names = args.operands;
    const bool force = args.has("--force");
    std::string folder = names[0];
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        std::fprintf(stderr, "kuvet: %s\n", cannotRead(folder).c_str());
        return kExitFailed;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kuvet: %s is not a folder\n", folder.c_str());
        return kExitFailed;
    }
    const CfbApi *api = loadCfbApi();
    if (api == nullptr)
        return kExitFailed;
    PackItem root;
    root.folder = true;
    PackScan scan = scanPackFolder(*api, folder, &root);
    for (const std::string &w : scan.warnings)
        std::fprintf(stderr, "kuvet: warning: %s\n", w.c_str());
    if (scan.bytes > kMaxPackBytes)
        scan.problems.push_back(folder + ": too much data for one document (they stay below 2 GB)");
    if (!scan.problems.empty()) {
        for (const std::string &p : scan.problems)
            std::fprintf(stderr, "kuvet: %s\n", p.c_str());
        std::fprintf(stderr, "kuvet: cfb pack: nothing written\n");
        return kExitFailed;
    }
    return writePackedDocument(*api, folder, names[1], root, force);
}

} // namespace kv::cli
