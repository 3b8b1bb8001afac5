/*
 * Opens a compound document through the filter's bound calls, lists and walks its storages, and
 * copies streams out. open has to succeed before the tree is read: it gets a container from a path
 * or from a spooled copy, and openRoot then gets the root storage from which walk starts. A
 * forgetMemoryFailure before a library call and a memory check after it keep a lack of memory,
 * which throws, apart from damage in the file. walk gathers its complaints in problems_, while the
 * opening steps hand back one sentence in error.
 */
#include "cli/cfb_document.h"

#include "cli/cfb_msi_names.h"
#include "cli/cfb_names.h"
#include "cli/file_checks.h"
#include "cli/messages.h"
#include "cli/signals.h"
#include "cli/stream_input.h"
#include "cli/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <unistd.h>

namespace kv::cli {

namespace {

constexpr int32_t kCopyPiece = 1 << 16;

// The library's reason for a refused open, said of the file.
std::string whyNotOpened(const std::string &file, const LibraryReason &reason) {
    const std::string notDocument = "not a compound document";
    switch (reason.code) {
    case KUVET_REASON_STORAGE_NOT_DOCUMENT:
        // A reason that already starts with the phrase is not given it twice: "not a compound
        // document (empty)" becomes "FILE is not a compound document (empty)", while "empty"
        // becomes "FILE is not a compound document: empty".
        if (reason.text.compare(0, notDocument.size(), notDocument) == 0)
            return file + " is " + reason.text;
        return file + " is " + notDocument + ": " + reason.text;
    case KUVET_REASON_STORAGE_UNSUPPORTED:
        return file + " is a compound document kuvet does not read: " + reason.text;
    case KUVET_REASON_STORAGE_DAMAGED:
        return file + " is a damaged compound document: " + reason.text;
    default:
        return file + " cannot be opened as a compound document" +
               (reason.text.empty() ? "" : ": " + reason.text);
    }
}

} // namespace

// The chain stops at the first call the library lacks, so after false the later pointers may still
// be null and the table must not be used.
bool CfbApi::bind(const FilterLibrary &library) {
    filter = &library;
    return library.getLastReason != nullptr && library.bind(open, "qelOpen") &&
           library.bind(close, "qelClose") && library.bind(read, "qelRead") &&
           library.bind(openStorage, "qelOpenStorageV4") &&
           library.bind(closeStorage, "qelCloseStorage") &&
           library.bind(openStream, "qelOpenStream") &&
           library.bind(closeStream, "qelCloseStream") &&
           library.bind(enumEntries, "qelEnumStorageEntriesW") &&
           library.bind(entryInfo, "qelGetEntryInfoW") &&
           library.bind(compareNames, "qelCompareNamesW") &&
           library.bind(createStorageW, "qelCreateStorageW") &&
           library.bind(createStreamW, "qelCreateStreamW") &&
           library.bind(setEntryMeta, "qelSetEntryMeta") &&
           library.bind(openEntry, "qelOpenEntry") && library.bind(openEntry64, "qelOpenEntry64") &&
           library.bind(write, "qelWrite") && library.bind(createStorage, "qelCreateStorage") &&
           library.bind(createStream, "qelCreateStream") &&
           library.bind(createStorageV4, "qelCreateStorageV4") &&
           library.bind(decodePropertySet, "qelDecodePropertySet");
}

// The order matters: the root storage was opened from the container, and the container may still
// read from spool_, so each goes before what it rests on. Handles still 0 or null are skipped,
// which lets a half-opened document be destroyed.
CfbDocument::~CfbDocument() {
    if (root_ != 0)
        api_.closeStorage(root_);
    if (container_ != 0)
        api_.close(container_);
    if (spool_ != nullptr)
        std::fclose(spool_);
}

// A document that cannot seek (standard input, a pipe, a FIFO) is read into
// an unnamed temporary file first, which the library then reads as given.
bool CfbDocument::openSpooled(const std::string &file, std::string &error) {
    const int in = openStreamInput(file, error);
    if (in < 0) {
        throwIfCancelled(); // a stop woke an open blocked on a FIFO
        return false;
    }
    int spooled = -1;
    try {
        spooled = spoolInput(in, shownInput(file), error);
    } catch (...) {
        // The input descriptor is closed on both ways out, since nothing else owns it.
        close(in);
        throw;
    }
    close(in);
    if (spooled < 0)
        return false;
    // On success the FILE owns the descriptor and the destructor's fclose closes both; on failure
    // the descriptor is still ours to close.
    spool_ = fdopen(spooled, "rb");
    if (spool_ == nullptr) {
        close(spooled);
        throw std::bad_alloc();
    }
    QELOPENSTRUCT descriptor{};
    descriptor.file = spool_;
    forgetMemoryFailure();
    container_ = api_.open(nullptr, &descriptor, QEL_MODE_AS_GIVEN);
    if (container_ == 0)
        throwIfMemoryFailed();
    return container_ != 0;
}

bool CfbDocument::open(const std::string &file, std::string &error) {
    file_ = shownInput(file);
    // "-" is no path to look up, so it gets an empty PathStat and skips checkInput.
    const PathStat input = file == "-" ? PathStat() : PathStat(file);
    if (file != "-" && !checkInput(file, input, error))
        return false;
    if (isStreamInput(file, input)) {
        if (!openSpooled(file, error))
            return false;
        return openRoot(shownInput(file), error);
    }
    forgetMemoryFailure();
    container_ = api_.open(file.c_str(), nullptr, QEL_MODE_READ);
    if (container_ == 0) {
        throwIfMemoryFailed();
        throwIfCancelled(); // a stop woke an open blocked on a FIFO
        error = cannotRead(file);
        return false;
    }
    return openRoot(file, error);
}

bool CfbDocument::openRoot(const std::string &shown, std::string &error) {
    root_ = api_.openStorage(container_, "Root Entry");
    if (root_ == 0) {
        throwIfMemoryFailed();
        error = whyNotOpened(shown, lastReason(*api_.filter));
        return false;
    }
    // Set before any listing, because children reads installer_ to decide whether names are
    // decoded; rootMeta in turn needs root_ to be open.
    installer_ = isInstallerDatabase(rootMeta().classId);
    return true;
}

namespace {

// The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. With
// sizeHigh 1 and size 5 the result is 4294967301.
uint64_t entrySize(const QELENTRYINFOW &e) {
    return uint64_t{e.sizeHigh} << 32 | e.size;
}

} // namespace

// Entry 0 is the root itself. When the call fails the caller gets a zeroed QELENTRYMETA and no
// error.
QELENTRYMETA CfbDocument::rootMeta() const {
    QELENTRYINFOW info{};
    if (api_.entryInfo(root_, 0, &info) != 0)
        return QELENTRYMETA{};
    return info.meta;
}

std::string damagedEntryName(uint32_t entry) {
    std::string name = "#"; // appended: GCC 12's -Wrestrict misreads "#" + text
    name += std::to_string(entry);
    return name;
}

std::vector<CfbChild> CfbDocument::children(uintptr_t storage) const {
    struct Gathered {
        std::vector<CfbChild> children;
        // Carries a failed allocation out of the callback, so that it can be thrown again once the
        // library has returned.
        bool outOfMemory = false;
        bool installer;
    } gathered{{}, false, installer_};
    forgetMemoryFailure();
    const int32_t visited = api_.enumEntries(
        storage,
        [](void *context, const QELENTRYINFOW *e) {
            auto *g = static_cast<Gathered *>(context);
            try { // nothing may unwind through the library
                const bool kind = e->type == QEL_STGTY_STORAGE || e->type == QEL_STGTY_STREAM;
                // A damaged entry is kept whatever its type, so that walk can report it; an
                // undamaged one that is neither storage nor stream is dropped.
                if (e->damaged)
                    g->children.push_back(CfbChild{damagedEntryName(e->entry), e->entry, e->type,
                                                   e->size, true, e->meta,
                                                   e->outsideDirectory != 0});
                else if (kind)
                    g->children.push_back(CfbChild{unitsToName(e->name, e->nameLength), e->entry,
                                                   e->type, entrySize(*e), false, e->meta});
                // back() is the child just added: this condition holds only when the second branch
                // above ran.
                if (kind && !e->damaged && g->installer)
                    g->children.back().msiName = decodeMsiName(
                        std::u16string(reinterpret_cast<const char16_t *>(e->name), e->nameLength),
                        &g->children.back().name);
            } catch (const std::bad_alloc &) {
                g->outOfMemory = true;
                return int32_t{1};
            }
            return int32_t{0};
        },
        &gathered);
    // A negative result without a memory failure is not an error here: the children gathered so
    // far are returned.
    if (gathered.outOfMemory || (visited < 0 && memoryFailed()))
        throw std::bad_alloc();
    std::vector<CfbChild> out = std::move(gathered.children);
    // Bytes are compared unsigned because char may be signed: the UTF-8 lead byte 0xC3 would then
    // count as -61 and sort before "a" (97) instead of after it. Equal names keep the order in
    // which the library listed them.
    std::stable_sort(out.begin(), out.end(), [](const CfbChild &a, const CfbChild &b) {
        return std::lexicographical_compare(
            a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
            [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
    });
    return out;
}

bool CfbDocument::walk(const Visitor &visitor) {
    // An explicit stack of open storages: nesting comes from the file, so
    // its depth must not reach the machine's stack.
    struct Frame {
        uintptr_t storage;
        CfbEntry entry;
        std::vector<CfbChild> children;
        // Index of the child to visit next; when it equals children.size() the storage is
        // finished.
        size_t next = 0;
    };
    std::vector<Frame> stack;
    // Memory running out anywhere below throws: the storages still open are
    // closed on the way out.
    struct CloseOnUnwind {
        const CfbApi &api;
        std::vector<Frame> &stack;
        ~CloseOnUnwind() {
            // Stops before index 0, the root, which the destructor closes. With three frames it
            // closes 2 and then 1, innermost first.
            for (size_t i = stack.size(); i-- > 1;)
                api.closeStorage(stack[i].storage);
            stack.clear();
        }
    } guard{api_, stack};
    stack.push_back(Frame{root_, CfbEntry{}, children(root_)});
    std::set<uint32_t> storagesSeen; // a child link back up must not nest forever
    bool ok = true;
    while (!stack.empty()) {
        // This reference ends with the push_back at the bottom of the loop, which may move the
        // frames, so top must not be used after it.
        Frame &top = stack.back();
        if (top.next == top.children.size()) {
            // The root has no leave call and stays open. For other storages leave runs first,
            // while the handle is still valid.
            if (stack.size() > 1) {
                if (visitor.leave)
                    visitor.leave(top.entry);
                api_.closeStorage(top.storage);
            }
            stack.pop_back();
            continue;
        }
        throwIfCancelled();
        const CfbChild c = top.children[top.next++];
        CfbEntry e;
        e.path = top.entry.path;
        e.path.push_back(c.name);
        e.entry = c.entry;
        e.storage = c.type == QEL_STGTY_STORAGE;
        e.size = c.size;
        e.damaged = c.damaged;
        e.meta = c.meta;
        e.msiName = c.msiName;
        if (c.damaged) {
            problems_.push_back(file_ + ": the directory entry " + joinPath(e.path) +
                                (c.outsideDirectory
                                     ? " is damaged (a link names it, but the directory holds "
                                       "no such entry)"
                                     : " is damaged (its name length or type cannot be right)"));
            ok = false;
            // A damaged storage or stream goes on to the visitor under its "#N" name, and a
            // damaged storage is still tried below; other types end with the report.
            if (c.type != QEL_STGTY_STORAGE && c.type != QEL_STGTY_STREAM)
                continue;
        }
        // Only storages are tracked, so a stream linked twice is visited twice. The number goes in
        // before the visitor runs, so a later link to the same storage is skipped even if its
        // opening fails.
        if (e.storage && !storagesSeen.insert(c.entry).second)
            continue; // listed already: the directory links it twice
        if (visitor.entry && !visitor.entry(e, top.storage)) {
            ok = false;
            break;
        }
        if (!e.storage)
            continue;
        // The stack holds the root and the open storages above this one, so its size is this
        // storage's depth. One at depth 1000 is opened; one at 1001 has been shown to the visitor
        // but its contents are skipped.
        if (stack.size() > kMaxCfbDepth) {
            problems_.push_back(file_ + " nests storages more than " +
                                std::to_string(kMaxCfbDepth) + " deep; " + joinPath(e.path) +
                                " is not read");
            ok = false;
            continue;
        }
        forgetMemoryFailure();
        const uintptr_t sub = api_.openEntry(top.storage, c.entry, QEL_STGTY_STORAGE);
        if (sub == 0) {
            throwIfMemoryFailed();
            const LibraryReason reason = lastReason(*api_.filter);
            problems_.push_back(file_ + ": the storage " + joinPath(e.path) + " cannot be opened" +
                                (reason.text.empty() ? "" : ": " + reason.text));
            ok = false;
            continue;
        }
        // A refusal skips this storage's contents and moves on to its siblings, though walk will
        // return false. No frame was pushed, so leave is not called for it and sub is closed here.
        if (visitor.enter && !visitor.enter(e)) {
            api_.closeStorage(sub);
            ok = false;
            continue;
        }
        // Until push_back succeeds the guard does not know sub, so a throw from children or from
        // the push has to close it here.
        try {
            stack.push_back(Frame{sub, e, children(sub)});
        } catch (...) {
            api_.closeStorage(sub);
            throw;
        }
    }
    return ok; // a walk stopped early: the guard closes what is open
}

std::string CfbDocument::damage(const std::string &path, int64_t copied, uint64_t size) const {
    const LibraryReason reason = lastReason(*api_.filter);
    return file_ + ": the stream " + path + " is damaged" +
           (reason.text.empty() ? "" : ": " + reason.text) + " (only " + std::to_string(copied) +
           " of its " + std::to_string(size) + " bytes can be read)";
}

int64_t CfbDocument::copyStream(uintptr_t stream, FILE *out) const {
    std::vector<uint8_t> piece(kCopyPiece);
    int64_t total = 0;
    forgetMemoryFailure();
    // Both 0 and a negative result end the loop, so the caller tells damage by comparing the total
    // with the stream's size. A piece counts only after it was written in full.
    for (int32_t got; (got = api_.read(stream, piece.data(), kCopyPiece)) > 0; total += got) {
        throwIfCancelled();
        if (std::fwrite(piece.data(), 1, static_cast<size_t>(got), out) !=
            static_cast<size_t>(got)) {
            throwIfCancelled(); // the write was woken
            return -1;
        }
        // Cleared again before the next read, so that the check after the loop speaks of the last
        // read alone and not of something the write left behind.
        forgetMemoryFailure();
    }
    throwIfMemoryFailed(); // a read cut short by memory, not by damage
    return total;
}

int64_t CfbDocument::copyStream(uintptr_t stream, int fd) const {
    std::vector<uint8_t> piece(kCopyPiece);
    int64_t total = 0;
    forgetMemoryFailure();
    for (int32_t got; (got = api_.read(stream, piece.data(), kCopyPiece)) > 0; total += got) {
        // Unlike the FILE version, this loop has no cancellation check of its own; kThrow hands
        // that to writeAll.
        if (!writeAll(fd, piece.data(), static_cast<size_t>(got), OnStop::kThrow))
            return -1;
        forgetMemoryFailure();
    }
    throwIfMemoryFailed();
    return total;
}

} // namespace kv::cli
