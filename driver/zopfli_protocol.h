// What the driver and its zopfli helper (vordel-zopfli, beside vordel.flt)
// say to each other over one socket, in the machine's own byte order: one
// request, one answer, then the helper exits.
//
// Request: ZopfliRequest, then `dictionarySize` bytes of window, then
// `size` bytes to compress.  Answer: ZopfliAnswer, then `size` bytes of
// raw deflate data that continue the stream after the window: ended with
// an empty stored block (byte-aligned, as zlib's sync flush ends) unless
// the request was `last`, which ends the stream with a final block.  The
// input is compressed in parts of `partSize` bytes, each after the 32 KB
// before it and ended the same way, on up to `threads` threads: the bytes
// depend on the part size, never on the threads.
#ifndef KUVET_DRIVER_ZOPFLI_PROTOCOL_H
#define KUVET_DRIVER_ZOPFLI_PROTOCOL_H

#include <stdint.h>

namespace vordel {

inline constexpr uint32_t kZopfliRequestMagic = 0x4B5A5031; // "KZP1"
inline constexpr uint32_t kZopfliAnswerMagic = 0x4B5A5231;  // "KZR1"
// No chunk is larger; the helper refuses more rather than allocate it.
inline constexpr uint64_t kZopfliMostInput = 64u << 20;
inline constexpr uint32_t kZopfliMostWindow = 32 * 1024;

struct ZopfliRequest {
    uint32_t magic = kZopfliRequestMagic;
    uint32_t iterations = 0;
    uint32_t last = 0;
    uint32_t dictionarySize = 0;
    uint64_t size = 0;
    uint32_t partSize = 0; // 0: the whole input in one part
    uint32_t threads = 1;
};

inline constexpr uint32_t kZopfliMostThreads = 16;

struct ZopfliAnswer {
    uint32_t magic = kZopfliAnswerMagic;
    uint32_t reserved = 0;
    uint64_t size = 0;
};

} // namespace vordel

#endif
