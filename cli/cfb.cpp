// kuvet cfb: the compound-document subcommands, each in a file of its own.
#include "cli/cfb.h"

#include <cstring>

namespace kv::cli {

namespace {

struct CfbCommand {
    const char *name;
    int (*run)(int argc, char **argv); // argv[0] is the subcommand's name
};

const CfbCommand kCfbCommands[] = {
    {"pack", runCfbPack},
    {nullptr, nullptr},
};

} // namespace

int runCfb(int argc, char **argv) {
    if (argc < 2)
        return usageError("cfb: which subcommand? (" + std::string(kCfbUsage) + ")");
    for (const CfbCommand *c = kCfbCommands; c->name != nullptr; ++c) {
        if (std::strcmp(argv[1], c->name) == 0)
            return c->run(argc - 1, argv + 1);
    }
    return usageError(std::string("cfb: unknown subcommand '") + argv[1] + "'");
}

} // namespace kv::cli
