// FILETIMEs (100-nanosecond intervals since 1601-01-01 UTC), the times of
// compound documents and their property sets, as text.
#ifndef KUVET_CLI_FILETIME_H
#define KUVET_CLI_FILETIME_H

#include <cstdint>
#include <string>

namespace kv::cli {

// "2008-08-03T22:09:27Z" (to the second); "" when the time cannot be shown.
std::string filetimeUtc(uint64_t filetime);

} // namespace kv::cli

#endif
