// A compound document opened for update (qelEditOpen): its tables and its
// tree of entries held in memory, changed by the edit calls and written
// back by a shadow commit.
//
// Two FATs are kept: `committed`, the table of the version the file's
// header describes, and `fat`, the table being built.  A sector may be
// handed out only when it is free in both, so nothing the committed
// version still uses is overwritten before the header that stops using it
// is on the disk.  Stream data is written as soon as it is put (into such
// sectors, or into mini sectors free in both MiniFATs); the commit adds the
// directory, the MiniFAT, the FAT and the DIFAT in the same way, syncs,
// writes the one header sector, syncs, and only then zeroes the sectors
// the new version freed.
#ifndef KUVET_STORAGE_EDIT_DOCUMENT_H
#define KUVET_STORAGE_EDIT_DOCUMENT_H

#include "storage/edit_array.h"
#include "storage/records.h"

#include <kuvet/storage.h>

#include <cstdint>
#include <cstring>
#include <sys/types.h>

namespace kv::storage {

// What freed sectors are overwritten with.
inline constexpr uint8_t kZeroSector[kLargestSectorSize] = {};

// The writes of an edited document, replaceable so that tests can fail any
// one of them (context is the hook's own).
struct EditIo {
    ssize_t (*write)(void *context, int fd, const void *bytes, size_t count, off_t offset);
    int (*sync)(void *context, int fd);
    void *context;
};
EditIo systemEditIo();

// An entry's name: at most 31 UTF-16 units, held in place.
struct EditName {
    uint16_t units[kMaxNameChars]{};
    uint32_t length = 0;
    size_t size() const { return length; }
    const uint16_t *data() const { return units; }
    uint16_t operator[](size_t i) const { return units[i]; }
    const uint16_t *begin() const { return units; }
    const uint16_t *end() const { return units + length; }
    bool operator==(const EditName &other) const {
        return length == other.length && memcmp(units, other.units, 2 * length) == 0;
    }
};

struct EditEntry {
    EditName name;
    uint8_t type = kTypeUnused;
    QELENTRYMETA meta{};
    uint32_t parent = kNoEntry;
    EditArray<uint32_t> children; // storages: entry numbers of this model
    bool alive = true;
    uint32_t start = kEndOfChain; // first sector, or first mini sector when small
    uint64_t size = 0;
};

struct EditDocument {
    int fd = -1;
    EditIo io{};
    bool failed = false;        // a commit stopped part way: only closing is left
    bool headerWritten = false; // by the failed commit: the new version may be on the disk
    SectorGeometry geometry{};
    uint16_t sectorShift = kSectorShift;
    uint8_t header[kHeaderSize]{}; // the committed header's first 512 bytes
    uint64_t fileLength = 0;

    EditArray<uint32_t> committed, fat;         // FAT of the file, FAT being built
    EditArray<uint32_t> committedMini, miniFat; // the same for the MiniFAT
    EditArray<uint32_t> miniStream;             // the mini stream's sectors
    EditArray<uint32_t> oldTables;              // directory and MiniFAT sectors in use
    EditArray<uint32_t> fatSectors;             // the committed FAT's sectors, in order
    EditArray<uint32_t> difatSectors;           // the committed DIFAT's sectors
    // Sectors and mini sectors handed out since the last commit.  Those the
    // committed version used and the new one frees are found by comparing
    // the tables, so freeing never needs memory.
    EditArray<uint32_t> toZero, miniToZero;
    uint32_t lowestFree = 0;
    uint32_t lowestFreeMini = 0;
    EditArray<EditEntry> entries; // entry 0 is the root
};

// Loads the document of fd (opened for reading and writing, locked); false
// with the thread's reason set when it is not one this editor can change.
bool loadEditDocument(EditDocument &doc);

// The entry a '/'-separated UTF-8 path names ("" the root), or kNoEntry.
uint32_t findPath(const EditDocument &doc, const char *path);
// Splits path into its parent storage and its last name; false with the
// reason set when a name is malformed or the parent is not a storage.
bool splitPath(const EditDocument &doc, const char *path, uint32_t *parent, EditName *name);
// The child of storage parent holding name: exactly its units first, then
// one that is the same name in the published order.
uint32_t findChild(const EditDocument &doc, uint32_t parent, const EditName &name);

// Sector allocation over both FATs (see above); kFreeSect when a version-3
// document would pass 2 GB or memory ran out (the reason set, nothing changed).
uint32_t allocateSector(EditDocument &doc);
void freeSectorChain(EditDocument &doc, uint32_t start);
uint32_t allocateMiniSector(EditDocument &doc); // kFreeSect: no room or memory (reason set)
void freeMiniChain(EditDocument &doc, uint32_t start);
uint64_t miniSectorOffset(const EditDocument &doc, uint32_t mini);

bool writeAt(EditDocument &doc, const void *bytes, size_t count, uint64_t offset);
bool readAt(const EditDocument &doc, void *bytes, size_t count, uint64_t offset);

// Stream contents: a source hands out up to `count` bytes (0 at the end,
// -1 on failure).
using EditSource = int64_t (*)(void *context, void *bytes, uint32_t count);
// Writes size bytes from source as the data of entry (its old data freed
// first); false with the reason set.
bool writeStreamData(EditDocument &doc, uint32_t entry, uint64_t size, EditSource source,
                     void *context);
// Hands the bytes of stream entry to sink, in pieces; false when a read fails.
bool readStreamData(const EditDocument &doc, uint32_t entry, uint64_t limit,
                    bool (*sink)(void *context, const void *bytes, size_t count), void *context);
// Reads a stream's bytes front to back, one chain step at a time.
struct EditCursor {
    const EditDocument *doc;
    uint32_t entry;
    uint64_t position = 0;
    uint32_t sector = kEndOfChain;
    uint64_t steps = 0;
    int64_t read(void *bytes, uint32_t count); // bytes read, 0 at the end, -1 damaged
};
int64_t cursorSource(void *context, void *bytes, uint32_t count); // context: EditCursor
void releaseStreamData(EditDocument &doc, EditEntry &entry);

// The commit (edit_commit.cpp); false with the reason set.
bool commitEditDocument(EditDocument &doc);
// After a failed put or a discard: forgets what was written since the last
// commit by reloading the committed version.  When that fails the document
// is marked failed: only closing is left.
bool reloadEditDocument(EditDocument &doc);

// An empty document of the given sector shift on fd (for compacting);
// false when memory ran out.
bool initEmptyEditDocument(EditDocument &doc, uint16_t sectorShift);

} // namespace kv::storage

#endif
