// Data the library exports for its hosts.  Only a loader ever writes here
// (the path it loaded into import_szDLLName); the filter itself only reads.
#include <kuvet/filter.h>

extern "C" {

uintptr_t hInst = 0;
uintptr_t hAppAnchorBlock = 0;
uintptr_t hDLLModule = 0;
void *lpCommon = nullptr;
char import_szDLLName[KUVET_PATH_BUFFER] = "";
const char *const szQE_Filter = "kuvet";
const int16_t QE_FilterVersion = 1;
const int32_t FileType = 1;
const int32_t nTitle = KUVET_TITLE_STRING;
const uint8_t SmpConstData = 0;

} // extern "C"
