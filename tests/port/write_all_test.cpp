// The one loop the library's side moves whole buffers through descriptors
// with (the output driver's files): short transfers go on, an interrupted
// one is retried, a failure or a transfer of nothing stops it.
#include "port/write_all.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TransferCase {
    const char *what;
    std::vector<ssize_t> answers; // what each call returns (a count, or -1 with errno below)
    int error;                    // errno of a -1 answer
    bool whole;
    size_t moved; // bytes handed over before the loop stopped
};

TEST(WriteAll, MovesEveryByteOrSaysWhyNot) {
    const TransferCase cases[] = {
        {"in one call", {10}, 0, true, 10},
        {"in short pieces", {3, 3, 3, 1}, 0, true, 10},
        {"again after a signal", {4, -1, 6}, EINTR, true, 10},
        {"a failure stops it", {4, -1}, EIO, false, 4},
        {"a transfer of nothing stops it", {4, 0}, 0, false, 4},
    };
    for (const TransferCase &c : cases) {
        uint8_t data[10] = {};
        size_t call = 0, moved = 0;
        auto transfer = [&](uint8_t *, size_t) -> ssize_t {
            const ssize_t answer = c.answers.at(call++);
            if (answer < 0)
                errno = c.error;
            else
                moved += static_cast<size_t>(answer);
            return answer;
        };
        errno = 0;
        EXPECT_EQ(kv::transferAll(transfer, data, sizeof data), c.whole) << c.what;
        EXPECT_EQ(moved, c.moved) << c.what;
        EXPECT_EQ(call, c.answers.size()) << c.what << ": every answer used, none asked for beyond";
        if (!c.whole && c.error != 0) {
            EXPECT_EQ(errno, c.error) << c.what;
        }
    }
}

TEST(WriteAll, ThroughAPipeAndBack) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text(4000, 'x');
    EXPECT_TRUE(kv::writeAll(ends[1], text.data(), text.size()));
    close(ends[1]);
    std::string back(text.size(), '\0');
    EXPECT_TRUE(kv::readAll(ends[0], back.data(), back.size()));
    EXPECT_EQ(back, text);
    char more;
    EXPECT_FALSE(kv::readAll(ends[0], &more, 1)) << "the end of the pipe is no byte";
    close(ends[0]);
}

} // namespace
