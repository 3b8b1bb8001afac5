// PLACEHOLDER, to be replaced by the real file information code: until the
// XWD header reader lands, every call fails and stores nothing.
#include <kuvet/filter.h>

extern "C" {

int32_t GetFileInfo(const char *, FILEINFO *, intptr_t, QELIOPROC) {
    return KUVET_STATUS_FAILED;
}

int32_t iGetFileInfo(uintptr_t, FILEINFO *, intptr_t) {
    return KUVET_STATUS_FAILED;
}

int32_t InfoPut(FILEINFO *, int32_t, const void *) {
    return KUVET_STATUS_FAILED;
}

} // extern "C"
