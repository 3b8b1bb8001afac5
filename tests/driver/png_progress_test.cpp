// The compression a PNG does after the last row (all of a held picture's
// stream): its progress reaches the host's status procedure as the share
// of chunks written, a stop confirmed there ends it with the driver's
// cancel code and no file at every effort, and the bytes are those of a
// host that never asked.
#include "polling_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace drivertest;

namespace {

// An indexed picture (held whole until its last row) of a noise tile
// repeated: the long match search wins every chunk, so effort 9 hands
// each to its zopfli helper; 3 MB of stream, a dozen chunks of 256 KiB
// (three of 1 MiB at efforts 7 and 8).
Picture heldTiles() {
    Picture picture = makeIndexed(2000, 1500, -8);
    std::vector<uint8_t> tile(64 * 64);
    uint32_t state = 7;
    for (uint8_t &index : tile) {
        state = state * 1664525u + 1013904223u;
        index = uint8_t(state >> 24);
    }
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.columns; ++x)
            picture.setValue(x, y, tile[size_t(y % 64) * 64 + size_t(x % 64)]);
    return picture;
}

const Picture &picture() {
    static const Picture held = heldTiles();
    return held;
}

// The percentages a host was told: from 0, never back, through at least two
// steps between, to 100.
void expectRisesToTheEnd(const std::vector<int> &percents) {
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0) << "reported before the first chunk";
    EXPECT_EQ(percents.back(), 100);
    int between = 0;
    for (size_t i = 1; i < percents.size(); ++i) {
        EXPECT_LE(percents[i - 1], percents[i]);
        between += percents[i] != percents[i - 1] && percents[i] < 100;
    }
    EXPECT_GE(between, 2) << "the bar hardly moved";
}

TEST(PngProgress, RisesChunkByChunkToTheEndOfAHeldPictureAndTheBytesStay) {
    const std::string dir = freshDirectory("png-progress");
    for (const char *effort : {"1", "5", "8"}) {
        std::string first;
        for (const char *threads : {"1", "4"}) {
            const std::string format = std::string("png:effort=") + effort + ",threads=" + threads;
            SCOPED_TRACE(format);
            PollingHost host;
            const Outcome outcome = encode(dir + "/out.png", format, picture(), host);
            EXPECT_TRUE(outcome.errors.empty());
            EXPECT_EQ(outcome.close, 0);
            expectRisesToTheEnd(host.percents);
            EXPECT_EQ(host.confirmations, 0);
            expectPixels(readPng(dir + "/out.png"), picture());
            const std::string bytes = readFile(dir + "/out.png");
            if (first.empty())
                first = bytes;
            EXPECT_TRUE(bytes == first) << "the threads changed the bytes";
            Instance quiet; // a host without a status procedure
            ASSERT_EQ(quiet.open(dir + "/quiet.png", format), 0);
            EXPECT_TRUE(sendPicture(quiet, picture()).empty());
            EXPECT_EQ(quiet.close(), 0);
            EXPECT_TRUE(readFile(dir + "/quiet.png") == bytes) << "the polls changed the bytes";
        }
    }
}

// The second poll: at effort 9 with one thread it comes while the calling
// thread waits for its own zopfli helper, with more threads while it waits
// for theirs.  No poll follows the stop, and the old file stays.
TEST(PngProgress, AStopConfirmedDuringTheCompressionEndsItAtEveryEffortLeavingNothing) {
    const std::string dir = freshDirectory("png-cancel");
    for (const char *format :
         {"png:effort=1,threads=1", "png:threads=1", "png:threads=4", "png:effort=8,threads=4",
          "png:effort=9,threads=1", "png:effort=9,threads=4"}) {
        SCOPED_TRACE(format);
        writeFile(dir + "/out.png", "old");
        PollingHost host;
        host.stopAt = 2;
        const Outcome outcome = encode(dir + "/out.png", format, picture(), host);
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors[0].code, DRV_ERR_CANCELLED);
        EXPECT_EQ(outcome.errors[0].function, DRV_RASTER_ROWS);
        EXPECT_EQ(host.percents.size(), 2u) << "the compression went on after the stop";
        EXPECT_EQ(host.confirmations, 1);
        EXPECT_EQ(readFile(dir + "/out.png"), "old");
        EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"out.png"});
    }
}

// A picture of more than 256 colours streams as it comes; what is still in
// flight after its last row is the compression's own work, and stops too.
TEST(PngProgress, AStopConfirmedAfterTheLastRowOfAStreamedPictureEndsIt) {
    const std::string dir = freshDirectory("png-cancel-streamed");
    Picture noise = makeDirect(1500, 1000, 1);
    uint32_t state = 3;
    for (int y = 0; y < noise.rows; ++y)
        for (int x = 0; x < noise.columns; ++x) {
            state = state * 1664525u + 1013904223u;
            noise.setValue(x, y, state >> 8);
        }
    PollingHost host;
    host.stopAt = 1;
    const Outcome outcome = encode(dir + "/out.png", "png:threads=4", noise, host);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].code, DRV_ERR_CANCELLED);
    ASSERT_EQ(host.percents.size(), 1u);
    EXPECT_LT(host.percents[0], 100) << "chunks were still in flight";
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{});
}

// A true colour picture of 256 colours whose 257th is its last pixel: held
// to that row, then written whole as RGB from it.  That compression is the
// driver's own work after the last row too, and reports from 0.
TEST(PngProgress, APictureHeldUntilItsLastPixelShowsItNeedsRgbReportsItsCompression) {
    const std::string dir = freshDirectory("png-progress-late");
    Picture late = makeDirect(1200, 900, 1);
    uint32_t state = 5;
    std::vector<uint32_t> colours(256);
    for (uint32_t &colour : colours) {
        state = state * 1664525u + 1013904223u;
        colour = state >> 8;
    }
    for (int y = 0; y < late.rows; ++y)
        for (int x = 0; x < late.columns; ++x)
            late.setValue(x, y, colours[size_t(x * 7 + y * 13) % 256]);
    late.setValue(late.columns - 1, late.rows - 1, 0x123456);
    PollingHost host;
    const Outcome outcome = encode(dir + "/out.png", "png:threads=4", late, host);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.close, 0);
    expectRisesToTheEnd(host.percents);
    expectPixels(readPng(dir + "/out.png"), late);
}

// A picture that streams (more than 256 colours) at effort 9 on one
// thread: the drawing thread itself waits for each chunk's zopfli helper
// while rows still arrive, and asks the host meanwhile, with the share of
// the rows given so far; a stop confirmed there ends the helper and the
// picture at once.
TEST(PngProgress, AStopConfirmedWhileAStreamedChunkWaitsForItsHelperEndsIt) {
    const std::string dir = freshDirectory("png-cancel-streaming");
    Picture tiles = makeDirect(1500, 1000, 1);
    std::vector<uint32_t> tile(64 * 64);
    uint32_t state = 11;
    for (uint32_t &colour : tile) {
        state = state * 1664525u + 1013904223u;
        colour = state >> 8;
    }
    for (int y = 0; y < tiles.rows; ++y)
        for (int x = 0; x < tiles.columns; ++x)
            tiles.setValue(x, y, tile[size_t(y % 64) * 64 + size_t(x % 64)]);
    PollingHost host;
    host.stopAt = 1;
    const Outcome outcome = encode(dir + "/out.png", "png:effort=9,threads=1", tiles, host);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].code, DRV_ERR_CANCELLED);
    EXPECT_EQ(outcome.errors[0].function, DRV_RASTER_ROWS);
    ASSERT_EQ(host.percents.size(), 1u);
    EXPECT_LT(host.percents[0], 50) << "asked while the first rows were compressed";
    EXPECT_EQ(host.confirmations, 1);
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{});
}

TEST(PngProgress, AStopThatIsNotConfirmedGoesOn) {
    const std::string dir = freshDirectory("png-unconfirmed");
    PollingHost host;
    host.stopAt = 1;
    host.confirm = false;
    const Outcome outcome = encode(dir + "/out.png", "png:threads=4", picture(), host);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(host.confirmations, 1);
    expectPixels(readPng(dir + "/out.png"), picture());
}

} // namespace
