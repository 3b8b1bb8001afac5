// Decodes a whole XWD file held in memory with the filter's own building
// blocks (header checks, colour entries, row unpacking, colour conversion)
// into an RGB picture: the pixel logic of the import without streams or a
// driver.
#ifndef KUVET_TESTS_XWD_MEMORY_DECODER_H
#define KUVET_TESTS_XWD_MEMORY_DECODER_H

#include "xwd/corpus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

// 0 and the picture, -24 (header refused, `why` says why) or -1 (data short).
int32_t DecodeInMemory(const std::vector<uint8_t> &file, bool extended, RgbImage *image,
                       std::string *why);

} // namespace kv::test

#endif
