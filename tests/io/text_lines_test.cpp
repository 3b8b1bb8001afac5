// Text lines on every kind of stream: every line ending, the maximum, line
// endings at the edge of the file window, and the three line formats.
#include "stream_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kv::test {
namespace {

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

class TextLines : public ::testing::TestWithParam<Kind> {};

// Reads lines until the result is -1; each entry is "result:text".
std::vector<std::string> readAll(uintptr_t h, int32_t maximum) {
    std::vector<std::string> out;
    // The guard ends the loop after 100 lines if a stream never reports -1.
    for (int guard = 0; guard < 100; ++guard) {
        // One byte more than the maximum leaves room for a NUL after a full line, and the '#'
        // filling shows which bytes were not written.
        std::vector<char> buf(size_t(std::max(maximum, 1)) + 1, '#');
        const int32_t n = qelReadLine(h, buf.data(), maximum);
        // With -1 the result is no length, yet the buffer may still hold a last line without an
        // ending, so its length is taken from the NUL. The entry is stored before the loop ends
        // for the same reason.
        const size_t shown = n >= 0 ? size_t(n) : std::strlen(buf.data());
        out.push_back(std::to_string(n) + ":" + std::string(buf.data(), shown));
        if (n == -1)
            break;
    }
    return out;
}

// CR LF counts as one ending, or an empty "0:" entry would stand between "ab" and "cd". After a
// final LF one more call is needed to get -1 with no text.
TEST_P(TextLines, EveryEndingEndsALine) {
    TestStream s(GetParam(), text("ab\r\ncd\ref\n"), QEL_MODE_READ);
    EXPECT_EQ(readAll(s.handle(), 80), (std::vector<std::string>{"2:ab", "2:cd", "2:ef", "-1:"}));
}

TEST_P(TextLines, TheLastLineWithoutAnEndingComesWithMinusOne) {
    TestStream a(GetParam(), text("abc"), QEL_MODE_READ);
    EXPECT_EQ(readAll(a.handle(), 80), (std::vector<std::string>{"-1:abc"}));
    // A CR as the very last byte is dropped from the text but still gives -1, unlike a final LF,
    // which gives the line its length first.
    TestStream b(GetParam(), text("ab\r"), QEL_MODE_READ);
    EXPECT_EQ(readAll(b.handle(), 80), (std::vector<std::string>{"-1:ab"}));
}

TEST_P(TextLines, TheMaximumSplitsALongLine) {
    TestStream s(GetParam(), text("abcdef\n"), QEL_MODE_READ);
    char buf[5];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(qelReadLine(s.handle(), buf, 3), 3);
    EXPECT_EQ(std::string(buf, 4), "abc#") << "no NUL after a full buffer";
    EXPECT_EQ(qelReadLine(s.handle(), buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "def");
    // The two full reads stopped before the LF. This call meets the LF at once and returns 0 for
    // an empty rest, so a caller can't tell it from a blank line.
    EXPECT_EQ(qelReadLine(s.handle(), buf, 3), 0);
    EXPECT_EQ(buf[0], '\0');
    buf[0] = 'x';
    // Even a maximum of 0 stores a NUL, so the buffer needs room for at least one byte.
    EXPECT_EQ(qelReadLine(s.handle(), buf, 0), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_CUR), 7) << "a maximum of 0 reads nothing";
}

TEST_P(TextLines, EndingsAtTheEdgeOfTheFileWindow) {
    // With 12287 characters the ending begins at index 12287, the last byte of the 12288-byte
    // window. For CR LF the LF is then the first byte of the next window, and it must still be
    // taken with its CR; if it were left behind, the second read would give an empty line instead
    // of "yz".
    const std::string first(12287, 'x');
    for (const std::string ending : {"\r\n", "\r", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(ending));
        TestStream s(GetParam(), text(first + ending + "yz\n"), QEL_MODE_READ);
        std::vector<char> buf(20000);
        EXPECT_EQ(qelReadLine(s.handle(), buf.data(), 20000), 12287);
        EXPECT_EQ(std::string(buf.data()), first);
        EXPECT_EQ(qelReadLine(s.handle(), buf.data(), 20000), 2);
        EXPECT_EQ(std::string(buf.data()), "yz");
    }
}

TEST_P(TextLines, WrittenLinesEndAsTheFormatSays) {
    // A format outside the three named ones, here 7, writes CR LF.
    const std::pair<int16_t, const char *> formats[] = {
        {QEL_LINE_CRLF, "abc\r\n"}, {QEL_LINE_CR, "abc\r"}, {QEL_LINE_LF, "abc\n"}, {7, "abc\r\n"}};
    for (const auto &[format, written] : formats) {
        TestStream s(GetParam(), {}, QEL_MODE_CREATE);
        EXPECT_EQ(qelSetLineFormat(s.handle(), format), 0);
        // The result counts the text alone: 3, not 5, when CR LF follows.
        EXPECT_EQ(qelWriteLine(s.handle(), "abc", 3), 3);
        EXPECT_EQ(s.closeAndContents(), text(written)) << format;
    }
    TestStream fresh(GetParam(), {}, QEL_MODE_CREATE);
    EXPECT_EQ(qelWriteLine(fresh.handle(), "abc", 3), 3);
    EXPECT_EQ(fresh.closeAndContents(), text(GetParam() == Kind::Callback ? "abc\r\n" : "abc\n"))
        << "callback streams start with CR LF, the others with LF";
}

TEST_P(TextLines, LineFormatOfATextIsItsFirstEnding) {
    const std::pair<const char *, int32_t> cases[] = {
        {"a\r\n", QEL_LINE_CRLF}, {"a\rb", QEL_LINE_CR}, {"a\n", QEL_LINE_LF},
        {"abc", QEL_LINE_NONE},   {"a\r", QEL_LINE_CR},  {"xy\nz\r\n", QEL_LINE_LF}};
    for (const auto &[content, format] : cases) {
        TestStream s(GetParam(), text(content), QEL_MODE_READ);
        // Moving off the start first gives the position check below its meaning: the query itself
        // must bring the stream back to 0.
        qelSeek(s.handle(), 1, QEL_SEEK_SET);
        EXPECT_EQ(qelGetLineFormat(s.handle()), format) << testing::PrintToString(content);
        EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_CUR), 0) << "back at the start";
        if (GetParam() != Kind::Callback) {
            // Finding a format does not select it. After "a\r\n" the query says CR LF, but lines
            // written to this stream would still end in the LF it was opened with.
            EXPECT_EQ(fields(s.handle()).lineFormat, QEL_LINE_LF) << "the field is unchanged";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, TextLines, ::testing::ValuesIn(kAllKinds),
                         [](const auto &info) { return kindName(info.param); });

// Plain tests with this suite name run once, apart from the table over the kinds. Write 0 is the
// text and write 1 the CR, which fails, so the LF is not tried and the count stops at 2.
TEST(TextLines, AFailedEndingIsTheResult) {
    TestStream s(Kind::Callback, {}, QEL_MODE_CREATE);
    s.backing().failWritesFrom = 1;
    EXPECT_EQ(qelWriteLine(s.handle(), "abc", 3), -1);
    EXPECT_EQ(s.backing().writes, 2) << "no LF after a failed CR";
    // The call counter runs on from 2, so a limit of 0 makes every later write fail: the text is
    // write 2 and the LF write 3, which gives 4.
    s.backing().failWritesFrom = 0;
    qelSetLineFormat(s.handle(), QEL_LINE_LF);
    EXPECT_EQ(qelWriteLine(s.handle(), "abc", 3), -1);
    EXPECT_EQ(s.backing().writes, 4) << "the ending is written even after a failed text";
}

// A null handle still empties a buffer that is given, so a caller that prints it shows nothing
// stale. The write returns 0 here, not the -1 of a failed ending.
TEST(TextLines, NullHandlesAndBuffers) {
    char buf[4] = "xyz";
    EXPECT_EQ(qelReadLine(0, buf, 4), -1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(qelReadLine(0, nullptr, 4), -1);
    EXPECT_EQ(qelWriteLine(0, "a", 1), 0);
    EXPECT_EQ(qelSetLineFormat(0, 1), -1);
    EXPECT_EQ(qelGetLineFormat(0), QEL_LINE_NONE);
}

} // namespace
} // namespace kv::test
