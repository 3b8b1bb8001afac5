// Text lines on one input: the first byte is the maximum of each read and
// the second the line format of the writes; the rest is the text.
//
// The lines are read from a memory stream and from an I/O procedure over the
// same bytes, which must agree call for call; joined, they are the text
// without its CR and LF bytes.  They are then written back with
// qelWriteLine, which must give each line followed by the chosen ending.
#include "fuzz_check.h"

#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Text {
    const uint8_t *data;
    int64_t size;
    int64_t position = 0;
};

intptr_t textProc(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
    auto *t = reinterpret_cast<Text *>(first);
    switch (op) {
    case QEL_IO_OPEN:
        return first;
    case QEL_IO_READ: {
        const int64_t n = std::min<int64_t>(b, t->size - t->position);
        if (n <= 0)
            return 0;
        std::memcpy(reinterpret_cast<void *>(a), t->data + t->position, static_cast<size_t>(n));
        t->position += n;
        return static_cast<intptr_t>(n);
    }
    case QEL_IO_SEEK: {
        const int32_t offset = *reinterpret_cast<const int32_t *>(a);
        const int64_t base = b == QEL_SEEK_SET ? 0 : b == QEL_SEEK_CUR ? t->position : t->size;
        if (base + offset < 0 || base + offset > t->size)
            return -1;
        t->position = base + offset;
        return static_cast<intptr_t>(t->position);
    }
    case QEL_IO_CLOSE:
        return 0;
    default:
        return -1;
    }
}

// One call's result and the characters it stored.
struct Line {
    int32_t result;
    std::string text;
    bool operator==(const Line &) const = default;
};

std::vector<Line> readLines(uintptr_t handle, int32_t maximum, size_t limit) {
    std::vector<Line> lines;
    std::vector<char> buffer(static_cast<size_t>(std::max(maximum, 1)) + 1);
    for (size_t calls = 0; calls <= limit; ++calls) {
        std::memset(buffer.data(), 0x7F, buffer.size());
        const int32_t result = qelReadLine(handle, buffer.data(), maximum);
        FUZZ_CHECK(result >= -1 && result <= std::max(maximum, 0));
        FUZZ_CHECK(buffer.back() == 0x7F); // nothing past the maximum
        // A line ended by the data keeps its characters up to the NUL.
        const size_t stored =
            result >= 0 ? static_cast<size_t>(result)
                        : strnlen(buffer.data(), static_cast<size_t>(std::max(maximum, 0)));
        lines.push_back({result, std::string(buffer.data(), stored)});
        if (result < 0 || maximum <= 0)
            break;
    }
    return lines;
}

// What qelGetLineFormat must find in the text.
int32_t expectedFormat(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x0A)
            return QEL_LINE_LF;
        if (data[i] == 0x0D)
            return i + 1 < size && data[i + 1] == 0x0A ? QEL_LINE_CRLF : QEL_LINE_CR;
    }
    return QEL_LINE_NONE;
}

std::string ending(int16_t format) {
    switch (format) {
    case QEL_LINE_CR:
        return "\r";
    case QEL_LINE_LF:
        return "\n";
    default:
        return "\r\n";
    }
}

uintptr_t memoryReader(const uint8_t *data, size_t size, void **address) {
    *address = GlobalLock(GlobalAlloc(GHND, static_cast<uint32_t>(size + 1)));
    FUZZ_CHECK(*address != nullptr);
    std::memcpy(*address, data, size);
    static_cast<uint8_t *>(*address)[size] = 0xFF; // the memory image's end marker
    QELOPENSTRUCT d{};
    d.source = reinterpret_cast<intptr_t>(address);
    d.size = static_cast<int32_t>(size + 1);
    return qelOpen(nullptr, &d, QEL_MODE_READ);
}

void writeLines(const std::vector<Line> &lines, int16_t format) {
    void *address = GlobalLock(GlobalAlloc(GHND, 8));
    FUZZ_CHECK(address != nullptr);
    QELOPENSTRUCT d{};
    d.source = reinterpret_cast<intptr_t>(&address);
    d.size = 8;
    d.growBy = 32;
    const uintptr_t out = qelOpen(nullptr, &d, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
    FUZZ_CHECK(out != 0);
    FUZZ_CHECK(qelSetLineFormat(out, format) == 0);
    std::string expected;
    for (const Line &line : lines) {
        const auto length = static_cast<int32_t>(line.text.size());
        FUZZ_CHECK(qelWriteLine(out, line.text.data(), length) == length);
        expected += line.text + ending(format);
    }
    const int32_t size = qelSeek(out, 0, QEL_SEEK_END);
    FUZZ_CHECK(size == static_cast<int32_t>(expected.size()));
    FUZZ_CHECK(std::memcmp(address, expected.data(), expected.size()) == 0);
    qelClose(out);
    GlobalFree(GlobalHandle(address));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 24))
        return 0;
    // Mostly short maximums, so lines are cut; 0 and negative ones too.
    const int32_t maximum = static_cast<int8_t>(data[0]);
    const auto format = static_cast<int16_t>(static_cast<int8_t>(data[1]) % 4);
    data += 2, size -= 2;

    void *address = nullptr;
    const uintptr_t memory = memoryReader(data, size, &address);
    FUZZ_CHECK(memory != 0);
    FUZZ_CHECK(qelGetLineFormat(memory) == expectedFormat(data, size));
    FUZZ_CHECK(qelSeek(memory, 0, QEL_SEEK_CUR) == 0);
    const std::vector<Line> fromMemory = readLines(memory, maximum, size + 2);
    qelClose(memory);
    GlobalFree(GlobalHandle(address));

    Text text{data, static_cast<int64_t>(size)};
    QELOPENSTRUCT d{};
    d.source = reinterpret_cast<intptr_t>(&text);
    d.ioProc = textProc;
    const uintptr_t procedure = qelOpen(nullptr, &d, QEL_MODE_READ);
    FUZZ_CHECK(procedure != 0);
    FUZZ_CHECK(qelGetLineFormat(procedure) == expectedFormat(data, size));
    const std::vector<Line> fromProcedure = readLines(procedure, maximum, size + 2);
    qelClose(procedure);
    FUZZ_CHECK(fromMemory == fromProcedure);

    if (maximum > 0) {
        std::string joined, expected;
        for (const Line &line : fromMemory)
            joined += line.text;
        for (size_t i = 0; i < size; ++i)
            if (data[i] != 0x0D && data[i] != 0x0A)
                expected.push_back(static_cast<char>(data[i]));
        // The last line's length comes from its NUL: with NUL bytes in the
        // text it may end early.
        FUZZ_CHECK(expected.compare(0, joined.size(), joined) == 0);
        if (std::memchr(data, 0, size) == nullptr)
            FUZZ_CHECK(joined == expected);
    }
    writeLines(fromMemory, format);
    return 0;
}
