// Stand-ins for the compound-document reader, seeker and closer until the
// storage layer provides them: every call fails cleanly.
#include <kuvet/storage.h>

extern "C" {

int32_t docRead(uintptr_t, void *, uint32_t) {
    return -1;
}
int32_t docSeek(uintptr_t, int32_t, int32_t) {
    return -1;
}
int32_t docClose(uintptr_t) {
    return -1;
}

} // extern "C"
