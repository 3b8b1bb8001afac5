// How the corpus test decodes one file.
#ifndef KUVET_TESTS_XWD_CORPUS_DECODE_H
#define KUVET_TESTS_XWD_CORPUS_DECODE_H

#include "xwd/corpus.h"

#include <string>

namespace kv::test {

struct DecodeResult {
    int32_t status = 0;
    std::string message; // why a file was refused or failed
    RgbImage image;
};

DecodeResult DecodeCorpusFile(const std::string &path, bool extended);

} // namespace kv::test

#endif
