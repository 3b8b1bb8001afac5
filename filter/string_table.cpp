// The filter's string table and LoadString.
#include <kuvet/filter.h>

#include <cstring>

extern "C" {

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
