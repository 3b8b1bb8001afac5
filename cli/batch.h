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

// The format a batch worker converts with when several run at once: png
// compresses with one thread of its own ("threads=1" added), unless the
// user chose png:threads; other formats are left as they are.  Workers are
// the batch's parallelism, and one picture's threads on top of them would
// only compete for the same cores.
std::string formatForParallelWorkers(const std::string &format);

// Converts every job with `workers` setup blocks, one per worker thread, all
// starting at once.  Returns the exit code.
int runBatch(const FilterLibrary &filter, const std::vector<ConvertJob> &jobs, unsigned workers);

} // namespace kv::cli

#endif
