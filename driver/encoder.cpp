#include "driver/encoder.h"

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
    vsnprintf(sentence_, sizeof sentence_, format, args);
    va_end(args);
    return code;
}

Encoder *newEncoder(const OutputFormat &format, OutputFile &out, HostPoll host) {
    switch (format.kind) {
    case FormatKind::Png:
        return new (std::nothrow) PngEncoder(out, PngOptions::of(format));
    case FormatKind::Ppm:
        return new (std::nothrow) PnmEncoder(out, false);
    case FormatKind::Pam:
        return new (std::nothrow) PnmEncoder(out, true);
    case FormatKind::Webp:
        return new (std::nothrow) WebpEncoder(out, format.webpEffort, host);
    case FormatKind::Trace:
    case FormatKind::Memory:
        break;
    }
    return nullptr;
}

} // namespace vordel
