/*
 * Maps an output format to a heap-allocated row encoder writing to the given file; the caller must
 * delete it.
 */
#include "driver/encoder.h"

#include "driver/png_encoder.h"
#include "driver/pnm_encoder.h"

#include <new>

namespace vordel {

Encoder *newEncoder(const OutputFormat &format, OutputFile &out) {
    switch (format.kind) {
    case FormatKind::Png:
        return new (std::nothrow) PngEncoder(out, PngOptions::of(format));
    case FormatKind::Ppm:
        return new (std::nothrow) PnmEncoder(out, false);
    case FormatKind::Pam:
        return new (std::nothrow) PnmEncoder(out, true);
    // Device handles both kinds before asking for an encoder; null here would be reported as
    // exhausted memory.
    case FormatKind::Trace:
    case FormatKind::Memory:
        break;
    }
    return nullptr;
}

} // namespace vordel
