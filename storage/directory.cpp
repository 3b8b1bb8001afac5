#include "storage/directory.h"

#include <kuvet/strings.h>

#include <cstdlib>
#include <cstring>

namespace kuvet::storage {

namespace {

struct Frame {
    uint32_t index;
    bool expanded; // in-order: the subtrees are on the stack, the entry comes next
};

class FrameStack {
  public:
    ~FrameStack() { std::free(frames_); }
    bool push(uint32_t index, bool expanded) {
        if (index == kNoEntry)
            return true;
        if (count_ == capacity_) {
            const size_t wanted = capacity_ == 0 ? 64 : capacity_ * 2;
            void *grown = std::realloc(frames_, wanted * sizeof(Frame));
            if (grown == nullptr)
                return false;
            frames_ = static_cast<Frame *>(grown);
            capacity_ = wanted;
        }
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

class EntrySet {
  public:
    explicit EntrySet(size_t count)
        : bits_(static_cast<uint64_t *>(std::calloc(count / 64 + 1, sizeof(uint64_t)))) {}
    ~EntrySet() { std::free(bits_); }
    bool ready() const { return bits_ != nullptr; }
    bool insert(uint32_t index) {
        uint64_t &word = bits_[index / 64];
        const uint64_t bit = uint64_t{1} << (index % 64);
        const bool fresh = (word & bit) == 0;
        word |= bit;
        return fresh;
    }

  private:
    uint64_t *bits_;
};

struct SearchState {
    const char *name;
    int32_t type;
    uint32_t index;
    DIRENTRY *entry;
    bool found;
};

int matchEntry(void *context, uint32_t index, const DIRENTRY &entry) {
    auto *state = static_cast<SearchState *>(context);
    const bool rootAsked = state->type == kTypeRoot && entry.bObjectType == kTypeRoot;
    if (!rootAsked && stricmp(reinterpret_cast<const char *>(entry.abName), state->name) != 0)
        return 0;
    state->found = true;
    state->index = index;
    *state->entry = entry;
    return 1;
}

} // namespace

void decodeDirEntry(const uint8_t *raw, DIRENTRY *entry) {
    std::memset(entry, 0, sizeof *entry);
    entry->wNameLength = le16(raw + 64);
    const size_t units =
        (entry->wNameLength < kNameFieldSize ? entry->wNameLength : kNameFieldSize) / 2;
    for (size_t j = 0; j < units && j < kNameFieldSize - 1; ++j)
        entry->abName[j] = raw[2 * j];
    entry->bObjectType = raw[66];
    entry->bColor = raw[67];
    entry->dwLeftSibling = le32(raw + 68);
    entry->dwRightSibling = le32(raw + 72);
    entry->dwChild = le32(raw + 76);
    std::memcpy(entry->abClassId, raw + 80, sizeof entry->abClassId);
    entry->dwStateBits = le32(raw + 96);
    std::memcpy(&entry->dCreationTime, raw + 100, 8);
    std::memcpy(&entry->dModifiedTime, raw + 108, 8);
    entry->dwStartSector = le32(raw + 116);
    entry->dwStreamSize = le32(raw + 120);
}

bool readDirEntry(const Directory &directory, uint32_t index, DIRENTRY *entry) {
    if (index >= directory.entryCount())
        return false;
    const uint32_t sector = directory.sectors[index / kDirEntriesPerSector];
    const uint64_t offset = sectorOffset(sector) + (index % kDirEntriesPerSector) * kDirEntrySize;
    uint8_t raw[kDirEntryReadSize];
    if (readAt(directory.source, offset, raw, sizeof raw) != sizeof raw)
        return false;
    decodeDirEntry(raw, entry);
    return true;
}

int32_t walkSiblings(const Directory &directory, uint32_t start, WalkOrder order,
                     EntryVisitor visit, void *context) {
    EntrySet visited(directory.entryCount());
    FrameStack stack;
    if (!visited.ready() || !stack.push(start, false))
        return -1;
    int32_t visits = 0;
    DIRENTRY entry;
    while (!stack.empty()) {
        const Frame frame = stack.pop();
        if (frame.expanded) {
            if (readDirEntry(directory, frame.index, &entry)) {
                ++visits;
                if (visit(context, frame.index, entry) != 0)
                    return visits;
            }
            continue;
        }
        if (frame.index >= directory.entryCount() || !visited.insert(frame.index))
            continue;
        if (!readDirEntry(directory, frame.index, &entry) || !nameLengthValid(entry))
            continue;
        if (order == WalkOrder::kPreOrder) {
            ++visits;
            if (visit(context, frame.index, entry) != 0)
                return visits;
            if (!stack.push(entry.dwRightSibling, false) || !stack.push(entry.dwLeftSibling, false))
                return -1;
        } else if (!stack.push(entry.dwRightSibling, false) || !stack.push(frame.index, true) ||
                   !stack.push(entry.dwLeftSibling, false)) {
            return -1;
        }
    }
    return visits;
}

int32_t docSearchDir(const Directory &directory, const char *name, uint32_t *index, DIRENTRY *entry,
                     int32_t type) {
    std::memset(entry, 0, sizeof *entry);
    SearchState state{name != nullptr ? name : "", type, kNoEntry, entry, false};
    walkSiblings(directory, *index, WalkOrder::kPreOrder, matchEntry, &state);
    if (!state.found)
        return kNotFound;
    *index = state.index;
    return kFound;
}

} // namespace kuvet::storage
