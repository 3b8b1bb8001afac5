// The exported calls that edit a document in place (qelEdit*).
#include "port/last_reason.h"
#include "storage/edit_document.h"
#include "storage/reasons.h"

#include <kuvet/storage.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kv::storage;
using kv::ReasonScope;

// The handle is the address of the EditDocument itself. A document whose failed flag is set is
// turned away here, so qelEditDiscard and qelEditClose, which must still reach such a document,
// cast the handle themselves.
EditDocument *editOf(uintptr_t handle) {
    auto *doc = reinterpret_cast<EditDocument *>(handle);
    if (doc == nullptr || doc->failed) {
        failBecause(doc == nullptr ? StorageReason::kNotOpenedForUpdate
                                   : StorageReason::kOnlyClosingLeft);
        return nullptr;
    }
    return doc;
}

// Gives -1 so that an exported call can set the reason and return in one statement; refuse does
// the same.
int32_t notFound(const char *path) {
    failBecause(StorageReason::kNoSuchEntry, path);
    return -1;
}

int32_t refuse(const char *path, const char *why) {
    failBecause(StorageReason::kRefused, path, why);
    return -1;
}

// The open editor and its entry at `path`, for a call whose other arguments
// are all present (`argumentsGiven`); `doc` null when any is missing, with
// the reason set for a handle that cannot edit and a path not found.
struct Target {
    EditDocument *doc = nullptr;
    uint32_t entry = kNoEntry;
};
// The handle is checked before the other arguments, so an unusable handle gets its reason even
// when an argument is missing too. A missing argument alone sets no reason here.
Target targetOf(uintptr_t edit, const char *path, bool argumentsGiven = true) {
    EditDocument *doc = editOf(edit);
    if (doc == nullptr || path == nullptr || !argumentsGiven)
        return {};
    const uint32_t e = findPath(*doc, path);
    if (e == kNoEntry) {
        notFound(path);
        return {};
    }
    return {doc, e};
}

// A new entry of `type` named name in storage parent; kNoEntry when
// memory ran out (nothing added).
uint32_t addEntry(EditDocument &doc, uint32_t parent, const EditName &name, uint8_t type) {
    // The new entry's number is the array's length before it grows. Removed entries keep their
    // slots, marked not alive, so the numbers held in parent and children fields stay valid.
    auto n = static_cast<uint32_t>(doc.entries.size());
    // Both allocations happen before anything is linked: room for the entry first, then its number
    // in the parent's list. If the second fails, the entry array has gained only capacity, and no
    // list names a missing entry.
    if (!doc.entries.makeRoom(1) || !doc.entries[parent].children.push_back(n))
        return kNoEntry;
    EditEntry e;
    e.name = name;
    e.type = type;
    e.parent = parent;
    doc.entries.push_back(std::move(e)); // reserved
    return n;
}

// Takes e out of its parent's list and leaves the entry itself alone. The entry must be in that
// list, because erase with the end index would drop the last sibling; the root has no parent, so
// callers refuse it first.
void unlink(EditDocument &doc, uint32_t e) {
    auto &siblings = doc.entries[doc.entries[e].parent].children;
    siblings.erase(
        static_cast<size_t>(std::find(siblings.begin(), siblings.end(), e) - siblings.begin()));
}

// Works depth first and marks slots dead instead of erasing them. Each recursive call clears only
// the child's own list, so the loop over this one stays valid. The parent's list is not touched,
// which is why qelEditRemove also calls unlink.
void removeTree(EditDocument &doc, uint32_t e) {
    for (uint32_t c : doc.entries[e].children)
        removeTree(doc, c);
    doc.entries[e].children.clear();
    releaseStreamData(doc, doc.entries[e]);
    doc.entries[e].alive = false;
}

struct ByteSpan {
    const uint8_t *bytes;
    uint64_t left;
};

// Hands out the span piece by piece and advances it. With 10 bytes left and requests of 4, it
// gives 4, 4, 2 and then 0. The result fits 32 bits because it never exceeds count.
int64_t spanSource(void *context, void *bytes, uint32_t count) {
    auto *span = static_cast<ByteSpan *>(context);
    auto n = static_cast<uint32_t>(std::min<uint64_t>(count, span->left));
    memcpy(bytes, span->bytes, n);
    span->bytes += n, span->left -= n;
    return n;
}

// Replaces the data of an existing stream or creates the stream first. The flag created is
// remembered because only a new entry is taken back when the write fails; an existing one stays in
// its storage.
int32_t putStream(EditDocument &doc, const char *path, uint64_t size, QELEDITSOURCE source,
                  void *context) {
    uint32_t parent;
    EditName name;
    if (!splitPath(doc, path, &parent, &name))
        return -1;
    uint32_t e = findChild(doc, parent, name);
    if (e != kNoEntry && doc.entries[e].type != kTypeStream)
        return refuse(path, "a storage, not a stream");
    bool created = e == kNoEntry;
    if (created && (e = addEntry(doc, parent, name, kTypeStream)) == kNoEntry)
        return -1;
    if (!writeStreamData(doc, e, size, source, context)) {
        if (created) {
            unlink(doc, e);
            doc.entries[e].alive = false;
        }
        return -1;
    }
    return 0;
}

// Asks for an exclusive lock without waiting and retries only when a signal interrupts the call.
// On false, errno still holds flock's error, which qelEditOpen uses to tell a lock held elsewhere
// from other failures.
bool lock(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

extern "C" uintptr_t qelEditOpen(const char *path) {
    ReasonScope scope;
    // O_NONBLOCK keeps the open from waiting on special files, which can only be recognised by
    // fstat once a descriptor exists.
    int fd = path != nullptr ? open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK) : -1;
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd); // a FIFO or a device is no document to change in place
        failBecause(StorageReason::kNotARegularFile, path);
        return 0;
    }
    if (fd < 0) {
        failBecauseErrno(StorageReason::kCannotOpenForUpdate, errno,
                         path != nullptr ? path : "(null)", strerror(errno));
        return 0;
    }
    if (!lock(fd)) {
        // Saved before close, which may change errno.
        int error = errno;
        close(fd);
        failBecauseErrno(error == EWOULDBLOCK ? StorageReason::kOpenForUpdateElsewhere
                                              : StorageReason::kCannotLock,
                         error, path);
        return 0;
    }
    auto *doc = new (std::nothrow) EditDocument;
    if (doc == nullptr) {
        close(fd);
        kv::noteNoMemory(sizeof(EditDocument));
        return 0;
    }
    // From here the document carries the descriptor, but a failed load still closes it by hand
    // before the delete. After success it stays open, and locked, until qelEditClose.
    doc->fd = fd;
    doc->io = systemEditIo();
    if (!loadEditDocument(*doc)) {
        close(fd);
        delete doc;
        return 0;
    }
    return scope.handle(reinterpret_cast<uintptr_t>(doc));
}

extern "C" int32_t qelEditPutStream(uintptr_t edit, const char *path, uint64_t size,
                                    QELEDITSOURCE source, void *context) {
    ReasonScope scope;
    EditDocument *doc = editOf(edit);
    if (doc == nullptr || path == nullptr || source == nullptr)
        return -1;
    return scope.status(putStream(*doc, path, size, source, context));
}

extern "C" int32_t qelEditPutBytes(uintptr_t edit, const char *path, const void *bytes,
                                   uint64_t size) {
    // Null bytes give an empty span while size is passed on unchanged: size 0 asks for an empty
    // stream, and a larger size meets a source that delivers 0 bytes at once.
    ByteSpan span{static_cast<const uint8_t *>(bytes), bytes != nullptr ? size : 0};
    return qelEditPutStream(edit, path, size, spanSource, &span);
}

extern "C" int32_t qelEditResizeStream(uintptr_t edit, const char *path, uint64_t size) {
    ReasonScope scope;
    const auto [doc, e] = targetOf(edit, path);
    if (doc == nullptr)
        return -1;
    if (doc->entries[e].type != kTypeStream)
        return refuse(path, "a storage, not a stream");
    // The stream is its own source: the cursor reads entry e while writeStreamData stores the same
    // entry at the new size.
    EditCursor reader{doc, e};
    return scope.status(writeStreamData(*doc, e, size, cursorSource, &reader) ? 0 : -1);
}

extern "C" int32_t qelEditRemove(uintptr_t edit, const char *path, uint32_t flags) {
    ReasonScope scope;
    const auto [doc, e] = targetOf(edit, path);
    if (doc == nullptr)
        return -1;
    if (e == 0)
        return refuse(path, "the root storage cannot be removed");
    // Streams and empty storages pass without the flag. All refusals come before the first change,
    // so a refused call leaves the tree as it was.
    if (!doc->entries[e].children.empty() && !(flags & QEL_EDIT_RECURSIVE))
        return refuse(path, "a storage that is not empty");
    unlink(*doc, e);
    removeTree(*doc, e);
    return 0;
}

extern "C" int32_t qelEditMove(uintptr_t edit, const char *from, const char *to) {
    ReasonScope scope;
    EditDocument *doc = editOf(edit);
    if (doc == nullptr || from == nullptr || to == nullptr)
        return -1;
    uint32_t e = findPath(*doc, from);
    if (e == kNoEntry)
        return notFound(from);
    uint32_t parent;
    EditName name;
    if (e == 0)
        return refuse(from, "the root storage cannot be moved");
    if (!splitPath(*doc, to, &parent, &name))
        return -1;
    uint32_t there = findChild(*doc, parent, name);
    // The entry found may be the moved one itself, when findChild matches a name spelled
    // differently; that is a plain rename and goes through. Moving an entry to exactly its own
    // name and place is refused.
    if (there != kNoEntry && !(there == e && doc->entries[e].name != name))
        return refuse(to, "an entry of that name exists");
    // Climbs from the target storage to the root, since a storage placed below itself would form a
    // loop cut off from the root. Moving A to A/B/C starts at B, reaches A and is refused.
    for (uint32_t p = parent; p != kNoEntry; p = doc->entries[p].parent)
        if (p == e)
            return refuse(to, "inside the storage being moved");
    // The room is reserved before unlink, so the push_back below cannot fail and leave the entry
    // in no storage.
    if (!doc->entries[parent].children.makeRoom(1))
        return -1; // memory ran out: the entry stays where it was
    unlink(*doc, e);
    // Only this entry changes. What it holds refers to it by number, so a whole subtree moves
    // without being visited.
    doc->entries[e].name = name;
    doc->entries[e].parent = parent;
    doc->entries[parent].children.push_back(e); // reserved
    return 0;
}

extern "C" int32_t qelEditMakeStorage(uintptr_t edit, const char *path) {
    ReasonScope scope;
    EditDocument *doc = editOf(edit);
    if (doc == nullptr || path == nullptr)
        return -1;
    uint32_t parent;
    EditName name;
    if (!splitPath(*doc, path, &parent, &name))
        return -1;
    if (findChild(*doc, parent, name) != kNoEntry)
        return refuse(path, "an entry of that name exists");
    return addEntry(*doc, parent, name, kTypeStorage) == kNoEntry ? -1 : 0;
}

extern "C" int32_t qelEditSetMeta(uintptr_t edit, const char *path, const QELENTRYMETA *meta,
                                  uint32_t fields) {
    ReasonScope scope;
    const auto [doc, e] = targetOf(edit, path, meta != nullptr);
    if (doc == nullptr)
        return -1;
    // Fields whose bit is not set keep their present value. The entry's type is not checked, so
    // storages and streams are treated alike.
    QELENTRYMETA &m = doc->entries[e].meta;
    if (fields & QEL_META_CLASSID)
        memcpy(m.classId, meta->classId, sizeof m.classId);
    if (fields & QEL_META_STATEBITS)
        m.stateBits = meta->stateBits;
    if (fields & QEL_META_CREATIONTIME)
        m.creationTime = meta->creationTime;
    if (fields & QEL_META_MODIFIEDTIME)
        m.modifiedTime = meta->modifiedTime;
    return 0;
}

extern "C" int32_t qelEditStat(uintptr_t edit, const char *path, QELENTRYINFOW *info) {
    ReasonScope scope;
    const auto [doc, e] = targetOf(edit, path, info != nullptr);
    if (doc == nullptr)
        return -1;
    const EditEntry &entry = doc->entries[e];
    // Zeroed first, so whatever the name does not fill in its array reads as zero.
    memset(info, 0, sizeof *info);
    info->entry = e;
    info->nameLength = static_cast<uint32_t>(entry.name.size());
    std::copy(entry.name.begin(), entry.name.end(), info->name);
    info->type = entry.type;
    // The 64-bit size is split in two halves: 5 GiB, 0x140000000, gives size 0x40000000 and
    // sizeHigh 1.
    info->size = static_cast<uint32_t>(entry.size);
    info->sizeHigh = static_cast<uint32_t>(entry.size >> 32);
    info->meta = entry.meta;
    return 0;
}

namespace {
struct SinkCall {
    int32_t (*sink)(void *, const void *, uint32_t);
    void *context;
};
// Translates the caller's convention, where 0 means success, into the bool readStreamData expects;
// any other value becomes false.
bool callSink(void *context, const void *bytes, size_t count) {
    auto *c = static_cast<SinkCall *>(context);
    return c->sink(c->context, bytes, static_cast<uint32_t>(count)) == 0;
}
} // namespace

extern "C" int32_t qelEditReadStream(uintptr_t edit, const char *path,
                                     int32_t (*sink)(void *, const void *, uint32_t),
                                     void *context) {
    ReasonScope scope;
    const auto [doc, e] = targetOf(edit, path, sink != nullptr);
    if (doc == nullptr)
        return -1;
    if (doc->entries[e].type != kTypeStream)
        return refuse(path, "a storage, not a stream");
    SinkCall call{sink, context};
    // A false result does not say why. Memory running out keeps its own reason, which refuse would
    // replace; every other failure, a sink that returned nonzero included, is reported as
    // unreadable data.
    if (!readStreamData(*doc, e, UINT64_MAX, callSink, &call))
        return kv::currentReason() == KUVET_REASON_NO_MEMORY
                   ? -1
                   : refuse(path, "its data could not be read");
    return 0;
}

extern "C" int32_t qelEditCommit(uintptr_t edit) {
    ReasonScope scope;
    EditDocument *doc = editOf(edit);
    if (doc == nullptr)
        return -1;
    // Edits not committed by this call are dropped when the handle is discarded or closed.
    return scope.status(commitEditDocument(*doc) ? 0 : -1);
}

namespace {

// Copies entry e of from (and what it holds) into storage parent of to.
bool copyTree(const EditDocument &from, uint32_t e, EditDocument &to, uint32_t parent) {
    // This reference survives addEntry only because to is a different document: growing to.entries
    // cannot move the entries of from. After a failure the partial copy stays in to, and the
    // caller has to abandon it.
    const EditEntry &source = from.entries[e];
    uint32_t copy = addEntry(to, parent, source.name, source.type);
    if (copy == kNoEntry)
        return false;
    to.entries[copy].meta = source.meta;
    if (source.type == kTypeStream) {
        EditCursor reader{&from, e};
        if (!writeStreamData(to, copy, source.size, cursorSource, &reader))
            return false;
    }
    for (uint32_t c : source.children)
        if (!copyTree(from, c, to, copy))
            return false;
    return true;
}

} // namespace

extern "C" int32_t qelEditCompactTo(uintptr_t edit, int fd) {
    ReasonScope scope;
    EditDocument *doc = editOf(edit);
    if (doc == nullptr || fd < 0)
        return -1;
    // Builds a second document from the entries as they stand in memory, uncommitted edits
    // included. Only entries reachable through children lists are copied, so removed ones are left
    // behind.
    EditDocument fresh;
    fresh.fd = fd;
    fresh.io = doc->io;
    if (!initEmptyEditDocument(fresh, doc->sectorShift))
        return -1;
    memcpy(fresh.header + 8, doc->header + 8, 16); // the header's class id
    // The root already exists in the fresh document as entry 0, so its metadata is copied by hand
    // and copyTree starts with its children.
    fresh.entries[0].meta = doc->entries[0].meta;
    bool ok = true;
    // Once ok is false the remaining children are skipped, and the commit below does not run.
    for (uint32_t c : doc->entries[0].children)
        ok = ok && copyTree(*doc, c, fresh, 0);
    return scope.status(ok && commitEditDocument(fresh) ? 0 : -1);
}

extern "C" int32_t qelEditDiscard(uintptr_t edit) {
    ReasonScope scope;
    // A commit that failed before its header left the committed version
    // whole: discarding goes back to it.
    auto *stopped = reinterpret_cast<EditDocument *>(edit);
    // A failed document passes only while headerWritten is false. With it set, or with a null
    // handle, editOf sets the reason and returns null; a document that has not failed comes back
    // from editOf as usual.
    EditDocument *doc =
        stopped != nullptr && stopped->failed && !stopped->headerWritten ? stopped : editOf(edit);
    if (doc == nullptr)
        return -1;
    return scope.status(reloadEditDocument(*doc) ? 0 : -1);
}

// The reload comes first because it works on the open file, and its result is ignored since the
// document goes away either way. The handle is invalid afterwards.
extern "C" void qelEditClose(uintptr_t edit) {
    auto *doc = reinterpret_cast<EditDocument *>(edit);
    if (doc == nullptr)
        return;
    // What was written since the last commit is zeroed and cut off, also
    // after a commit that failed before its header (the file holds the
    // committed version); after the header, nothing is known for sure.
    if (!doc->failed || !doc->headerWritten)
        reloadEditDocument(*doc);
    close(doc->fd); // the lock goes with the descriptor
    delete doc;
}
