// The compound-document subcommands of kuvet cfb.
#ifndef KUVET_CLI_CFB_H
#define KUVET_CLI_CFB_H

#include "cli/commands.h"

namespace kv::cli {

inline constexpr const char *kCfbUsage = "kuvet cfb pack DIR FILE";

// kuvet cfb SUBCOMMAND ...: argv[0] is "cfb".
int runCfb(int argc, char **argv);

// kuvet cfb pack DIR FILE: every folder a storage, every file a stream.
int runCfbPack(int argc, char **argv);

} // namespace kv::cli

#endif
