#include "cli/cfb_pack_write.h"

#include "cli/cfb_output.h"
#include "cli/cfb_pack_output.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/out_of_memory.h"
#include "cli/pack_input.h"
#include "cli/signals.h"

#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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
    const size_t mid = lo + (hi - lo) / 2;
    order->push_back(mid);
    middleFirst(lo, mid, order);
    middleFirst(mid + 1, hi, order);
}

// Closes a created storage however its scope is left.
struct StorageCloser {
    const CfbApi &api;
    uintptr_t storage;
    ~StorageCloser() {
        if (storage != 0)
            api.closeStorage(storage);
    }
};

class Packer {
  public:
    Packer(const CfbApi &api, uintptr_t container) : api_(api), container_(container) {}
    std::string error;

    // folderFd: the folder itself, open.
    bool writeFolder(uintptr_t storage, const PackItem &folder, const std::string &path,
                     int folderFd) {
        std::vector<size_t> order;
        middleFirst(0, folder.children.size(), &order);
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

  private:
    bool writeStorage(uintptr_t parent, const PackItem &item, const std::string &path,
                      int parentFd) {
        const int fd = openScannedFolder(parentFd, item, path, &error);
        if (fd < 0)
            return false;
        const struct FolderCloser {
            int fd;
            ~FolderCloser() { close(fd); }
        } folderCloser{fd};
        forgetMemoryFailure();
        // The empty name (%00) only the 8-bit calls take.
        const uintptr_t storage =
            item.units.empty()
                ? api_.createStorage(container_, parent, "")
                : api_.createStorageW(parent, reinterpret_cast<const uint16_t *>(item.units.data()),
                                      static_cast<uint32_t>(item.units.size()));
        if (storage == 0) {
            throwIfMemoryFailed();
            error = path + ": the document cannot take this storage";
            return false;
        }
        const StorageCloser closer{api_, storage}; // on a cancel too
        return writeFolder(storage, item, path, fd);
    }

    bool writeStream(uintptr_t storage, const PackItem &item, const std::string &path,
                     int parentFd) {
        forgetMemoryFailure();
        const uintptr_t stream =
            item.units.empty()
                ? api_.createStream(storage, "")
                : api_.createStreamW(storage, reinterpret_cast<const uint16_t *>(item.units.data()),
                                     static_cast<uint32_t>(item.units.size()));
        if (stream == 0) {
            throwIfMemoryFailed();
            error = path + ": the document cannot take this stream";
            return false;
        }
        bool ok = false;
        try {
            ok = copyScannedFile(
                parentFd, item, path, buffer_,
                [&](const char *data, size_t n) { return put(stream, data, n, path); }, &error);
        } catch (...) {
            api_.closeStream(stream);
            throw;
        }
        forgetMemoryFailure();
        api_.closeStream(stream); // places the stream's data
        throwIfMemoryFailed();
        return ok;
    }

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
    std::vector<char> buffer_;
};

} // namespace

int writePackedDocument(const CfbApi &api, const std::string &folder, const std::string &target,
                        const PackItem &root, bool force, uint32_t sectorSize) {
    PackOutput output;
    std::string error;
    if (!output.open(target, force, &error)) {
        std::fprintf(stderr, "kuvet: %s\n", error.c_str());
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
    Packer packer(api, document.container);
    bool ok = rootStorage != 0;
    if (!ok)
        packer.error = "cannot start a document in " + target;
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
    if (ok && !output.commit(&error)) {
        packer.error = error;
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "kuvet: %s\n", packer.error.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace kv::cli
