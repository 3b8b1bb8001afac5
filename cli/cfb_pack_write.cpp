#include "cli/cfb_pack_write.h"

#include "cli/cfb_msi_names.h"
#include "cli/cfb_pack_output.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/messages.h"
#include "cli/signals.h"

#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

// Creation order for sorted siblings: each range's middle first, so that the
// never-rebalanced tree comes out balanced (readers that recurse once per
// level then cope with thousands of siblings).
void middleFirst(size_t lo, size_t hi, std::vector<size_t> *order) {
    if (lo >= hi)
        return;
    // Seven children are created in the order 3, 1, 0, 2, 5, 4, 6, which gives a tree three levels
    // deep; plain sorted order would give seven.
    const size_t mid = lo + (hi - lo) / 2;
    order->push_back(mid);
    middleFirst(lo, mid, order);
    middleFirst(mid + 1, hi, order);
}

// Closes a created storage however its scope is left.
struct StorageCloser {
    const CfbApi &api;
    // Zero means there is nothing to close.
    uintptr_t storage;
    ~StorageCloser() {
        if (storage != 0)
            api.closeStorage(storage);
    }
};

class Packer {
  public:
    Packer(const CfbApi &api, uintptr_t container, const std::string &top, const Manifest *manifest)
        : api_(api), container_(container), top_(top), manifest_(manifest) {
        if (manifest != nullptr)
            places_ = manifest->byPath();
    }
    std::string error;

    // folderFd: the folder itself, open.
    bool writeFolder(uintptr_t storage, const PackItem &folder, const std::string &path,
                     int folderFd) {
        std::vector<size_t> order;
        middleFirst(0, folder.children.size(), &order);
        if (manifest_ != nullptr) // the document's own order, where it was kept
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return place(path, folder.children[a]) < place(path, folder.children[b]);
            });
        for (const size_t i : order) {
            throwIfCancelled();
            const PackItem &item = folder.children[i];
            const std::string where = path + "/" + item.fileName;
            if (!(item.folder ? writeStorage(storage, item, where, folderFd)
                              : writeStream(storage, item, where, folderFd)))
                return false;
        }
        return true;
    }

    // The root's class id, state bits and times, from the manifest.
    bool setRootMeta(uintptr_t root) {
        return manifest_ == nullptr || api_.setEntryMeta(root, &manifest_->root, QEL_META_ALL) == 0;
    }

  private:
    // Where the entry of a folder's child stands in the manifest's order.
    size_t place(const std::string &folderPath, const PackItem &item) const {
        const auto at = places_.find(documentPath(folderPath + "/" + item.fileName));
        return at != places_.end() ? at->second : SIZE_MAX;
    }
    // The entry's path in the document: its file's path below DIR (file
    // names are the escaped names).
    std::string documentPath(const std::string &path) const { return path.substr(top_.size() + 1); }

    // The units a folder's child is created with: an installer's encoded
    // name again where the manifest says it was one.
    std::u16string unitsOf(const PackItem &item, const std::string &path) const {
        const auto at = places_.find(documentPath(path));
        return at != places_.end() && manifest_->entries[at->second].msiName
                   ? encodeMsiName(item.name)
                   : item.units;
    }

    // Gives a created entry what the manifest kept for it.
    bool setMeta(uintptr_t handle, const std::string &path) {
        const auto at = places_.find(documentPath(path));
        if (at == places_.end() ||
            api_.setEntryMeta(handle, &manifest_->entries[at->second].meta, QEL_META_ALL) == 0)
            return true;
        error = path + ": the document cannot take this entry's class id and times";
        return false;
    }

    bool writeStorage(uintptr_t parent, const PackItem &item, const std::string &path,
                      int parentFd) {
        const int fd = openScannedFolder(parentFd, item, path, error);
        if (fd < 0)
            return false;
        const struct FolderCloser {
            int fd;
            ~FolderCloser() { close(fd); }
        } folderCloser{fd};
        forgetMemoryFailure();
        // The empty name (%00) only the 8-bit calls take.
        const std::u16string units = unitsOf(item, path);
        const uintptr_t storage =
            units.empty()
                ? api_.createStorage(container_, parent, "")
                : api_.createStorageW(parent, reinterpret_cast<const uint16_t *>(units.data()),
                                      static_cast<uint32_t>(units.size()));
        if (storage == 0) {
            throwIfMemoryFailed();
            error = path + ": the document cannot take this storage";
            return false;
        }
        const StorageCloser closer{api_, storage}; // on a cancel too
        return setMeta(storage, path) && writeFolder(storage, item, path, fd);
    }

    bool writeStream(uintptr_t storage, const PackItem &item, const std::string &path,
                     int parentFd) {
        forgetMemoryFailure();
        const std::u16string units = unitsOf(item, path);
        const uintptr_t stream =
            units.empty()
                ? api_.createStream(storage, "")
                : api_.createStreamW(storage, reinterpret_cast<const uint16_t *>(units.data()),
                                     static_cast<uint32_t>(units.size()));
        if (stream == 0) {
            throwIfMemoryFailed();
            error = path + ": the document cannot take this stream";
            return false;
        }
        bool ok = false;
        try {
            ok = setMeta(stream, path) &&
                 copyScannedFile(
                     parentFd, item, path, buffer_,
                     [&](const char *data, size_t n) { return put(stream, data, n, path); }, error);
        } catch (...) {
            api_.closeStream(stream);
            throw;
        }
        forgetMemoryFailure();
        api_.closeStream(stream); // places the stream's data
        throwIfMemoryFailed();
        return ok;
    }

    // A short write counts as a failure and is not retried. Callers pass at most 16 MiB, so count
    // fits the int32_t the library takes.
    bool put(uintptr_t stream, const void *data, size_t count, const std::string &path) {
        throwIfCancelled();
        forgetMemoryFailure();
        if (api_.write(stream, data, static_cast<int32_t>(count)) == static_cast<int32_t>(count))
            return true;
        throwIfMemoryFailed();
        error = path + ": writing the stream failed";
        return false;
    }

    const CfbApi &api_;
    uintptr_t container_;
    std::string top_; // DIR
    const Manifest *manifest_;
    std::map<std::string, size_t> places_;
    std::vector<char> buffer_;
};

} // namespace

int writePackedDocument(const CfbApi &api, const std::string &folder, const std::string &target,
                        const PackItem &root, bool force, uint32_t sectorSize,
                        const Manifest *manifest) {
    PackOutput output;
    std::string error;
    if (!output.open(target, force, error)) {
        printError(error);
        return kExitFailed;
    }
    // The host's own I/O procedure: big buffered writes to the file.
    DocumentFile file(output.fd());
    QELOPENSTRUCT descriptor{};
    descriptor.source = reinterpret_cast<intptr_t>(&file);
    descriptor.ioProc = DocumentFile::procedure;
    // A cancel or memory running out unwinds through here: the document's
    // handles are closed on the way (what they write goes to the temporary
    // file, which is then removed).
    struct Document {
        const CfbApi &api;
        uintptr_t container = 0;
        StorageCloser root{api, 0};
        ~Document() {
            if (root.storage != 0)
                api.closeStorage(root.storage);
            root.storage = 0;
            if (container != 0)
                api.close(container);
        }
    } document{api};
    forgetMemoryFailure();
    document.container = api.open(nullptr, &descriptor, QEL_MODE_CREATE);
    if (document.container != 0)
        document.root.storage = sectorSize == 4096
                                    ? api.createStorageV4(document.container, "Root Entry")
                                    : api.createStorage(document.container, 0, "Root Entry");
    const uintptr_t rootStorage = document.root.storage;
    if (rootStorage == 0)
        throwIfMemoryFailed();
    Packer packer(api, document.container, folder, manifest);
    bool ok = rootStorage != 0;
    if (!ok)
        packer.error = "cannot start a document in " + target;
    if (ok && !packer.setRootMeta(rootStorage)) {
        packer.error = "cannot give the root of " + target + " its class id and times";
        ok = false;
    }
    const int folderFd = ok ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const struct FolderCloser {
        int fd;
        ~FolderCloser() {
            if (fd >= 0)
                close(fd);
        }
    } folderCloser{folderFd};
    if (ok && folderFd < 0) {
        packer.error = cannotRead(folder);
        ok = false;
    }
    ok = ok && packer.writeFolder(rootStorage, root, folder, folderFd);
    if (!ok && file.failed()) // the stream's write failed in the file below it
        packer.error = cannotWrite(target, file.failedErrno());
    forgetMemoryFailure();
    document.root.storage = 0;
    if (rootStorage != 0 && api.closeStorage(rootStorage) != 0 && ok) {
        throwIfMemoryFailed();
        packer.error = "writing " + target + " failed";
        ok = false;
    }
    if (document.container != 0)
        api.close(document.container);
    document.container = 0;
    if ((!file.flush() || file.failed()) && ok) {
        packer.error = cannotWrite(target, file.failedErrno());
        ok = false;
    }
    if (ok && !output.commit(error)) {
        packer.error = error;
        ok = false;
    }
    if (!ok) {
        printError(packer.error);
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace kv::cli
