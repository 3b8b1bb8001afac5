#include "xwd/corpus_decode.h"

#include "xwd/memory_decoder.h"

namespace kv::test {

DecodeResult DecodeCorpusFile(const std::string &path, bool extended) {
    DecodeResult result;
    result.status = DecodeInMemory(ReadFileBytes(path), extended, &result.image, &result.message);
    return result;
}

} // namespace kv::test
