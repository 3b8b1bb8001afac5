// The host's own I/O procedure (option 81), for inputs whose path does not
// fit the filter's 143-character field.
#ifndef KUVET_CLI_LONG_PATH_INPUT_H
#define KUVET_CLI_LONG_PATH_INPUT_H

#include <cstdint>

namespace kv::cli {

// The interpret structure's dwIOSource points at one of these.
struct HostInput {
    const char *path;
};

// QELIOPROC over stdio, read-only; the path comes from the HostInput, not
// from the filter's (empty) path argument.
intptr_t hostReadProcedure(intptr_t first, int32_t operation, intptr_t a, intptr_t b);

} // namespace kv::cli

#endif
