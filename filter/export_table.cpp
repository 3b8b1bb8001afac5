// What the library exports for its hosts: the export table a host receives
// from fltLoadPointers, the data beside it, and the string table with
// LoadString.  Only a loader ever writes the data (the path it loaded into
// import_szDLLName); the filter itself only reads it.
#include <kuvet/filter.h>

#include <cstring>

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

// The data exported beside the table.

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

// The string table.

const STRINGENTRY gStringTable[KUVET_STRING_COUNT] = {
    {0, "~Defaults"},       {1, "~Mode"},
    {2, "~Header"},         {3, "~Default Mode"},
    {4, "Driver"},          {5, "ColorTableSource"},
    {6, "DefaultFileSpec"}, {7, "Font"},
    {8, "Color"},           {9, "FILE"},
    {10, "PROFILE"},        {KUVET_TITLE_STRING, "XWD Import"},
    {-1, "Not Defined"}, // also the text of every id not in the table
};

// Copies the text and its terminator, but never more than size bytes: a cut
// copy carries no terminator.  A negative size copies nothing.  The result
// is the text's full length, or 0 when the id is unknown.
int16_t LoadString(uintptr_t, int32_t id, char *buffer, int32_t size) {
    const int16_t wanted = static_cast<int16_t>(static_cast<uint32_t>(id) & 0xFFFFu);
    const STRINGENTRY *found = nullptr;
    for (const STRINGENTRY &entry : gStringTable) {
        if (entry.id == wanted) {
            found = &entry;
            break;
        }
    }
    const STRINGENTRY &entry = found != nullptr ? *found : gStringTable[KUVET_STRING_COUNT - 1];
    const size_t length = std::strlen(entry.text);
    if (size > 0) {
        const size_t room = static_cast<size_t>(size);
        std::memcpy(buffer, entry.text, length + 1 < room ? length + 1 : room);
    }
    return found != nullptr ? static_cast<int16_t>(length) : 0;
}

} // extern "C"
