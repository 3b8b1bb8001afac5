// The stream names of installer databases (.msi, .msm, .msp, .mst).
//
// Windows Installer stores its stream names packed into the units U+3800 to
// U+4840: a unit from U+3800 below U+4800 holds two characters of the
// alphabet 0-9 A-Z a-z . _ (the first in its low six bits), a unit from
// U+4800 below U+4840 one of them, and U+4840 marks the stream of a table
// (shown as '!'); every other unit stands for itself.  Elsewhere those
// units are CJK characters, so names are decoded only in documents whose
// root class id is one of the installer's.
#ifndef KUVET_CLI_CFB_MSI_NAMES_H
#define KUVET_CLI_CFB_MSI_NAMES_H

#include <cstdint>
#include <string>

namespace kv::cli {

// True for the root class id of an installer database, a patch or a
// transform (16 bytes as stored).
bool isInstallerDatabase(const uint8_t *classId);

// The decoded name (WTF-8) of an encoded one, when it holds an encoded unit
// and encoding the result gives exactly its units back; false otherwise
// (the name then stays as it is).
bool decodeMsiName(const std::u16string &units, std::string *name);

// The units the installer stores for a decoded name (WTF-8).
std::u16string encodeMsiName(const std::string &name);

} // namespace kv::cli

#endif
