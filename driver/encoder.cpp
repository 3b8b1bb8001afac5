/*
 * Chooses the concrete encoder for an output format and supplies what encoders share: a band split
 * into writeRow() calls unless overridden, and a formatted sentence kept beside an error code.
 */
#include "driver/encoder.h"

#include "driver/memory_encoder.h"
#include "driver/png_encoder.h"
#include "driver/pnm_encoder.h"
#include "driver/webp_encoder.h"

#include <new>
#include <stdarg.h>
#include <stdio.h>

namespace vordel {

int16_t Encoder::refuse(int16_t code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // Longer text is cut to 255 characters plus the terminator, and a later refusal replaces the
    // sentence.
    vsnprintf(sentence_, sizeof sentence_, format, args);
    va_end(args);
    return code;
}

int16_t Encoder::writeBand(const uint8_t *rows, int count, size_t stride) {
    for (int r = 0; r < count; ++r) {
        const int16_t status = writeRow(rows + size_t(r) * stride);
        // Rows after a failed one are not attempted, and its code goes back unchanged.
        if (status != 0)
            return status;
    }
    return 0;
}

Encoder *newEncoder(const OutputFormat &format, const EncoderTarget &target) {
    switch (format.kind) {
    case FormatKind::Png:
        return new (std::nothrow) PngEncoder(target.out, PngOptions::of(format), target.host);
    case FormatKind::Ppm:
        return new (std::nothrow) PnmEncoder(target.out, false);
    case FormatKind::Pam:
        return new (std::nothrow) PnmEncoder(target.out, true);
    case FormatKind::Webp:
        return new (std::nothrow) WebpEncoder(target.out, format.webpEffort, target.host);
    case FormatKind::Memory:
        return new (std::nothrow) MemoryEncoder(target.memory);
    // Gives null just as a failed allocation does, so a caller must handle the trace before
    // calling.
    case FormatKind::Trace:
        break;
    }
    return nullptr;
}

} // namespace vordel
