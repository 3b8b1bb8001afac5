// Taking a loaded filter's entries, as every host does: by name from the
// export table its fltLoadPointers fills, or by symbol for the extensions.
// Header-only, since the hosts (the desktop loaders and kuvet) load
// libkuvet.so at run time and do not link it; where each looks for the
// library stays its own.
#ifndef KUVET_HOSTS_COMMON_EXPORT_TABLE_H
#define KUVET_HOSTS_COMMON_EXPORT_TABLE_H

#include <kuvet/types.h>

#include <cstring>

namespace kv::host {

// The address of the table's entry of that name; null when it has none.
inline void *exportedAddress(const LIBRECORD &record, const char *name) {
    for (int i = 0; i < record.nExports; ++i)
        if (std::strcmp(record.pExports[i].name, name) == 0)
            return record.pExports[i].address;
    return nullptr;
}

// Points `entry` at `address` (a function's or a datum's: C++ converts no
// object pointer to a function pointer, so the bits are copied); false when
// the address is null.
template <typename Pointer> bool bindAddress(Pointer &entry, void *address) {
    static_assert(sizeof entry == sizeof address, "an entry is one address");
    std::memcpy(&entry, &address, sizeof entry);
    return entry != nullptr;
}

} // namespace kv::host

#endif
