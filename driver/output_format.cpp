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

// "level=N" with N a single digit 0-9: zlib's whole range and nothing else.
bool parsePngOption(const char *option, size_t length, OutputFormat &format) {
    const char *key = "level=";
    size_t keyLength = strlen(key);
    if (length != keyLength + 1 || strncmp(option, key, keyLength) != 0)
        return false;
    char digit = option[keyLength];
    if (digit < '0' || digit > '9')
        return false;
    format.pngLevel = digit - '0';
    return true;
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
