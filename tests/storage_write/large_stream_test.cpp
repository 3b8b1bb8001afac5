// Created streams of 4096-byte-sector documents past 1 and 2 GiB: seeking
// back to rewrite, and containers that cannot be written that far.  The
// streams are mostly zeros, written through an I/O procedure that leaves
// zero runs as holes, so a 2 GiB stream costs no disk.
#include "writer_fixture.h"

#include <kuvet/status.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kv::test;

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int32_t kChunk = 1 << 20;

// A container over a file that skips writing runs of zeros, or, with no
// file, one that keeps nothing but its position and length.  Without
// writeAt it answers QEL_IO_WRITE_AT as a procedure that does not know it.
struct SparseContainer {
    int fd = -1;
    bool writeAt = true;
    int64_t position = 0, length = 0;
    int writeAtCalls = 0;

    static bool zero(const void *data, int64_t count) {
        const auto *b = static_cast<const uint8_t *>(data);
        return std::all_of(b, b + count, [](uint8_t v) { return v == 0; });
    }
    bool put(int64_t offset, const void *data, int32_t count) {
        if (fd >= 0 && !zero(data, count) &&
            pwrite(fd, data, static_cast<size_t>(count), offset) != count)
            return false;
        length = std::max(length, offset + count);
        return true;
    }
    static intptr_t proc(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
        auto *c = reinterpret_cast<SparseContainer *>(first);
        switch (op) {
        case QEL_IO_OPEN:
            return first;
        case QEL_IO_WRITE: {
            if (!c->put(c->position, reinterpret_cast<const void *>(a), static_cast<int32_t>(b)))
                return -1;
            c->position += b;
            return b;
        }
        case QEL_IO_SEEK: {
            const int32_t offset = *reinterpret_cast<const int32_t *>(a);
            const int64_t base = b == QEL_SEEK_SET   ? 0
                                 : b == QEL_SEEK_CUR ? c->position
                                                     : c->length;
            const int64_t target = base + offset;
            if (target < 0 || target > QEL_MAX_POSITION)
                return -1;
            c->position = target;
            return static_cast<intptr_t>(target);
        }
        case QEL_IO_WRITE_AT: {
            ++c->writeAtCalls;
            const auto *r = reinterpret_cast<const QELWRITEAT *>(a);
            if (!c->writeAt || !c->put(r->offset, r->data, r->count))
                return -1;
            return r->count;
        }
        case QEL_IO_CLOSE:
            // The file is as long as what was written, holes at its end too.
            return c->fd < 0 || ftruncate(c->fd, c->length) == 0 ? 0 : -1;
        default:
            return -1;
        }
    }
    uintptr_t open() {
        QELOPENSTRUCT d{};
        d.source = reinterpret_cast<intptr_t>(this);
        d.ioProc = proc;
        return qelOpen(nullptr, &d, QEL_MODE_CREATE);
    }
};

// Writes zeros through the stream handle until it holds `size` bytes; false
// when a write came back short.
bool writeZeros(uintptr_t stream, int64_t size) {
    static const std::vector<uint8_t> zeros(kChunk);
    for (int64_t done = 0; done < size;) {
        const auto piece = static_cast<int32_t>(std::min<int64_t>(kChunk, size - done));
        if (qelWrite(stream, zeros.data(), piece) != piece)
            return false;
        done += piece;
    }
    return true;
}

std::vector<uint8_t> readAt(uintptr_t stream, int64_t offset, size_t count) {
    std::vector<uint8_t> out(count);
    EXPECT_EQ(qelSeekStream64(stream, offset, QEL_SEEK_SET), offset);
    out.resize(
        static_cast<size_t>(std::max(0, qelRead(stream, out.data(), static_cast<int32_t>(count)))));
    return out;
}

// Seeking back in a created stream past 1 GiB (qelSeek) and past 2 GiB
// (qelSeekStream64) rewrites what was written there, across sector
// boundaries, and writing at the end then goes on; the document reads back
// with every run in its place.
TEST(LargeCreatedStreams, SeekBackPast1GiBAndPast2GiBRewritesInPlace) {
    const std::string path = workPath("seek-back-large.cfb");
    SparseContainer host;
    host.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(host.fd, 0);
    const uintptr_t container = host.open();
    const uintptr_t root = qelCreateStorageV4(container, "Root Entry");
    const uintptr_t s = qelCreateStream(root, "big");
    ASSERT_NE(s, 0u);
    const int64_t size = 2 * kGiB + 3 * kChunk + 1000;
    ASSERT_TRUE(writeZeros(s, size));
    EXPECT_EQ(qelStreamSize64(s), size);
    EXPECT_EQ(qelSeek(s, 0, QEL_SEEK_END), -1) << "qelSeek reaches no further than 2^31 - 1";

    const std::vector<uint8_t> early = pattern(5000, 1), past1 = pattern(9000, 2),
                               past2 = pattern(7000, 3), tail = pattern(3000, 4);
    const int64_t at1 = kGiB + 4096 * 3 - 100; // across three sectors
    ASSERT_EQ(qelSeek(s, static_cast<int32_t>(at1), QEL_SEEK_SET), at1);
    EXPECT_EQ(qelWrite(s, past1.data(), 9000), 9000);
    EXPECT_EQ(qelSeek(s, 0, QEL_SEEK_CUR), at1 + 9000);
    ASSERT_EQ(qelSeek(s, 777, QEL_SEEK_SET), 777);
    EXPECT_EQ(qelWrite(s, early.data(), 5000), 5000);
    const int64_t at2 = 2 * kGiB + kChunk + 50;
    ASSERT_EQ(qelSeekStream64(s, at2, QEL_SEEK_SET), at2);
    EXPECT_EQ(qelWrite(s, past2.data(), 7000), 7000);
    EXPECT_EQ(qelSeekStream64(s, 0, QEL_SEEK_CUR), at2 + 7000);
    ASSERT_EQ(qelSeekStream64(s, 0, QEL_SEEK_END), size);
    EXPECT_EQ(qelWrite(s, tail.data(), 3000), 3000);
    EXPECT_EQ(qelStreamSize64(s), size + 3000);
    qelClose(s);
    EXPECT_EQ(qelCloseStorage(root), 0);
    qelClose(container);
    close(host.fd);

    const uintptr_t file = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    const uintptr_t opened = qelOpenStorageV4(file, "Root Entry");
    ASSERT_NE(opened, 0u);
    const uintptr_t big = qelOpenEntry64(opened, 1, 2);
    ASSERT_NE(big, 0u);
    EXPECT_EQ(qelStreamSize64(big), size + 3000);
    EXPECT_EQ(readAt(big, 777, 5000), early);
    EXPECT_EQ(readAt(big, at1, 9000), past1);
    EXPECT_EQ(readAt(big, at2, 7000), past2);
    EXPECT_EQ(readAt(big, size, 3000), tail);
    EXPECT_EQ(readAt(big, at1 - 4, 4), std::vector<uint8_t>(4, 0)) << "nothing written before it";
    EXPECT_EQ(readAt(big, at2 + 7000, 4), std::vector<uint8_t>(4, 0)) << "nor after it";
    qelClose(big);
    qelCloseStorage(opened);
    qelClose(file);
    std::filesystem::remove(path);
}

// A container whose I/O procedure does not know QEL_IO_WRITE_AT (faked: it
// keeps only its position) takes a 4096-byte-sector document up to 2^31 - 1
// bytes; the write that would pass it comes back with nothing written (what
// still fits goes) and the commit fails with the reason, instead of
// anything going to the wrong place.
TEST(LargeCreatedStreams, AnIoProcedureWithoutWriteAtFailsCleanlyAt2GB) {
    SparseContainer host;
    host.writeAt = false;
    const uintptr_t container = host.open();
    const uintptr_t root = qelCreateStorageV4(container, "Root Entry");
    const uintptr_t s = qelCreateStream(root, "big");
    ASSERT_NE(s, 0u);
    // The header sector, then the stream's sectors: just under 2 GiB.
    const int64_t fits = int64_t{QEL_MAX_POSITION} + 1 - 4096 - kChunk;
    ASSERT_TRUE(writeZeros(s, fits));
    EXPECT_EQ(host.writeAtCalls, 0);
    EXPECT_FALSE(writeZeros(s, kChunk)) << "this write would pass 2^31 - 1";
    EXPECT_EQ(host.writeAtCalls, 1);
    EXPECT_LE(host.length, int64_t{QEL_MAX_POSITION}) << "nothing went past what it can hold";
    const std::vector<uint8_t> more = pattern(5000, 9);
    EXPECT_EQ(qelWrite(s, more.data(), 5000), 5000) << "what still fits below 2^31 - 1 goes";
    EXPECT_FALSE(writeZeros(s, kChunk));
    qelClose(s);
    EXPECT_EQ(qelCloseStorage(root), -1);
    KUVETREASON reason{};
    GetLastReason(&reason);
    EXPECT_STREQ(reason.szText,
                 "the container's I/O procedure cannot write past 2^31 - 1 bytes: it does not "
                 "take QEL_IO_WRITE_AT");
    qelClose(container);
}

} // namespace
