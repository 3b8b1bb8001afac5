/*
 * Collects the words of one trace line in a small buffer and passes them to the trace file or,
 * without one, to the early log. The slot's name goes in first, the typed methods append their
 * words through one common copy routine, and ending the line adds the newline and empties the
 * buffer. A line longer than the buffer reaches its target in several pieces. With neither target
 * nothing is stored.
 */
#include "driver/trace_line.h"

#include <stdio.h>
#include <string.h>

namespace vordel {

void EarlyLog::append(const char *data, size_t size) {
    // With 4000 bytes used, 96 still fit and 97 are refused. After one refusal all later pieces
    // are dropped too, even those that would fit, so the log is an unbroken beginning of the calls
    // with no gaps.
    if (overflowed || size > sizeof text - used) {
        overflowed = true;
        return;
    }
    memcpy(text + used, data, size);
    used += size;
}

// The early log is ignored when there is a file, so a line goes to one place only.
TraceLine::TraceLine(OutputFile *file, EarlyLog *early, const char *slot)
    : file_(file), early_(file ? nullptr : early) {
    if (active())
        put(slot, strlen(slot));
}

void TraceLine::put(const char *data, size_t size) {
    if (!active())
        return;
    while (size > 0) {
        // Emptying a full buffer first leaves room for at least one byte, so each pass advances.
        // With 250 bytes used, a piece of 10 is split into 6 and 4.
        if (used_ == sizeof buffer_)
            flush();
        size_t n = sizeof buffer_ - used_;
        n = n < size ? n : size;
        memcpy(buffer_ + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
    }
}

void TraceLine::flush() {
    if (file_ != nullptr)
        file_->write(buffer_, used_);
    else if (early_ != nullptr)
        early_->append(buffer_, used_);
    used_ = 0;
}

void TraceLine::key(const char *name) {
    putChar(' ');
    put(name, strlen(name));
    putChar('=');
}

// Quoted, with '"', '\' and every byte outside printable ASCII escaped, so
// a line never breaks and any text reads back unambiguously.
void TraceLine::text(const char *name, const char *value) {
    if (!active())
        return;
    key(name);
    if (value == nullptr) {
        put("null", 4);
        return;
    }
    putChar('"');
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            putChar('\\');
            putChar(char(*p));
        } else if (*p < 0x20 || *p >= 0x7f) {
            // Four characters and the terminator: a newline becomes \x0a. The terminator is not
            // put into the line.
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", *p);
            put(escaped, 4);
        } else {
            putChar(char(*p));
        }
    }
    putChar('"');
}

void TraceLine::integer(const char *name, long value) {
    if (!active())
        return;
    key(name);
    number(value);
}

void TraceLine::hex(const char *name, uint32_t value) {
    if (!active())
        return;
    key(name);
    char digits[12];
    int n = snprintf(digits, sizeof digits, "%08x", unsigned(value));
    put(digits, size_t(n));
}

void TraceLine::number(long value) {
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%ld", value);
    put(digits, size_t(n));
}

// %.17g reads back as the very same double.
void TraceLine::number(double value) {
    char digits[40];
    int n = snprintf(digits, sizeof digits, "%.17g", value);
    put(digits, size_t(n));
}

// "key=" and the values, as `value` reads each one, joined by commas; "null"
// for no array.
template <typename T, typename Value>
void TraceLine::list(const char *name, const T *values, int count, Value value) {
    if (!active())
        return;
    key(name);
    if (values == nullptr) {
        put("null", 4);
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            putChar(',');
        // The type that value returns picks the overload: long prints as a whole number, double
        // with 17 significant digits.
        number(value(values[i]));
    }
}

void TraceLine::reals(const char *name, const double *values, int count) {
    list(name, values, count, [](double v) { return v; });
}

void TraceLine::cells(const char *name, const COORDCELL *values, int count) {
    list(name, values, count, [](const COORDCELL &c) { return long{c.i}; });
}

void TraceLine::vdcCells(const char *name, const COORDCELL *values, int count, int vdcType) {
    if (vdcType == 0)
        cells(name, values, count);
    else
        list(name, values, count, [](const COORDCELL &c) { return c.d; });
}

void TraceLine::counts(const char *name, const CELL *values, int count) {
    list(name, values, count, [](const CELL &c) { return long{c.v}; });
}

void TraceLine::raw(const char *words) {
    if (!active())
        return;
    putChar(' ');
    put(words, strlen(words));
}

void TraceLine::end() {
    // The destructor calls this again after an explicit end; without the flag a second newline
    // would follow.
    if (ended_ || !active())
        return;
    ended_ = true;
    putChar('\n');
    flush();
}

} // namespace vordel
