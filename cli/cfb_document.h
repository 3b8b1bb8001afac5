// A compound document opened through the loaded filter, and the walk over
// its tree that kuvet cfb ls, cat and unpack share.
#ifndef KUVET_CLI_CFB_DOCUMENT_H
#define KUVET_CLI_CFB_DOCUMENT_H

#include "cli/loader.h"

#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kv::cli {

// The storage and stream calls of the filter that every cfb command makes,
// found by name.
struct CfbApi {
    decltype(&qelOpen) open = nullptr;
    decltype(&qelClose) close = nullptr;
    decltype(&qelRead) read = nullptr;
    // qelOpenStorageV4: documents of 4096-byte sectors open too.
    decltype(&qelOpenStorageV4) openStorage = nullptr;
    decltype(&qelCloseStorage) closeStorage = nullptr;
    decltype(&qelOpenStream) openStream = nullptr;
    decltype(&qelCloseStream) closeStream = nullptr;
    decltype(&qelEnumStorageEntriesW) enumEntries = nullptr;
    decltype(&qelGetEntryInfoW) entryInfo = nullptr;
    decltype(&qelCompareNamesW) compareNames = nullptr;
    decltype(&qelOpenEntry) openEntry = nullptr;
    // qelOpenEntry64: streams read whole, past 2 GiB and 4 GiB.
    decltype(&qelOpenEntry64) openEntry64 = nullptr;
    // Writing (cfb pack).
    decltype(&qelWrite) write = nullptr;
    decltype(&qelCreateStorage) createStorage = nullptr;
    decltype(&qelCreateStream) createStream = nullptr;
    decltype(&qelCreateStorageW) createStorageW = nullptr;
    decltype(&qelCreateStreamW) createStreamW = nullptr;
    decltype(&qelSetEntryMeta) setEntryMeta = nullptr;
    decltype(&qelDecodePropertySet) decodePropertySet = nullptr;
    decltype(&qelCreateStorageV4) createStorageV4 = nullptr; // 4096-byte sectors
    const FilterLibrary *filter = nullptr;                   // for the reasons of refusals
    bool bind(const FilterLibrary &filter);
};

struct CfbEntry {
    std::vector<std::string> path; // names (WTF-8, cli/cfb_names.h) from the root down
    uint32_t entry = 0;            // directory entry number
    bool storage = false;
    uint64_t size = 0;    // version 4: with the high half
    bool damaged = false; // its name could not be read: it goes by "#N"
    QELENTRYMETA meta{};  // class id, state bits, times
    bool msiName = false; // an installer's encoded name, shown decoded (cli/cfb_msi_names.h)
};

// An entry directly inside a storage, as the listing gives it: its name is
// the WTF-8 form of its UTF-16 units ("#N" for a damaged entry).
struct CfbChild {
    std::string name;
    uint32_t entry;
    int32_t type;
    uint64_t size;
    bool damaged;
    QELENTRYMETA meta;
    bool outsideDirectory = false; // a link to no entry the directory holds
    bool msiName = false;
};

// The name a damaged entry goes by.
std::string damagedEntryName(uint32_t entry);

// Storages nest no deeper than this in a listing: every level keeps a
// storage handle (and its buffer) open.
inline constexpr size_t kMaxCfbDepth = 1000;

class CfbDocument {
  public:
    explicit CfbDocument(const CfbApi &api) : api_(api) {}
    ~CfbDocument();
    CfbDocument(const CfbDocument &) = delete;
    CfbDocument &operator=(const CfbDocument &) = delete;

    // Opens the document ("-" is standard input; any input that cannot
    // seek is read through a temporary copy); false with one sentence
    // naming it in error.
    bool open(const std::string &file, std::string &error);
    uintptr_t root() const { return root_; }
    // The root entry's class id, state bits and times.
    QELENTRYMETA rootMeta() const;

    struct Visitor {
        // Every storage and stream, storages before what they hold; parent
        // is the open storage the entry is in. Returning false stops the walk.
        std::function<bool(const CfbEntry &, uintptr_t parent)> entry;
        // Called after a storage's entry once its contents follow, and when
        // they are done.
        std::function<bool(const CfbEntry &)> enter;
        std::function<void(const CfbEntry &)> leave;
    };
    // Walks the whole tree (each storage once, children sorted by name),
    // past damaged entries, which come by the name "#N" when they are a
    // storage or a stream; false when the walk stopped, a storage could
    // not be opened or an entry was damaged, with problems() saying so when
    // it was the document's fault.
    bool walk(const Visitor &visitor);
    const std::vector<std::string> &problems() const { return problems_; }

    // The storages and streams directly inside a storage, sorted by name;
    // throws std::bad_alloc when memory runs out.
    std::vector<CfbChild> children(uintptr_t storage) const;

    // Copies a stream to out in large pieces; returns the bytes copied, or
    // -1 when out failed (errno set).  Fewer bytes than the stream's size
    // mean it is damaged: damage() then says why.
    int64_t copyStream(uintptr_t stream, FILE *out) const;
    int64_t copyStream(uintptr_t stream, int fd) const;

    const CfbApi &api() const { return api_; }

    // The sentence for a stream whose read stopped after `copied` of its
    // `size` bytes, with the library's reason for it.
    // (Ask before the stream is closed, which clears the reason.)
    std::string damage(const std::string &path, int64_t copied, uint64_t size) const;

  private:
    bool openSpooled(const std::string &file, std::string &error);
    bool openRoot(const std::string &shown, std::string &error);

    const CfbApi &api_;
    FILE *spool_ = nullptr; // the temporary copy of a document that cannot seek
    std::string file_;
    uintptr_t container_ = 0;
    uintptr_t root_ = 0;
    std::vector<std::string> problems_;
    bool installer_ = false; // an installer database: its encoded names are decoded
};

} // namespace kv::cli

#endif
