// The names kuvet cfb props gives well-known properties and types.
#ifndef KUVET_CLI_CFB_PROPS_NAMES_H
#define KUVET_CLI_CFB_PROPS_NAMES_H

#include <cstdint>
#include <string>

namespace kv::cli {

// The name of property id in the section of format id fmtid (16 bytes as
// stored): olefile's names for the summary and document summary sets; ""
// for others.
std::string wellKnownProperty(const uint8_t *fmtid, uint32_t id);

// "VT_LPSTR", "VT_VECTOR|VT_VARIANT", "0x1234" ...
std::string typeName(uint32_t type);

} // namespace kv::cli

#endif
