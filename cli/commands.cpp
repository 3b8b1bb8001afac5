// The subcommand table.
#include "cli/commands.h"

#include "cli/cfb.h"

#include <cstdio>

namespace kv::cli {

const Command kCommands[] = {
    {"convert",
     "kuvet convert [--format F] [--strict] IN OUT\n"
     "kuvet convert -o DIR [-j N] [--format F] [--strict] FILE...\n",
     runConvert},
    {"info", "kuvet info [--json] FILE...\n", runInfo},
    {"cfb",
     "kuvet cfb ls [--json] FILE\n"
     "kuvet cfb cat FILE PATH\n"
     "kuvet cfb unpack [--force] FILE DIR\n"
     "kuvet cfb pack DIR FILE\n",
     runCfb},
    {nullptr, nullptr, nullptr},
};

const FilterLibrary *loadFilter() {
    static FilterLibrary library;
    static const bool loaded = library.load();
    if (!loaded) {
        std::fprintf(stderr, "kuvet: %s\n", library.error().c_str());
        return nullptr;
    }
    return &library;
}

int usageError(const std::string &message) {
    std::fprintf(stderr, "kuvet: %s\nTry 'kuvet --help'.\n", message.c_str());
    return kExitUsage;
}

} // namespace kv::cli
