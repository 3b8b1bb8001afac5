// Record descriptors: texts such as "25l" or "64C1S2C3L16C1L2D2L2C" that
// describe a record packed in a stream and laid out, aligned, in memory.
//
// Each step is an optional decimal repeat count and one letter (case-blind):
// C bytes, S 16-bit, L 32-bit, F 4-byte reals, D 8-byte reals; "{" and "("
// open a nested structure and a union, "[" ... "]" lay out elements in memory
// without transferring them.
#include "io/stream_record.h"
#include "port/ascii_case.h"

#include <algorithm>
#include <cstring>

namespace kv::io {

namespace {

// Larger repeat counts are refused: no descriptor of the system comes near,
// and it keeps every element's byte count far inside 32 bits.
constexpr uint32_t kMaxRepeat = 1u << 20;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a repeat count at p (1 when there is none), leaving p at the letter.
// A count past kMaxRepeat saturates just above it, without overflow.
uint32_t readCount(const char *&p) {
    if (!isDigit(*p))
        return 1;
    uint32_t count = 0;
    for (; isDigit(*p); ++p)
        count = std::min(count * 10 + static_cast<uint32_t>(*p - '0'), kMaxRepeat + 1);
    return count;
}

uint64_t alignUp(uint64_t offset, uint32_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

int32_t padWidth(const char *text) {
    if (text == nullptr || *text == '\0')
        return 1;
    int32_t depth = (text[0] == '{' || text[0] == '(') ? 0 : 1;
    int32_t alignment = 1;
    for (const char *p = text; *p != '\0'; ++p) {
        switch (kv::asciiUpper(*p)) {
        case '(':
        case '{':
            ++depth;
            break;
        case ')':
        case '}':
            --depth;
            break;
        case 'S':
            alignment = std::max(alignment, 2);
            break;
        case 'F':
        case 'L':
            alignment = std::max(alignment, 4);
            break;
        case 'D':
            alignment = 8;
            break;
        default:
            break;
        }
        if (p[1] == '\0' || depth <= 0 || alignment == 8)
            break;
    }
    return alignment;
}

// The size of the union opening at p (its largest alternative, each laid out
// with its own padding); returns the position of its ")", or of the NUL when
// it is not closed.  Nothing is read past the NUL.
const char *unionSize(const char *p, uint64_t &size) {
    uint64_t largest = 0, running = 0;
    for (++p; *p != '\0' && *p != ')'; ++p) {
        const uint64_t count = readCount(p);
        const char letter = kv::asciiUpper(*p);
        if (letter == '\0' || letter == ')')
            break; // a count with nothing after it
        switch (letter) {
        case 'C':
            running += count;
            break;
        case 'S':
            running = alignUp(running, 2) + 2 * count;
            break;
        case 'F':
        case 'L':
            running = alignUp(running, 4) + 4 * count;
            break;
        case 'D':
            running = alignUp(running, 8) + 8 * count;
            break;
        case '|':
            largest = std::max(largest, running);
            running = 0;
            break;
        case '{':
            running = alignUp(running, padWidth(p));
            break;
        case '(': {
            running = alignUp(running, padWidth(p));
            uint64_t inner = 0;
            p = unionSize(p, inner);
            running += inner;
            if (*p == '\0') {
                size = std::max(largest, running);
                return p;
            }
            break;
        }
        default:
            break;
        }
    }
    size = std::max(largest, running);
    return p;
}

// Refuses a descriptor with a repeat count above the bound and, for the
// reader, with a union that is never closed.
bool isSound(const char *descriptor, bool unions) {
    for (const char *p = descriptor; *p != '\0';) {
        if (isDigit(*p)) {
            if (readCount(p) > kMaxRepeat)
                return false;
            continue;
        }
        if (unions && *p == '(') {
            uint64_t ignored = 0;
            p = unionSize(p, ignored);
            if (*p == '\0')
                return false;
        }
        ++p;
    }
    return true;
}

// The walk both directions share: the memory offset, the skip state of
// "[...]", and the results of the transfers.
struct Walk {
    uint8_t *base;
    uint64_t offset = 0;
    bool skip = false;
    int32_t last = 1;         // result of the last transfer
    int32_t result = 0;       // records done; -1 within a record after an unknown letter
    bool shortfall = false;   // a character transfer moved some bytes but not all
    bool zeroPadding = false; // the reader zeroes padding; the writer skips it

    uint8_t *here() const { return base + offset; }
    void align(uint32_t alignment) {
        const uint64_t aligned = alignUp(offset, alignment);
        if (zeroPadding)
            std::memset(base + offset, 0, static_cast<size_t>(aligned - offset));
        offset = aligned;
    }
};

using Transfer = int32_t (*)(uintptr_t, void *, int32_t);

struct Direction {
    Transfer chars, shorts, longs, floats, doubles;
    bool reader;
};

// The readers fit Transfer as they are; a writer only reads the memory it is
// handed.
template <int32_t (*Write)(uintptr_t, const void *, int32_t)>
int32_t writeFrom(uintptr_t handle, void *source, int32_t count) {
    return Write(handle, source, count);
}

constexpr Direction kReading{qelReadChar,  qelReadShort,  qelReadLong,
                             qelReadFloat, qelReadDouble, true};
constexpr Direction kWriting{writeFrom<qelWriteChar>,   writeFrom<qelWriteShort>,
                             writeFrom<qelWriteLong>,   writeFrom<qelWriteFloat>,
                             writeFrom<qelWriteDouble>, false};

// Typed transfers answer all or nothing; a character transfer passes on a
// short count, which goes on with the walk but fails the call.
void element(uintptr_t handle, Walk &w, Transfer transfer, uint32_t count, uint32_t size) {
    if (!w.skip) {
        w.last = transfer(handle, w.here(), static_cast<int32_t>(count));
        if (w.last > 0 && static_cast<uint32_t>(w.last) < count)
            w.shortfall = true;
    }
    w.offset += uint64_t{count} * size;
}

// Elements of 4 and 8 bytes start at a multiple of their size.
void alignedElement(uintptr_t handle, Walk &w, Transfer transfer, uint32_t count, uint32_t size) {
    w.align(size);
    element(handle, w, transfer, count, size);
}

// One step at p (count and letter); returns the position of the letter,
// or of the NUL when the descriptor ends in a count, which is ignored.
const char *step(uintptr_t handle, const Direction &d, Walk &w, const char *p) {
    const uint32_t count = readCount(p);
    switch (kv::asciiUpper(*p)) {
    case '\0':
        break;
    case 'C':
        element(handle, w, d.chars, count, 1);
        break;
    case 'S':
        w.offset += w.offset & 1; // this one padding byte is left as it was
        element(handle, w, d.shorts, count, 2);
        break;
    case 'L':
        alignedElement(handle, w, d.longs, count, 4);
        break;
    case 'F':
        alignedElement(handle, w, d.floats, count, 4);
        break;
    case 'D':
        alignedElement(handle, w, d.doubles, count, 8);
        break;
    case '{':
        w.align(static_cast<uint32_t>(padWidth(p)));
        break;
    case '[':
        w.skip = true;
        break;
    case ']':
        w.skip = false;
        break;
    case '|':
    case '}':
        break;
    case '(':
        if (!d.reader) {
            w.result = -1;
            break;
        }
        {
            // The reader lays the union out and leaves its memory untouched.
            w.align(static_cast<uint32_t>(padWidth(p)));
            uint64_t size = 0;
            p = unionSize(p, size);
            w.offset += size;
        }
        break;
    case ')':
    case 'P':
        if (!d.reader)
            w.result = -1;
        break;
    default:
        w.result = -1;
        break;
    }
    return p;
}

int32_t walkRecords(uintptr_t handle, const char *descriptor, uint8_t *memory, uint32_t records,
                    const Direction &d) {
    if (descriptor == nullptr || !isSound(descriptor, d.reader))
        return 0;
    const uint32_t recordAlignment = static_cast<uint32_t>(padWidth(descriptor));
    Walk w{memory};
    w.zeroPadding = d.reader;
    for (; records > 0 && w.last > 0; --records) {
        for (const char *p = descriptor; *p != '\0' && w.last > 0; ++p) {
            p = step(handle, d, w, p);
            if (*p == '\0')
                break;
        }
        w.align(recordAlignment);
        ++w.result;
    }
    if (w.last <= 0)
        return w.last;
    // A record whose last bytes never came is not read (or written).
    return w.shortfall ? 0 : w.result;
}

} // namespace

} // namespace kv::io

using namespace kv::io;

extern "C" {

int32_t qelReadStruct(uintptr_t handle, const char *descriptor, void *destination,
                      uint32_t records) {
    return walkRecords(handle, descriptor, static_cast<uint8_t *>(destination), records, kReading);
}

// The source is only read: the walk shares its offset arithmetic with the
// reader, which writes padding, and the writer never does.
int32_t qelWriteStruct(uintptr_t handle, const char *descriptor, const void *source,
                       uint32_t records) {
    return walkRecords(handle, descriptor,
                       const_cast<uint8_t *>(static_cast<const uint8_t *>(source)), records,
                       kWriting);
}

int32_t GetPadWidth(const char *text) {
    return padWidth(text);
}

const char *GetUnionSize(const char *text, uint32_t *size) {
    uint64_t bytes = 0;
    const char *end = text;
    if (text != nullptr && *text != '\0')
        end = unionSize(text, bytes);
    if (size != nullptr)
        *size = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
    return end;
}

} // extern "C"
