// The export table a host receives from fltLoadPointers: eight records,
// looked up by exact name.  Four entry points exist only here, under names
// without their x prefix.
#include <kuvet/filter.h>

namespace {

template <typename Function> void *address(Function *function) {
    return reinterpret_cast<void *>(function);
}

const EXPORTENTRY kExports[KUVET_EXPORT_COUNT] = {
    {"ImportFile", KUVET_ORD_IMPORT_FILE, address(ImportFile)},
    {"CreateSetup", KUVET_ORD_CREATE_SETUP, address(xCreateSetup)},
    {"DestroySetup", KUVET_ORD_DESTROY_SETUP, address(xDestroySetup)},
    {"EditSetup", KUVET_ORD_EDIT_SETUP, address(xEditSetup)},
    {"EscapeSetup", KUVET_ORD_ESCAPE_SETUP, address(xEscapeSetup)},
    {"QELGetFilterVersion", KUVET_ORD_GET_FILTER_VERSION, address(xQELGetFilterVersion)},
    {"GetFileInfo", KUVET_ORD_GET_FILE_INFO, address(GetFileInfo)},
    {"szDLLName", KUVET_ORD_DLL_NAME, import_szDLLName},
};

} // namespace

extern "C" {

void fltLoadPointers(LIBRECORD *record) {
    if (record == nullptr)
        return;
    record->nExports = KUVET_EXPORT_COUNT;
    record->pExports = kExports;
}

uint32_t xQELGetFilterVersion(void) {
    return KUVET_FILTER_VERSION;
}

} // extern "C"
