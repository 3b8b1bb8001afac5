// PLACEHOLDER, to be replaced by the real import driver: until the XWD
// import lands, every import fails with a status that is never success.
#include <kuvet/filter.h>

extern "C" {

int32_t kuvet(FILTERCONTEXT *) {
    return KUVET_STATUS_FAILED;
}

} // extern "C"
