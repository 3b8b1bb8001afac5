// How many FAT and DIFAT sectors the commit writes after the directory and
// the MiniFAT, and what the header then says about them.
#ifndef KUVET_STORAGE_FAT_LAYOUT_H
#define KUVET_STORAGE_FAT_LAYOUT_H

#include "storage/records.h"

#include <cstdint>

namespace kv::storage {

struct FatLayout {
    uint32_t fatSectors;      // T: FAT sectors written, listed and counted in the header
    uint32_t difatSectors;    // D: DIFAT sectors written right after them
    uint32_t fatArraySectors; // FAT sectors the in-memory table covers once marked
};

// The layout for a FAT that covers `coveredSectors` sectors when the FAT's
// own sectors are about to start at sector `firstFatSector`.
//
// T starts from coveredSectors + coveredSectors / (entries per table sector)
// + 1 plus one sector and
// a share for the DIFAT once one is needed, the sizing that stored files of
// this writer have; it is raised only where the marks of the FAT's and the
// DIFAT's own sectors would not fit in T sectors (full tables from 8191
// sectors on).  The header counts and lists all T FAT sectors and D is the
// smallest DIFAT that holds them: 7-Zip refuses a count below the sectors
// listed, and other readers size the DIFAT from the count.
// Sectors of 512 bytes unless geometry says otherwise.
FatLayout planFatLayout(uint32_t coveredSectors, uint32_t firstFatSector,
                        SectorGeometry geometry = geometryOf(kSectorShift));

} // namespace kv::storage

#endif
