// The setup block: locking it (the one check every entry point that takes a
// setup handle shares), and the options area that follows the context in it.
#ifndef KUVET_FILTER_SETUP_BLOCK_H
#define KUVET_FILTER_SETUP_BLOCK_H

#include <kuvet/types.h>

namespace kv::xwd {

// The setup block behind the handle, or null when the handle does not lock
// or its block is too small or lacks the signature.
SETUPBLOCK *lockSetupBlock(uintptr_t handle);

// The picture's options: the area that follows the context in its setup
// block, and the one option the decoders ask for.
inline const FILTEROPTIONS *contextOptions(const FILTERCONTEXT *context) {
    return &reinterpret_cast<const SETUPBLOCK *>(context)->options;
}
inline bool extendedFormats(const FILTERCONTEXT *context) {
    return contextOptions(context)->dwExtendedFormats != 0;
}

} // namespace kv::xwd

#endif
