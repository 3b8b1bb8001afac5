// File streams: opening by path and mode, the 12288-byte window and when it
// reaches the file, failures of flushes and fills, and qelCopy.
#include "stream_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::test {
namespace {

// Asks the system rather than the stream, so bytes still held in the stream's window or in stdio
// do not count. A path that stat cannot reach gives -1.
long fileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Byte i is i * 31 + 7 cut to eight bits: 7, 38, 69 and so on, with byte 9 being 286 - 256 = 30.
// The value depends on the index alone, so a short pattern equals the start of a longer one, and
// the tests use that to build expected contents.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

TEST(FileStream, ModesChooseTheStdioOpen) {
    struct Case {
        uint32_t mode;
        bool existing;
        bool opens;
        long sizeAfterOpen; // -1: no file
    };
    // Each row gives the mode, whether a five-byte file is there beforehand, whether the open must
    // succeed, and the size afterwards. A size of 0 for an existing file means the open truncated
    // it; 5 means it was left alone, also by refused opens.
    const Case cases[] = {
        {QEL_MODE_READ, true, true, 5},
        {QEL_MODE_READ, false, false, -1},
        {QEL_MODE_CREATE, true, true, 0},
        {QEL_MODE_CREATE, false, true, 0},
        {QEL_MODE_UPDATE, true, true, 5},
        {QEL_MODE_UPDATE, false, false, -1},
        {QEL_MODE_CREATE | QEL_MODE_UPDATE, true, true, 5}, // "r+" wins
        {QEL_MODE_TRUNCATE | QEL_MODE_CREATE, true, true, 0},
        {QEL_MODE_TRUNCATE | QEL_MODE_UPDATE, true, true, 0},
        {QEL_MODE_TRUNCATE, false, true, 0},
        {0x0004, true, false, 5}, // neither bit 0 nor bit 1: refused
        {0x0004, false, false, -1},
        {0x0080, true, false, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.existing ? " existing" : " missing"));
        // A new path for each row keeps one mode's effect on the file out of the next.
        TempPath path("mode");
        if (c.existing)
            writeFile(path.str(), Bytes{1, 2, 3, 4, 5});
        const uintptr_t h = qelOpen(path.c_str(), nullptr, c.mode);
        EXPECT_EQ(h != 0, c.opens);
        // Measured before any write or close, so the size shows what the open alone did.
        EXPECT_EQ(fileSize(path.str()), c.sizeAfterOpen);
        if (h != 0) {
            const StreamFields f = fields(h);
            // bufLast is the highest index in the 12288-byte window and bufEnd the index of the
            // last valid byte, so -1 means an empty window. Opening therefore reads nothing into
            // it.
            EXPECT_EQ(f.bufLast, 12287);
            EXPECT_EQ(f.bufEnd, -1);
            EXPECT_EQ(f.length, c.sizeAfterOpen);
            EXPECT_EQ(f.lineFormat, QEL_LINE_LF);
            EXPECT_EQ(qelClose(h), 0);
        }
    }
}

TEST(FileStream, AWriteOf12289BytesReachesTheFileInOneWindow) {
    TempPath path("12289");
    const uintptr_t h = qelOpen(path.c_str(), nullptr, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    const Bytes data = pattern(12289);
    // The first 12288 bytes fill indexes 0 to 12287. The last byte finds the window full, so the
    // window is written out, its base moves to 12288 and the byte goes to index 0, which leaves
    // bufPos 1 and bufEnd 0.
    EXPECT_EQ(qelWrite(h, data.data(), 12289), 12289);
    // The window went to stdio in one write; what the system shows depends
    // on stdio's own buffering, so the stream's view of the file is checked.
    const StreamFields f = fields(h);
    EXPECT_EQ(f.bufBase, 12288);
    EXPECT_EQ(f.bufPos, 1);
    EXPECT_EQ(f.bufEnd, 0);
    EXPECT_EQ(f.dirty, 1);
    // length counts only what has left the window, so the one dirty byte is missing until
    // FlushQelIO raises it to 12289.
    EXPECT_EQ(f.length, 12288);
    // The position is bufBase + bufPos, 12288 + 1, and can be answered without touching the file.
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), 12289) << "the query writes nothing";
    EXPECT_EQ(fields(h).dirty, 1);
    EXPECT_EQ(FlushQelIO(h), 1);
    EXPECT_EQ(fields(h).length, 12289);
    EXPECT_EQ(FlushQelIO(h), 0) << "a clean window writes nothing";
    EXPECT_EQ(qelClose(h), 0);
    // The contents are compared after the close, when stdio's buffer has also been written.
    EXPECT_EQ(readFile(path.str()), data);
}

TEST(FileStream, AReaderSeeksUpToItsLengthAndNoFurther) {
    TempPath path("reader");
    writeFile(path.str(), pattern(100));
    const uintptr_t h = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    uint8_t c;
    // The length itself is a legal position. A read there gives 0 without setting the error flag,
    // which is how the end of the data differs from a failure.
    EXPECT_EQ(qelSeek(h, 100, QEL_SEEK_SET), 100);
    EXPECT_EQ(qelRead(h, &c, 1), 0);
    EXPECT_EQ(errorFlag(h), 0);
    EXPECT_EQ(qelSeek(h, 101, QEL_SEEK_SET), -1);
    EXPECT_EQ(errorFlag(h), -1);
    // A refused seek leaves the position where it was.
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), 100);
    EXPECT_EQ(qelSeek(h, 10, QEL_SEEK_SET), 10) << "later seeks still work";
    EXPECT_EQ(errorFlag(h), -1) << "but the flag stays set";
    // 9 is none of the three seek origins.
    EXPECT_EQ(qelSeek(h, 0, 9), -1);
    // The position is 10 here, so the sum would exceed INT32_MAX and has to be refused rather than
    // wrap to a negative number.
    EXPECT_EQ(qelSeek(h, INT32_MAX, QEL_SEEK_CUR), -1);
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_END), 100);
    // 100 - 101 gives -1, a position before the start.
    EXPECT_EQ(qelSeek(h, -101, QEL_SEEK_END), -1);
    EXPECT_EQ(qelClose(h), 0);
}

TEST(FileStream, FillsReadWholeWindows) {
    TempPath path("fill");
    writeFile(path.str(), pattern(30000));
    const uintptr_t h = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    // Each fill moves on to the window after the current one, whether or not its bytes were
    // consumed. The 30000 bytes come as 12288, 12288 and 5424.
    EXPECT_EQ(FillQelIOBuf(h), 12288);
    EXPECT_EQ(FillQelIOBuf(h), 12288);
    EXPECT_EQ(fields(h).bufBase, 12288);
    EXPECT_EQ(FillQelIOBuf(h), 30000 - 2 * 12288);
    EXPECT_EQ(FillQelIOBuf(h), 0);
    const StreamFields f = fields(h);
    // The fill at the end still moves the base to 30000 and leaves the window empty, so the
    // stream's position is the end of the file.
    EXPECT_EQ(f.bufBase, 30000);
    EXPECT_EQ(f.bufEnd, -1);
    EXPECT_EQ(f.fileNext, 30000);
    EXPECT_EQ(qelClose(h), 0);
}

TEST(FileStream, AReadOnlyStreamFailsAtItsFirstFlush) {
    TempPath path("ro");
    writeFile(path.str(), pattern(100));
    const uintptr_t h = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    const Bytes data = pattern(12289);
    // A write to a reader is accepted as long as it fits the window. Byte 12289 is the first to
    // need room, which forces the flush that fails.
    EXPECT_EQ(qelWrite(h, data.data(), 12289), -1) << "the full window cannot be written";
    EXPECT_EQ(errorFlag(h), -1);
    // One past the last index: the window stays full and nothing in it is discarded.
    EXPECT_EQ(fields(h).bufPos, 12288);
    // The result differs from the first failure: -1 when the flush fails during the call, 0 when
    // the stream was already in error and could take no byte.
    EXPECT_EQ(qelWrite(h, data.data(), 1), 0) << "in error with a full window";
    EXPECT_EQ(fields(h).bufPos, 12288);
    // The close tries the unwritten window again and reports that it could not be saved.
    EXPECT_EQ(qelClose(h), -1);
    EXPECT_EQ(readFile(path.str()), pattern(100));
}

TEST(FileStream, UnwrittenBytesSurviveAFailedSeek) {
    TempPath path("keep");
    writeFile(path.str(), pattern(30000));
    const uintptr_t h = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    const uint8_t patch[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(qelWrite(h, patch, 3), 3);
    // Position 20000 lies outside the window, so moving there would mean giving up the three dirty
    // bytes. The seek fails and the position stays at 3.
    EXPECT_EQ(qelSeek(h, 20000, QEL_SEEK_SET), -1) << "the window cannot be written out";
    EXPECT_EQ(errorFlag(h), -1);
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), 3);
    uint8_t back[3] = {};
    // Position 0 is inside the window, so this seek needs no flush and works even with the error
    // flag set.
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_SET), 0);
    EXPECT_EQ(qelRead(h, back, 3), 3);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(patch, patch + 3)) << "the window kept them";
    Bytes rest(20000);
    // The window holds too few bytes for this read and must be refilled, which needs the same
    // impossible flush first.
    EXPECT_EQ(qelRead(h, rest.data(), 20000), -1) << "the fill cannot drop them either";
    EXPECT_EQ(qelClose(h), -1);
}

TEST(FileStream, WritingAfterReadingAWholeWindowMovesOn) {
    TempPath path("rw");
    writeFile(path.str(), pattern(20000));
    const uintptr_t h = qelOpen(path.c_str(), nullptr, QEL_MODE_UPDATE);
    Bytes window(12288);
    // Leaves the position one past the end of the window. The write must then start a new window
    // at 12288, not land in the old one, and stdio requires a reposition between reading and
    // writing the same stream.
    EXPECT_EQ(qelRead(h, window.data(), 12288), 12288);
    const uint8_t x = 0xAB;
    EXPECT_EQ(qelWrite(h, &x, 1), 1);
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), 12289);
    EXPECT_EQ(qelClose(h), 0);
    Bytes expected = pattern(20000);
    // Only this byte may change. The size stays 20000, and the bytes after the written one must
    // not be lost at the close.
    expected[12288] = 0xAB;
    EXPECT_EQ(readFile(path.str()), expected);
}

// Whole windows move without passing through the window buffer; the
// stream must end up exactly as if every byte had.
TEST(FileStream, LargeCallsLeaveTheWindowAsSmallCallsDo) {
    const Bytes data = pattern(100000);
    TempPath a("large"), b("small");
    writeFile(a.str(), data);
    writeFile(b.str(), data);
    const uintptr_t large = qelOpen(a.c_str(), nullptr, QEL_MODE_UPDATE);
    const uintptr_t small = qelOpen(b.c_str(), nullptr, QEL_MODE_UPDATE);
    // Compares the fields of both streams and the valid part of their windows, which is bufEnd + 1
    // bytes long. Bytes past bufEnd may be left over from earlier use and are not compared.
    auto sameState = [&](const char *when) {
        SCOPED_TRACE(when);
        const StreamFields x = fields(large), y = fields(small);
        EXPECT_EQ(x.bufBase, y.bufBase);
        EXPECT_EQ(x.bufPos, y.bufPos);
        EXPECT_EQ(x.bufEnd, y.bufEnd);
        EXPECT_EQ(x.fileNext, y.fileNext);
        EXPECT_EQ(x.dirty, y.dirty);
        EXPECT_EQ(x.length, y.length);
        EXPECT_EQ(windowBytes(large, x.bufEnd + 1), windowBytes(small, y.bufEnd + 1));
    };
    Bytes got(100000), got2(100000);
    EXPECT_EQ(qelRead(large, got.data(), 24576), 24576) << "two whole windows";
    // 24 calls of 1000 bytes and one of 576 make 24576, the same two windows. The thirteenth call
    // covers 12000 to 12999 and so straddles the window edge at 12288.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(qelRead(small, got2.data() + 1000 * i, 1000), 1000);
    EXPECT_EQ(qelRead(small, got2.data() + 24000, 576), 576);
    sameState("after reading whole windows");
    // Brings both streams to 24576 + 36424 = 61000, which is inside the window that starts at 4 *
    // 12288 = 49152.
    EXPECT_EQ(qelRead(large, got.data() + 24576, 36424), 36424);
    EXPECT_EQ(qelRead(small, got2.data() + 24576, 36424), 36424);
    // Both buffers began as zeros and are compared in full, so a write past the 61000 bytes read
    // would show as well.
    EXPECT_EQ(got, got2);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 61000), Bytes(data.begin(), data.begin() + 61000));
    sameState("after reading");
    // 50000 is index 848 of the window at 49152, so this steps back without a new fill.
    EXPECT_EQ(qelSeek(large, 50000, QEL_SEEK_SET), 50000) << "inside the window";
    EXPECT_EQ(qelSeek(small, 50000, QEL_SEEK_SET), 50000);
    uint8_t x[8], y[8];
    EXPECT_EQ(qelRead(large, x, 8), 8);
    EXPECT_EQ(qelRead(small, y, 8), 8);
    EXPECT_EQ(Bytes(x, x + 8), Bytes(data.begin() + 50000, data.begin() + 50008));
    EXPECT_EQ(Bytes(y, y + 8), Bytes(x, x + 8));

    const Bytes more = pattern(70001);
    // The writes start at the old end, so both files grow to 100000 + 70001 bytes.
    EXPECT_EQ(qelSeek(large, 0, QEL_SEEK_END), 100000);
    EXPECT_EQ(qelSeek(small, 0, QEL_SEEK_END), 100000);
    EXPECT_EQ(qelWrite(large, more.data(), 70001), 70001);
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(qelWrite(small, more.data() + 1000 * i, 1000), 1000);
    EXPECT_EQ(qelWrite(small, more.data() + 70000, 1), 1);
    sameState("after writing");
    EXPECT_EQ(qelClose(large), 0);
    EXPECT_EQ(qelClose(small), 0);
    EXPECT_EQ(readFile(a.str()), readFile(b.str()));
    EXPECT_EQ(readFile(a.str()).size(), 170001u);
}

// One call that runs into the end of the file, over many whole windows,
// leaves the stream as a call per window does, whether the file ends on a
// window boundary or inside a window.
TEST(FileStream, LargeReadsIntoTheEndLeaveTheWindowAsSmallReadsDo) {
    // The sizes end exactly on a window boundary, five bytes into a fourth window, inside the
    // first window, and with no data at all.
    for (const int32_t size : {3 * 12288, 3 * 12288 + 5, 100, 0}) {
        SCOPED_TRACE(size);
        const Bytes data = pattern(static_cast<size_t>(size));
        TempPath a("large_end"), b("small_end");
        writeFile(a.str(), data);
        writeFile(b.str(), data);
        const uintptr_t large = qelOpen(a.c_str(), nullptr, QEL_MODE_UPDATE);
        const uintptr_t small = qelOpen(b.c_str(), nullptr, QEL_MODE_UPDATE);
        Bytes got(200000), got2(200000);
        // The call asks for more than there is and must return the count it got, not an error.
        EXPECT_EQ(qelRead(large, got.data(), 200000), size);
        int32_t total = 0;
        // Reads until a call gives 0. That last empty call matters, because it moves the window
        // past the data just as the single large call must.
        for (int32_t n; (n = qelRead(small, got2.data() + total, 12288)) > 0;)
            total += n;
        EXPECT_EQ(total, size);
        EXPECT_EQ(got, got2);
        const StreamFields x = fields(large), y = fields(small);
        EXPECT_EQ(x.bufBase, y.bufBase);
        EXPECT_EQ(x.bufPos, y.bufPos);
        EXPECT_EQ(x.bufEnd, y.bufEnd);
        EXPECT_EQ(x.fileNext, y.fileNext);
        EXPECT_EQ(windowBytes(large, x.bufEnd + 1), windowBytes(small, y.bufEnd + 1));
        // A step back from the end shows that both streams hold the same position and answer
        // alike. For the empty file the target is -3, before the start.
        EXPECT_EQ(qelSeek(large, -3, QEL_SEEK_CUR), qelSeek(small, -3, QEL_SEEK_CUR));
        EXPECT_EQ(qelClose(large), 0);
        EXPECT_EQ(qelClose(small), 0);
    }
}

TEST(FileStream, LargeWritesFailLikeSmallOnes) {
    TempPath path("large-ro");
    writeFile(path.str(), pattern(10));
    const Bytes data = pattern(30000);
    const uintptr_t h = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    // The first 12288 bytes fill the window and the flush after them fails, so the other 17712 are
    // not taken. The window must still hold the start of the data, marked dirty.
    EXPECT_EQ(qelWrite(h, data.data(), 30000), -1);
    StreamFields f = fields(h);
    EXPECT_EQ(f.bufPos, 12288);
    EXPECT_EQ(f.bufEnd, 12287);
    EXPECT_EQ(f.dirty, 1);
    EXPECT_EQ(f.error, -1);
    EXPECT_EQ(windowBytes(h), Bytes(data.begin(), data.begin() + 12288)) << "kept for a flush";
    qelClose(h);

    // In error with an empty window: the window is filled, found full and
    // the call refused, its fields back where they were.
    TempPath other("large-err");
    const uintptr_t w = qelOpen(other.c_str(), nullptr, QEL_MODE_CREATE);
    // An invalid seek is a simple way to set the error flag while the window is still empty and
    // clean.
    EXPECT_EQ(qelSeek(w, -1, QEL_SEEK_SET), -1);
    // 20000 bytes are more than one window, so this takes the path for large writes.
    EXPECT_EQ(qelWrite(w, data.data(), 20000), 0);
    f = fields(w);
    EXPECT_EQ(f.bufPos, 0);
    EXPECT_EQ(f.bufEnd, -1);
    EXPECT_EQ(f.dirty, 0);
    // The data was copied in, but bufEnd is -1 and dirty is 0, so those bytes do not count as
    // content. That is why the close succeeds and the file stays empty.
    EXPECT_EQ(windowBytes(w), Bytes(data.begin(), data.begin() + 12288));
    EXPECT_EQ(qelClose(w), 0);
    EXPECT_EQ(readFile(other.str()).size(), 0u);
}

TEST(FileStream, NoByteLandsPast2GiB) {
    TempPath path("sparse");
    const uintptr_t h = qelOpen(path.c_str(), nullptr, QEL_MODE_CREATE);
    ASSERT_EQ(qelSeek(h, INT32_MAX - 5, QEL_SEEK_SET), INT32_MAX - 5) << "a writer seeks anywhere";
    const Bytes ten = pattern(10);
    // Five of the ten bytes fit, at 2147483642 to 2147483646, which leaves the position at
    // INT32_MAX. The sixth would push the position out of the 32-bit range.
    EXPECT_EQ(qelWrite(h, ten.data(), 10), -1);
    EXPECT_EQ(errorFlag(h), -1);
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), INT32_MAX) << "the five bytes that fit";
    // The flag set by the refused bytes does not fail the close, which still writes out the five
    // that were accepted.
    EXPECT_EQ(qelClose(h), 0);
    EXPECT_EQ(fileSize(path.str()), long{INT32_MAX}) << "a sparse file of 2^31 - 1 bytes";
}

TEST(FileStream, ReadErrorsAreNotTheEndOfTheData) {
    // On Linux a directory can be opened for reading with stdio, but reading from it fails. That
    // gives a real read error, which must come back as -1 and not as 0.
    const uintptr_t h = qelOpen(KUVET_TEST_WORK_DIR, nullptr, QEL_MODE_READ); // a directory
    ASSERT_NE(h, 0u);
    uint8_t c;
    EXPECT_EQ(qelRead(h, &c, 1), -1);
    EXPECT_EQ(errorFlag(h), -1);
    qelClose(h);
}

TEST(FileStream, ExistenceAndDeletion) {
    TempPath path("exists");
    // The two questions report failure differently: QEL_OPEN_FAILED for existence, 0 for deletion.
    // Callers cannot use one test for both.
    EXPECT_EQ(qelOpen(path.c_str(), nullptr, QEL_MODE_EXISTS), QEL_OPEN_FAILED);
    EXPECT_EQ(qelOpen(path.c_str(), nullptr, QEL_MODE_DELETE), 0u);
    writeFile(path.str(), Bytes{1});
    // In these modes the result is an answer and not a stream handle, so there is nothing to
    // close.
    EXPECT_EQ(qelOpen(path.c_str(), nullptr, QEL_MODE_EXISTS), 1u);
    EXPECT_EQ(qelOpen(path.c_str(), nullptr, QEL_MODE_DELETE), 1u);
    EXPECT_EQ(fileSize(path.str()), -1);
    EXPECT_EQ(qelOpen(nullptr, nullptr, QEL_MODE_EXISTS), QEL_OPEN_FAILED);
    EXPECT_EQ(qelOpen(nullptr, nullptr, QEL_MODE_DELETE), 0u);
}

// Gives existence and deletion distinct answers, and only when the first argument is 0 and a path
// is passed. Any other operation, opening included, gets 0.
intptr_t answeringProc(intptr_t first, int32_t op, intptr_t a, intptr_t) {
    if (op == QEL_IO_EXISTS && first == 0 && a != 0)
        return 4242;
    if (op == QEL_IO_DELETE && first == 0 && a != 0)
        return 77;
    return 0; // open: refused
}

TEST(FileStream, PathQuestionsGoToAGivenProcedure) {
    QELOPENSTRUCT d{};
    d.ioProc = answeringProc;
    // No file is created for "x", so these values can only have come from the procedure, passed on
    // unchanged.
    EXPECT_EQ(qelOpen("x", &d, QEL_MODE_EXISTS), 4242u);
    EXPECT_EQ(qelOpen("x", &d, QEL_MODE_DELETE), 77u);
}

TEST(FileStream, AProcedureThatRefusesTheOpenFallsBackToThePath) {
    TempPath path("fallback");
    writeFile(path.str(), Bytes{9, 8, 7});
    QELOPENSTRUCT d{};
    d.ioProc = answeringProc;
    // The procedure returns 0 for the open, so the stream is opened by path, and the bytes read
    // must be those of the file.
    const uintptr_t h = qelOpen(path.c_str(), &d, QEL_MODE_READ);
    ASSERT_NE(h, 0u);
    uint8_t b[3];
    EXPECT_EQ(qelRead(h, b, 3), 3);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(qelClose(h), 0);
    EXPECT_EQ(qelOpen(nullptr, &d, QEL_MODE_READ), 0u) << "no path to fall back to";
    EXPECT_EQ(qelOpen("", &d, QEL_MODE_READ), 0u);
}

TEST(FileStream, AHandedInStdioStreamStaysTheCallers) {
    TempPath path("borrowed");
    FILE *f = std::fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr);
    QELOPENSTRUCT d{};
    // The caller keeps ownership of f: qelClose writes out the window but leaves f open, and the
    // test closes it itself.
    d.file = f;
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_AS_GIVEN);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(qelWrite(h, "abc", 3), 3);
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_SET), 0) << "a writer may pass its length";
    EXPECT_EQ(qelClose(h), 0);
    EXPECT_EQ(std::fseek(f, 0, SEEK_END), 0) << "still open";
    // The three bytes have reached f even though the stream had been moved back to 0 before its
    // close.
    EXPECT_EQ(std::ftell(f), 3);
    std::fclose(f);
    // A stream pointer of -1 or null is refused when no procedure is given either. The last call
    // shows that this mode does not turn to the path instead.
    d.file = reinterpret_cast<FILE *>(-1);
    EXPECT_EQ(qelOpen(nullptr, &d, QEL_MODE_AS_GIVEN), 0u);
    d.file = nullptr;
    EXPECT_EQ(qelOpen(nullptr, &d, QEL_MODE_AS_GIVEN), 0u);
    EXPECT_EQ(qelOpen("x", nullptr, QEL_MODE_AS_GIVEN), 0u);
}

TEST(FileStream, AHandedInProcedureAndCookieNeedNoOpenCall) {
    IoBacking backing;
    backing.data = {5, 6, 7};
    QELOPENSTRUCT d{};
    d.ioProc = &IoBacking::proc;
    // The cookie is the address of backing, which must therefore outlive the stream.
    d.cookie = reinterpret_cast<intptr_t>(&backing);
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_AS_GIVEN);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(backing.opens, 0);
    uint8_t b[3];
    EXPECT_EQ(qelRead(h, b, 3), 3);
    EXPECT_EQ(b[2], 7);
    // Streams over a procedure start with CRLF line ends, while the streams opened by path above
    // start with LF.
    EXPECT_EQ(fields(h).lineFormat, QEL_LINE_CRLF);
    EXPECT_EQ(qelClose(h), 0);
    // The procedure is told to close although it was never asked to open, unlike a handed-in FILE,
    // which stays open.
    EXPECT_EQ(backing.closes, 1);
}

TEST(FileStream, TheNameStdinIsTheStandardInputCaseIncluded) {
    TempPath path("stdin");
    writeFile(path.str(), Bytes{'x', 'w', 'd'});
    // The body runs in a child process, so replacing stdin does not affect the other tests. Exit
    // code 2 means the redirection failed, 1 that the stream misbehaved. The read asks for four
    // bytes and must get the three that exist.
    EXPECT_EXIT(
        {
            if (std::freopen(path.c_str(), "r", stdin) == nullptr)
                std::_Exit(2);
            const uintptr_t h = qelOpen("stdin", nullptr, QEL_MODE_READ);
            char b[4] = {};
            const bool ok = h != 0 && qelRead(h, b, 4) == 3 && b[0] == 'x';
            const bool closed = qelClose(h) == 0;
            std::_Exit(ok && closed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(qelOpen("Stdin", nullptr, QEL_MODE_READ), 0u) << "an ordinary (missing) file";
}

TEST(FileStream, TheNameStdoutIsTheStandardOutput) {
    TempPath path("stdout");
    // _Exit does not flush stdio, so the text reaches the file only if qelClose wrote it all the
    // way out. The parent checks the file once the child has ended.
    EXPECT_EXIT(
        {
            if (std::freopen(path.c_str(), "w", stdout) == nullptr)
                std::_Exit(2);
            const uintptr_t h = qelOpen("stdout", nullptr, QEL_MODE_CREATE);
            const bool ok = h != 0 && qelWrite(h, "out", 3) == 3;
            std::_Exit(ok && qelClose(h) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(path.str()), (Bytes{'o', 'u', 't'}));
}

TEST(FileStream, UnxSeekAnswersTheNewPosition) {
    TempPath path("unx");
    writeFile(path.str(), pattern(50));
    FILE *f = std::fopen(path.c_str(), "r");
    // The result is the position reached, where fseek would give 0 for success.
    EXPECT_EQ(unxSeek(f, 10, QEL_SEEK_SET), 10);
    EXPECT_EQ(unxSeek(f, 5, QEL_SEEK_CUR), 15);
    EXPECT_EQ(unxSeek(f, 0, QEL_SEEK_END), 50);
    // 50 - 60 would be before the start of the file. A null stream fails with the same -1.
    EXPECT_EQ(unxSeek(f, -60, QEL_SEEK_END), -1);
    EXPECT_EQ(unxSeek(nullptr, 0, QEL_SEEK_SET), -1);
    std::fclose(f);
}

TEST(FileCopy, CopiesEveryByte) {
    TempPath from("copy-from"), to("copy-to");
    // 30001 bytes make two whole windows and a rest of 5425, so the copy needs several reads. The
    // destination starts out longer, which shows that its old tail is cut off.
    const Bytes data = pattern(30001);
    writeFile(from.str(), data);
    writeFile(to.str(), pattern(50000));
    EXPECT_EQ(qelCopy(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(readFile(to.str()), data);
    TempPath empty("copy-empty"), to2("copy-to2");
    writeFile(empty.str(), {});
    // An empty source must still create the destination, which fileSize would otherwise report as
    // -1.
    EXPECT_EQ(qelCopy(empty.c_str(), to2.c_str()), 0);
    EXPECT_EQ(fileSize(to2.str()), 0);
}

TEST(FileCopy, FailuresLeaveTheDestinationAloneAndReportMinusOne) {
    TempPath missing("copy-missing"), to("copy-dest"), from("copy-src");
    const Bytes precious = pattern(1000);
    writeFile(to.str(), precious);
    writeFile(from.str(), pattern(5000));
    // The source has to open before the destination is touched, since opening the destination for
    // writing would empty it.
    EXPECT_EQ(qelCopy(missing.c_str(), to.c_str()), -1) << "source does not open";
    EXPECT_EQ(readFile(to.str()), precious);
    // Copying a file onto itself has to be refused before the truncating open, or the data would
    // be gone before it was read.
    EXPECT_EQ(qelCopy(to.c_str(), to.c_str()), -1) << "a file onto itself";
    EXPECT_EQ(readFile(to.str()), precious);
    const std::string noDir = std::string(KUVET_TEST_WORK_DIR) + "/no-such-dir/x";
    EXPECT_EQ(qelCopy(from.c_str(), noDir.c_str()), -1) << "destination does not open";
    // The directory opens as a source and fails only when read. The contents of the destination
    // are not checked after this one.
    EXPECT_EQ(qelCopy(KUVET_TEST_WORK_DIR, to.c_str()), -1) << "a read fails";
    // Writes to /dev/full fail for lack of space, and the check skips systems without that device.
    // The 5000 bytes fit in one window, so nothing is written out before the close, and qelCopy
    // has to heed the result of that close.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(qelCopy(from.c_str(), "/dev/full"), -1) << "disk full shows at the close";
    }
}

} // namespace
} // namespace kv::test
