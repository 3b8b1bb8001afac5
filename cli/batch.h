// Batch conversion: many inputs into one folder, several at a time.
#ifndef KUVET_CLI_BATCH_H
#define KUVET_CLI_BATCH_H

#include "cli/convert.h"

#include <string>
#include <vector>

namespace kv::cli {

// DIR/NAME.EXT for an input NAME.xwd (an input without .xwd keeps its whole
// name); EXT is the format's name before any ':' options.
std::string batchOutputName(const std::string &dir, const std::string &input,
                            const std::string &format);

// Converts every job with `workers` setup blocks, one per worker thread, all
// starting at once.  Returns the exit code.
int runBatch(const FilterLibrary &filter, const std::vector<ConvertJob> &jobs, unsigned workers);

} // namespace kv::cli

#endif
