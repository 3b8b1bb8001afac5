// Progress measured on the input stream: its length once, then the share
// read so far after every band.
#include <kuvet/device.h>
#include <kuvet/stream.h>

#include <algorithm>

extern "C" {

// The stream is left where it was.
int32_t FileLengthQelio(uintptr_t stream) {
    const int32_t position = qelSeek(stream, 0, QEL_SEEK_CUR);
    if (position == -1)
        return -1;
    const int32_t size = qelSeek(stream, 0, QEL_SEEK_END);
    qelSeek(stream, position, QEL_SEEK_SET);
    return size;
}

void Get_File_Size_Qelio(uintptr_t stream, FILTERCONTEXT *ctx) {
    ctx->nFileSize = FileLengthQelio(stream);
}

// The product is formed in 64 bits, so streams of any length give 0..100;
// a position that cannot be read counts as 0, one past the end as 100.
void Get_Percent_Qelio(uintptr_t stream, FILTERCONTEXT *ctx) {
    const int32_t position = qelSeek(stream, 0, QEL_SEEK_CUR);
    if (ctx->nFileSize <= 0) {
        ctx->nPercent = 0;
        return;
    }
    const int64_t percent = int64_t{position} * 100 / ctx->nFileSize;
    ctx->nPercent = static_cast<int32_t>(std::clamp<int64_t>(percent, 0, 100));
}

} // extern "C"
