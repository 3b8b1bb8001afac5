// Writing the document of kuvet cfb pack: every folder of the scanned tree a
// storage, every file a stream, created so each storage's sibling tree comes
// out balanced.  FILE is replaced only when the whole document was written.
#ifndef KUVET_CLI_CFB_PACK_WRITE_H
#define KUVET_CLI_CFB_PACK_WRITE_H

#include "cli/cfb_document.h"
#include "cli/cfb_manifest.h"
#include "cli/cfb_pack_scan.h"

#include <string>

namespace kv::cli {

// Writes root (scanned from `folder`) as the document `target` with sectors
// of sectorSize bytes (512 or 4096); the exit status, after printing why it
// failed.  With a manifest, each entry it names gets its class id, state
// bits and times, and each storage's entries are created in the manifest's
// order.
int writePackedDocument(const CfbApi &api, const std::string &folder, const std::string &target,
                        const PackItem &root, bool force, uint32_t sectorSize,
                        const Manifest *manifest = nullptr);

} // namespace kv::cli

#endif
