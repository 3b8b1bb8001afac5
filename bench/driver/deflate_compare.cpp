// The deflate libraries on the driver's own IDAT data: each PNG given is
// inflated back to its filtered rows, which are then compressed by zlib as
// the driver does it (256 KB chunks, each primed with the 32 KB before it),
// by zlib, libdeflate and ISA-L's igzip on the whole buffer, one thread,
// best of three.  Prints bytes and milliseconds per library and level.
//   deflate_compare FILE.png...
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each PNG is turned back into filtered rows once, and the compressors then all work on that same
// buffer. Every compressor function returns just the compressed size and throws its output away.
// measure runs one of them through a callback and prints its size and its best time. Buffers and
// compressor states are made inside those functions, so setting them up is part of the time
// measured.
Bytes readFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PNG stores numbers with the most significant byte first: 00 01 00 00 gives 65536. The casts come
// before the shifts so that a first byte of 128 or more does not reach the sign bit of an int.
uint32_t be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The concatenated IDAT data of a PNG, inflated.
Bytes filteredRows(const Bytes &png) {
    Bytes idat;
    // The walk starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the
    // data and a 4-byte CRC, so an IHDR of 13 bytes at offset 8 puts the next chunk at 8 + 12 + 13
    // = 33. The IDAT pieces are joined first because one zlib stream runs across them.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(&png[at]);
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), png.begin() + long(at + 8),
                        png.begin() + long(at + 8 + length));
        at += 12 + length;
    }
    Bytes out(1 << 20);
    z_stream z{};
    inflateInit(&z);
    z.next_in = idat.data();
    z.avail_in = uInt(idat.size());
    size_t used = 0;
    // The output doubles from 1 MiB whenever it is full. The output pointer is set again on each
    // turn because resize may move the buffer. Any status but Z_OK ends the loop, be it the end of
    // the stream or an error, and the bytes produced so far are kept.
    for (;;) {
        if (used == out.size())
            out.resize(out.size() * 2);
        z.next_out = out.data() + used;
        z.avail_out = uInt(out.size() - used);
        const int status = inflate(&z, Z_NO_FLUSH);
        used = out.size() - z.avail_out;
        if (status != Z_OK)
            break;
    }
    inflateEnd(&z);
    out.resize(used);
    return out;
}

// Window bits of -15 select raw deflate without a wrapper, so the total starts at 6 for the 2-byte
// zlib header and the 4-byte Adler-32 that a complete stream would have.
size_t zlibChunked(const Bytes &data, int level, int strategy, bool tuned) {
    constexpr size_t kChunk = 256 * 1024, kWindow = 32 * 1024;
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
    Bytes out(compressBound(kChunk) + 64);
    size_t total = 6;
    for (size_t at = 0; at < data.size(); at += kChunk) {
        const size_t n = std::min(kChunk, data.size() - at);
        // The reset drops the window and puts back the level's own match settings, so both the
        // tuning and the dictionary have to be given again for each chunk, before deflate is
        // called.
        deflateReset(&z);
        if (tuned)
            deflateTune(&z, 8, 258, 258, 1024);
        // The first chunk has nothing before it. For the second, at is 262144 and the dictionary
        // starts at 229376, so the subtraction cannot go below zero.
        if (at > 0)
            deflateSetDictionary(&z, &data[at - kWindow], kWindow);
        z.next_in = const_cast<unsigned char *>(&data[at]);
        z.avail_in = uInt(n);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // A sync flush ends the chunk on a byte boundary without closing the stream, so the pieces
        // could be joined. With 600 KB the chunks are 256, 256 and 88 KB, and only the last one is
        // finished.
        deflate(&z, at + n == data.size() ? Z_FINISH : Z_SYNC_FLUSH);
        total += out.size() - z.avail_out;
    }
    deflateEnd(&z);
    return total;
}

size_t zlibWhole(const Bytes &data, int level) {
    // size goes in as the room available and comes back as the length written.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), level);
    return size;
}

size_t libdeflateWhole(const Bytes &data, int level) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    const size_t size =
        libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    return size;
}

// level indexes the table of buffer sizes and must be 0 to 3. The fields are set after
// isal_deflate_init, which would otherwise overwrite them with its defaults.
size_t isalWhole(const Bytes &data, int level) {
    static const uint32_t kLevelBuffer[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                            ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
    isal_zstream z;
    isal_deflate_init(&z);
    Bytes levelBuffer(kLevelBuffer[level]);
    // An eighth more than the input plus 1024 bytes gives one call room to finish: 8000000 bytes
    // of input get 9001024.
    Bytes out(data.size() + data.size() / 8 + 1024);
    z.level = uint32_t(level);
    z.level_buf = levelBuffer.data();
    z.level_buf_size = uint32_t(levelBuffer.size());
    z.gzip_flag = IGZIP_ZLIB;
    z.end_of_stream = 1;
    z.flush = NO_FLUSH;
    z.next_in = const_cast<unsigned char *>(data.data());
    z.avail_in = uint32_t(data.size());
    z.next_out = out.data();
    z.avail_out = uint32_t(out.size());
    isal_deflate(&z);
    return z.total_out;
}

// The fastest of the runs is kept because other work on the machine can only add time.
void measure(const char *name, const std::function<size_t()> &run) {
    double best = 1e9;
    size_t size = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        size = run();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf("  %-34s %10zu bytes %9.1f ms\n", name, size, best);
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const Bytes data = filteredRows(readFile(argv[i]));
        std::printf("%s: %zu bytes of filtered rows\n", argv[i], data.size());
        measure("zlib chunked 9, chains 1024 (kuvet)",
                [&] { return zlibChunked(data, 9, Z_DEFAULT_STRATEGY, true); });
        measure("zlib chunked 9", [&] { return zlibChunked(data, 9, Z_DEFAULT_STRATEGY, false); });
        measure("zlib chunked RLE (kuvet, RGB)",
                [&] { return zlibChunked(data, 6, Z_RLE, false); });
        for (int level : {1, 6, 9})
            measure(("zlib whole " + std::to_string(level)).c_str(),
                    [&] { return zlibWhole(data, level); });
        for (int level : {1, 6, 9, 12})
            measure(("libdeflate whole " + std::to_string(level)).c_str(),
                    [&] { return libdeflateWhole(data, level); });
        for (int level : {1, 2, 3})
            measure(("isa-l igzip whole " + std::to_string(level)).c_str(),
                    [&] { return isalWhole(data, level); });
    }
    return 0;
}
