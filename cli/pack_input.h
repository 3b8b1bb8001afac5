// How kuvet cfb pack reads again what it scanned: every folder and file is
// opened relative to its parent's descriptor without following a link, and
// must be the very file the scan found (device and inode), so a file
// swapped for a link between the scan and the copy is refused by name,
// never packed from where the link leads.  Files are read with read() in
// bounded pieces, never mapped: a file that shrinks while it is read is a
// short read, not a SIGBUS, and one whose size or modification time is no
// longer the scan's is refused ("X changed while it was read").
#ifndef KUVET_CLI_PACK_INPUT_H
#define KUVET_CLI_PACK_INPUT_H

#include "cli/cfb_pack_scan.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kv::cli {

// The folder `item` (below the folder open as parent, at `path`), as the
// scan found it; -1 with the sentence in *error otherwise.
int openScannedFolder(int parent, const PackItem &item, const std::string &path,
                      std::string *error);

// Feeds the file `item` to put() piece by piece through `buffer`; false
// with the sentence in *error when the file is not the one scanned, cannot
// be read or changed, or when put() refuses a piece (then *error is left
// to the caller).
bool copyScannedFile(int parent, const PackItem &item, const std::string &path,
                     std::vector<char> &buffer,
                     const std::function<bool(const char *, size_t)> &put, std::string *error);

} // namespace kv::cli

#endif
