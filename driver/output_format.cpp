/*
 * Converts an output format text to an OutputFormat and back, and picks a format by file name, all
 * by walking kOutputFormats. parseOutputFormatText finds the entry for the name and hands what
 * follows the colon to parseOptions, which cuts it at commas and gives each piece to parseOption.
 * Values go straight into the caller's format as they are read, through the member pointer in the
 * option's entry, so a fault part way through has to be undone at the top. formatText walks the
 * same option tables in the other direction.
 */
#include "driver/output_format.h"

#include <kuvet/driver.h>
#include <stdio.h>
#include <string.h>

namespace vordel {
namespace {

bool sameCaseBlind(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        x = x >= 'A' && x <= 'Z' ? char(x - 'A' + 'a') : x;
        y = y >= 'A' && y <= 'Z' ? char(y - 'A' + 'a') : y;
        if (x != y)
            return false;
    }
    return true;
}

// A whole number of decimal digits only (no sign, no spaces) from lowest to
// highest; the digit count is capped before any overflow can happen.
bool parseValue(const char *text, size_t length, const FormatOption &option, int &value) {
    // Nine digits reach at most 999999999, which fits a 32-bit long. Leading zeros count too, so a
    // ten-digit "0000000001" is refused.
    if (length == 0 || length > 9)
        return false;
    long n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + (text[i] - '0');
    }
    if (n < option.lowest || n > option.highest)
        return false;
    value = int(n);
    return true;
}

// One "NAME=N" of the comma-separated list after the colon.
FormatFault parseOption(const FormatEntry &entry, const char *text, size_t length,
                        OutputFormat &format, FormatParse &parse) {
    // Set before any check, so whichever fault follows points at this piece. After success they
    // still describe the last option read.
    parse.at = text;
    parse.length = length;
    const char *equals = static_cast<const char *>(memchr(text, '=', length));
    // Without '=' the whole piece is the name: "level" alone finds its option and is a BadValue,
    // while an unlisted name is an UnknownOption.
    const size_t nameLength = equals ? size_t(equals - text) : length;
    for (size_t i = 0; i < entry.optionCount; ++i) {
        const FormatOption &option = entry.options[i];
        // The name is not terminated where it ends, and strncmp alone would let "lev" match
        // "level", so the lengths must agree first.
        if (strlen(option.name) != nameLength || strncmp(option.name, text, nameLength) != 0)
            continue;
        parse.option = &option;
        // For "level=9" the name takes 5 of 7 characters, leaving 1 for the value. "level=" leaves
        // 0, which parseValue refuses.
        if (!equals ||
            !parseValue(equals + 1, length - nameLength - 1, option, format.*option.value))
            return FormatFault::BadValue;
        return FormatFault::None;
    }
    return FormatFault::UnknownOption;
}

FormatFault parseOptions(const FormatEntry &entry, const char *options, OutputFormat &format,
                         FormatParse &parse) {
    // Even a bare colon, as in "ppm:", is refused here.
    if (entry.optionCount == 0) {
        parse.at = options;
        parse.length = strlen(options);
        return FormatFault::NoOptions;
    }
    // An empty piece, from "png:" or a trailing comma, matches no name and ends as UnknownOption.
    // An option given twice keeps its later value.
    for (;;) {
        const char *comma = strchr(options, ',');
        const size_t length = comma ? size_t(comma - options) : strlen(options);
        const FormatFault fault = parseOption(entry, options, length, format, parse);
        if (fault != FormatFault::None || !comma)
            return fault;
        options = comma + 1;
    }
}

} // namespace

FormatParse parseOutputFormatText(const char *text, OutputFormat &format) {
    format = OutputFormat{};
    FormatParse parse;
    if (text == nullptr || *text == '\0') {
        // The first entry has to stay the one whose kind is OutputFormat's default, since format
        // is not touched again here.
        parse.entry = &kOutputFormats[0];
        return parse;
    }
    const char *colon = strchr(text, ':');
    const size_t nameLength = colon ? size_t(colon - text) : strlen(text);
    for (const FormatEntry &entry : kOutputFormats) {
        if (strlen(entry.name) != nameLength || strncmp(entry.name, text, nameLength) != 0)
            continue;
        parse.entry = &entry;
        format.kind = entry.kind;
        if (colon)
            parse.fault = parseOptions(entry, colon + 1, format, parse);
        // In "png:level=9,reduce=5" the level is already stored when reduce is refused; this drops
        // it.
        if (parse.fault != FormatFault::None)
            format = OutputFormat{};
        return parse;
    }
    parse.fault = FormatFault::UnknownFormat;
    parse.at = text;
    parse.length = nameLength;
    return parse;
}

int16_t parseOutputFormat(const char *text, OutputFormat &format) {
    return parseOutputFormatText(text, format).fault == FormatFault::None ? 0 : DRV_ERR_FORMAT;
}

const FormatEntry *formatForExtension(const char *name, size_t length) {
    for (const FormatEntry &entry : kOutputFormats) {
        if (entry.extension == nullptr)
            continue;
        const size_t n = strlen(entry.extension);
        // The length must exceed the extension's so that the dot's index exists: "a.png" has 5
        // characters, the extension 3, and the dot is at index 1.
        if (length > n && name[length - n - 1] == '.' &&
            sameCaseBlind(name + length - n, entry.extension, n))
            return &entry;
    }
    return nullptr;
}

// Options that differ from the defaults, in the list's order.
size_t formatText(const OutputFormat &format, char *text, size_t size) {
    const OutputFormat defaults;
    const FormatEntry *entry = nullptr;
    for (const FormatEntry &e : kOutputFormats)
        if (e.kind == format.kind)
            entry = &e;
    if (entry == nullptr || size == 0)
        return 0;
    size_t used = size_t(snprintf(text, size, "%s", entry->name));
    char separator = ':';
    for (size_t i = 0; i < entry->optionCount && used < size; ++i) {
        const FormatOption &option = entry->options[i];
        // Skipping defaults also keeps out level -1 and threads 0, which lie outside their
        // options' ranges and would not parse back.
        if (format.*option.value == defaults.*option.value)
            continue;
        used += size_t(snprintf(text + used, size - used, "%c%s=%d", separator, option.name,
                                format.*option.value));
        separator = ',';
    }
    // snprintf returns the length it wanted, so used reaching size means the text was cut. The
    // loop stops on the same test, which keeps size - used from wrapping.
    return used < size ? used : 0;
}

} // namespace vordel
