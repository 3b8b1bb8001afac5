/*
 * Turns an entry number or a name into a decoded directory entry. The walk, the search and single
 * reads all get their bytes from dirEntryBytes, which takes them from the sector cache where it
 * can and otherwise reads the one entry from the source. A search by name asks the name index
 * first and falls back to a pre-order walk of the sibling tree, with matchEntry as the visitor
 * that stops it. The cache belongs to the caller, fills as sectors are asked for and stays filled
 * until releaseDirectoryCache.
 */
#include "storage/directory.h"

#include "port/last_reason.h"
#include "storage/grow_array.h"
#include "storage/visited_set.h"

#include <kuvet/strings.h>

#include <cstdlib>
#include <cstring>

namespace kv::storage {

namespace {

struct Frame {
    uint32_t index;
    bool expanded; // in-order: the subtrees are on the stack, the entry comes next
};

// Pending entries of a walk, last in, first out. Pushing kNoEntry succeeds and stores nothing, so
// callers can push links without testing them; pop checks nothing and needs a stack that is not
// empty.
class FrameStack {
  public:
    ~FrameStack() { std::free(frames_); }
    bool push(uint32_t index, bool expanded) {
        if (index == kNoEntry)
            return true;
        if (count_ == capacity_ && !growArray(&frames_, &capacity_, 64))
            return false;
        frames_[count_++] = Frame{index, expanded};
        return true;
    }
    bool empty() const { return count_ == 0; }
    Frame pop() { return frames_[--count_]; }

  private:
    Frame *frames_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

struct SearchState {
    const char *name;
    int32_t type;
    uint32_t index;
    DIRENTRY *entry;
    bool found;
};

// Returns 1 to stop the walk at the first match, 0 to go on. When the root is wanted, an entry of
// the root type matches whatever its name; all others are compared by name without regard to case.
int matchEntry(void *context, uint32_t index, const uint8_t *raw) {
    auto *state = static_cast<SearchState *>(context);
    if (state->type != kTypeRoot || raw[66] != kTypeRoot) {
        char name[kNameFieldSize / 2 + 1];
        narrowName(raw, name);
        if (stricmp(name, state->name) != 0)
            return 0;
    }
    state->found = true;
    state->index = index;
    decodeDirEntry(raw, state->entry);
    return 1;
}

// Reads one directory sector into the cache; false when the file does not
// deliver it whole (its entries are then read one by one).
const uint8_t *cachedSector(const Directory &d, size_t index) {
    DirectoryCache *cache = d.cache;
    const uint32_t size = d.geometry.sectorSize;
    // With 512-byte sectors this is 16384 sectors, with 4096-byte ones 2048.
    const size_t most = kCachedDirBytes / size;
    if (cache == nullptr || index >= most)
        return nullptr;
    // The pointer table is sized once, at the first request. The caller must pass an index below
    // sectorCount, since only the limit is checked here.
    if (cache->sectors == nullptr) {
        cache->count = d.sectorCount < most ? d.sectorCount : most;
        cache->sectors = static_cast<uint8_t **>(std::calloc(cache->count, sizeof(uint8_t *)));
        if (cache->sectors == nullptr) {
            kv::noteNoMemory(cache->count * sizeof(uint8_t *));
            return nullptr;
        }
    }
    if (cache->sectors[index] == nullptr) {
        auto *bytes = static_cast<uint8_t *>(std::malloc(size));
        if (bytes == nullptr)
            kv::noteNoMemory(size);
        // A failed read leaves the slot null, so the next request for this sector tries again.
        if (bytes == nullptr ||
            readAt(d.source, d.geometry.offset(d.sectors[index]), bytes, size) != size) {
            std::free(bytes);
            return nullptr;
        }
        cache->sectors[index] = bytes;
    }
    return cache->sectors[index];
}

} // namespace

void releaseDirectoryCache(DirectoryCache *cache) {
    if (cache->sectors != nullptr)
        for (size_t i = 0; i < cache->count; ++i)
            std::free(cache->sectors[i]);
    std::free(cache->sectors);
    // Cleared so that a second release does nothing and a later read can start the cache afresh.
    cache->sectors = nullptr;
    cache->count = 0;
}

const uint8_t *dirEntryBytes(const Directory &directory, uint32_t index,
                             uint8_t (&scratch)[kDirEntrySize]) {
    if (index >= directory.entryCount())
        return nullptr;
    // With four entries to a sector, entry 10 lies in the chain's sector 2, at byte 256.
    const uint32_t perSector = directory.geometry.dirEntriesPerSector();
    const size_t sectorIndex = index / perSector;
    const size_t inSector = (index % perSector) * kDirEntrySize;
    if (const uint8_t *sector = cachedSector(directory, sectorIndex))
        return sector + inSector;
    const uint64_t offset = directory.geometry.offset(directory.sectors[sectorIndex]) + inSector;
    const size_t wanted = directory.geometry.dirEntryReadSize();
    if (readAt(directory.source, offset, scratch, wanted) != wanted)
        return nullptr;
    return scratch;
}

bool readDirEntry(const Directory &directory, uint32_t index, DIRENTRY *entry) {
    uint8_t scratch[kDirEntrySize];
    const uint8_t *raw = dirEntryBytes(directory, index, scratch);
    if (raw == nullptr)
        return false;
    decodeDirEntry(raw, entry);
    return true;
}

int32_t walkSiblings(const Directory &directory, uint32_t start, WalkOrder order,
                     EntryVisitor visit, void *context, WalkReach reach) {
    VisitedSet visited(directory.entryCount());
    FrameStack stack;
    if (!visited.ready() || !stack.push(start, false))
        return -1;
    int32_t visits = 0;
    uint8_t scratch[kDirEntrySize];
    while (!stack.empty()) {
        const Frame frame = stack.pop();
        if (frame.expanded) {
            // The bytes are fetched again because walking the left subtree may have overwritten
            // scratch. For the same reason a visitor must copy what it wants to keep.
            if (const uint8_t *raw = dirEntryBytes(directory, frame.index, scratch)) {
                ++visits;
                if (visit(context, frame.index, raw) != 0)
                    return visits;
            }
            continue;
        }
        // Numbers outside the directory bypass the visited set, so a broken link is reported each
        // time one is met.
        const bool inside = frame.index < directory.entryCount();
        if (inside && !visited.insert(frame.index))
            continue;
        const uint8_t *raw = inside ? dirEntryBytes(directory, frame.index, scratch) : nullptr;
        if (raw == nullptr) {
            if (reach == WalkReach::kEverythingAndBrokenLinks && frame.index != kNoEntry) {
                ++visits;
                if (visit(context, frame.index, nullptr) != 0)
                    return visits;
            }
            continue;
        }
        if (reach == WalkReach::kNamed && !entrySound(directory.geometry, raw))
            continue;
        // Both links are taken before anything else can reuse scratch.
        const uint32_t left = le32(raw + 68), right = le32(raw + 72);
        if (order == WalkOrder::kPreOrder) {
            ++visits;
            if (visit(context, frame.index, raw) != 0)
                return visits;
            // Right goes on first so that left, with all below it, comes off before it.
            if (!stack.push(right, false) || !stack.push(left, false))
                return -1;
        } else if (!stack.push(right, false) || !stack.push(frame.index, true) ||
                   !stack.push(left, false)) {
            return -1;
        }
    }
    return visits;
}

int32_t docSearchDir(const Directory &directory, const char *name, uint32_t *index, DIRENTRY *entry,
                     int32_t type) {
    std::memset(entry, 0, sizeof *entry);
    if (name == nullptr)
        name = "";
    // The index is asked only about names, while a root search can also match by object type, so
    // that one always walks. A not-found answer from the index is final; only kUnindexed leads to
    // the walk.
    if (type != kTypeRoot) {
        uint32_t found = kNoEntry;
        switch (findIndexed(directory.names, directory, *index, name, &found)) {
        case IndexedResult::kFound:
            if (!readDirEntry(directory, found, entry))
                return kNotFound;
            *index = found;
            return kFound;
        case IndexedResult::kNotFound:
            return kNotFound;
        case IndexedResult::kUnindexed:
            break;
        }
    }
    SearchState state{name, type, kNoEntry, entry, false};
    walkSiblings(directory, *index, WalkOrder::kPreOrder, matchEntry, &state);
    // The walk's visit count is the same whether the last entry matched or not, so the flag
    // decides.
    if (!state.found)
        return kNotFound;
    *index = state.index;
    return kFound;
}

} // namespace kv::storage
