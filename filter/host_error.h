// Reporting an entry point's own error to the host's status procedure.
#ifndef KUVET_FILTER_HOST_ERROR_H
#define KUVET_FILTER_HOST_ERROR_H

#include <kuvet/types.h>

namespace kv::filter {

// Reports `code` as an error (kind 3) with an all-zero argument block, the
// way the device layer reports the import's errors.  Does nothing when the
// host gave no status procedure.
void reportHostError(const FILTERCONTEXT &context, int32_t code);

} // namespace kv::filter

#endif
