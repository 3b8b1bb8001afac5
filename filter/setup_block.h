// Locking a setup block: the one check every entry point that takes a setup
// handle shares.
#ifndef KUVET_FILTER_SETUP_BLOCK_H
#define KUVET_FILTER_SETUP_BLOCK_H

#include <kuvet/types.h>

namespace kv::filter {

// The setup block behind the handle, or null when the handle does not lock
// or its block is too small or lacks the signature.
SETUPBLOCK *lockSetupBlock(uintptr_t handle);

} // namespace kv::filter

#endif
