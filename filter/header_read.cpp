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

bool readHeader(uintptr_t stream, XWDHEADER *header) {
    // Set before the read, since the words are converted from big-endian as they are read.
    qelSetDataFormat(stream, QEL_BIG_ENDIAN, QEL_REAL_IEEE);
    // Successful calls need not reset errno, so an old value would otherwise pass for a failure of
    // this read.
    errno = 0;
    if (qelReadStruct(stream, kHeaderRecord, header, 1) == 1)
        return true;
    // Saved at once, before later calls can change it.
    const int error = errno;
    if (error != 0) {
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, error,
                      "the XWD header cannot be read: %s", std::strerror(error));
        return false;
    }
    // Without a system error the data simply ran out, and the length picks the sentence: 0 is an
    // empty file, 60 names the 60 bytes, and a negative value means no length is known.
    const int32_t length = FileLengthQelio(stream);
    if (length == 0)
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, 0,
                      "the file is empty");
    else if (length > 0)
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, 0,
                      "the file's %d bytes are too few for the 100-byte XWD header",
                      static_cast<int>(length));
    else
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, 0,
                      "the input ends before the 100-byte XWD header");
    return false;
}

} // namespace kv::xwd
