// Reading the 100-byte XWD header, for the import and the file information
// alike, with the reason when it cannot be read.
#include "filter/header.h"

#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/status.h>
#include <kuvet/stream.h>

#include <cerrno>
#include <cstring>

namespace kv::xwd {

namespace {

constexpr int32_t kHeaderBytes = sizeof(XWDHEADER);

// The 25 big-endian words of the header record ("25l"), in field order.
void decodeHeader(const uint8_t *bytes, XWDHEADER *header) {
    uint32_t words[kHeaderBytes / 4];
    for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i)
        words[i] = uint32_t{bytes[4 * i]} << 24 | uint32_t{bytes[4 * i + 1]} << 16 |
                   uint32_t{bytes[4 * i + 2]} << 8 | uint32_t{bytes[4 * i + 3]};
    std::memcpy(header, words, sizeof words);
}

} // namespace

// Read as one block, so that a short header is worded from the bytes the
// read delivered: the input sees only its open, reads and close, and a
// host's procedure that cannot seek, or counts its calls, is not asked
// for the file's length.
bool readHeader(uintptr_t stream, XWDHEADER *header) {
    qelSetDataFormat(stream, QEL_BIG_ENDIAN, QEL_REAL_IEEE);
    uint8_t bytes[kHeaderBytes];
    errno = 0;
    const int32_t got = qelRead(stream, bytes, kHeaderBytes);
    if (got == kHeaderBytes) {
        decodeHeader(bytes, header);
        return true;
    }
    const int error = errno;
    if (got < 0 || error != 0) {
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, error,
                      "the XWD header cannot be read: %s", std::strerror(error));
        return false;
    }
    if (got == 0)
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, 0,
                      "the file is empty");
    else
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, 0,
                      "the file's %d bytes are too few for the 100-byte XWD header",
                      static_cast<int>(got));
    return false;
}

} // namespace kv::xwd
