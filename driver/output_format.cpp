#include "driver/output_format.h"

#include <kuvet/driver.h>
#include <string.h>

namespace vordel {
namespace {

bool startsWith(const char *text, const char *prefix, const char **rest) {
    size_t n = strlen(prefix);
    if (strncmp(text, prefix, n) != 0)
        return false;
    *rest = text + n;
    return true;
}

// A decimal number from min to max, written without sign or leading zero.
bool parseNumber(const char *text, size_t length, int min, int max, int *value) {
    if (length == 0 || length > 4 || (length > 1 && text[0] == '0'))
        return false;
    int n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + (text[i] - '0');
    }
    if (n < min || n > max)
        return false;
    *value = n;
    return true;
}

// "level=N" (zlib's 0-9), "reduce=0|1", "threads=N" (1-1024).
bool parsePngOption(const char *option, size_t length, OutputFormat &format) {
    const char *equals = static_cast<const char *>(memchr(option, '=', length));
    if (equals == nullptr)
        return false;
    const size_t keyLength = size_t(equals - option);
    const char *value = equals + 1;
    const size_t valueLength = length - keyLength - 1;
    auto is = [&](const char *key) {
        return keyLength == strlen(key) && strncmp(option, key, keyLength) == 0;
    };
    PngOptions &png = format.png;
    if (is("level"))
        return parseNumber(value, valueLength, 0, 9, &png.level);
    if (is("threads"))
        return parseNumber(value, valueLength, 1, 1024, &png.threads);
    if (is("reduce")) {
        int on = 1;
        if (!parseNumber(value, valueLength, 0, 1, &on))
            return false;
        png.reduce = on == 1;
        return true;
    }
    return false;
}

// Options are a comma-separated list after the colon.
bool parsePngOptions(const char *options, OutputFormat &format) {
    for (;;) {
        const char *comma = strchr(options, ',');
        size_t length = comma ? size_t(comma - options) : strlen(options);
        if (!parsePngOption(options, length, format))
            return false;
        if (!comma)
            return true;
        options = comma + 1;
    }
}

} // namespace

int16_t parseOutputFormat(const char *text, OutputFormat &format) {
    format = OutputFormat{};
    if (text == nullptr || *text == '\0')
        return 0;
    const char *rest = nullptr;
    if (startsWith(text, "png", &rest)) {
        format.kind = FormatKind::Png;
        if (*rest == '\0')
            return 0;
        if (*rest == ':' && parsePngOptions(rest + 1, format))
            return 0;
        return DRV_ERR_FORMAT;
    }
    static const struct {
        const char *name;
        FormatKind kind;
    } plain[] = {{"ppm", FormatKind::Ppm},
                 {"pam", FormatKind::Pam},
                 {"trace", FormatKind::Trace},
                 {KUVET_MEMORY_OUTPUT, FormatKind::Memory}};
    for (const auto &entry : plain) {
        if (strcmp(text, entry.name) == 0) {
            format.kind = entry.kind;
            return 0;
        }
    }
    return DRV_ERR_FORMAT;
}

} // namespace vordel
