// qelOpenStorageW and qelOpenStreamW: entries found by their UTF-16 names,
// by the rule that says which names are the same name.
#include "port/last_reason.h"
#include "storage/name_order.h"
#include "storage/reasons.h"

#include <kuvet/storage.h>

namespace {

// The best match so far: found is QEL_FREESECT until an entry matches, and exact says whether that
// entry has the very units sought.
struct Search {
    const uint16_t *name;
    uint32_t length;
    int32_t type;
    uint32_t found;
    bool exact;
};

// Keeps the first entry of the same name and lets only an exact one replace it. Searching "a"
// among "A" and then "a", the first call stores "A" and returns 0, the second replaces it and
// returns 1.
int32_t consider(void *context, const QELENTRYINFOW *info) {
    auto *s = static_cast<Search *>(context);
    if (info->damaged || info->type != s->type ||
        kv::storage::compareNames(info->name, info->nameLength, s->name, s->length) != 0)
        return 0;
    bool exact = true;
    // compareNames returned 0, so both names have this length and neither is read past its end.
    for (uint32_t i = 0; i < s->length; ++i)
        exact = exact && info->name[i] == s->name[i];
    if (s->found == QEL_FREESECT || (exact && !s->exact)) {
        s->found = info->entry;
        s->exact = exact;
    }
    return exact ? 1 : 0; // the same units: nothing can match better
}

uintptr_t openNamed(uintptr_t storage, const uint16_t *name, uint32_t length, int32_t type) {
    kv::ReasonScope scope;
    Search search{name, length, type, QEL_FREESECT, false};
    if (name == nullptr || length == 0 || length > QEL_MAX_NAME_UNITS) {
        kv::storage::failBecause(kv::storage::StorageReason::kNameLengthIsNoName, length);
        return 0;
    }
    if (qelEnumStorageEntriesW(storage, consider, &search) < 0)
        return 0;
    if (search.found == QEL_FREESECT) {
        kv::storage::failBecause(kv::storage::StorageReason::kNoEntryOfThatName,
                                 type == QEL_STGTY_STORAGE ? "storage" : "stream");
        return 0;
    }
    // Opens by entry number, since a second lookup by name could settle on another entry that
    // differs only in case.
    return scope.handle(qelOpenEntry(storage, search.found, type));
}

} // namespace

extern "C" uintptr_t qelOpenStorageW(uintptr_t storage, const uint16_t *name, uint32_t length) {
    return openNamed(storage, name, length, QEL_STGTY_STORAGE);
}

extern "C" uintptr_t qelOpenStreamW(uintptr_t storage, const uint16_t *name, uint32_t length) {
    return openNamed(storage, name, length, QEL_STGTY_STREAM);
}
