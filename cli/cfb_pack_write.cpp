#include "cli/cfb_pack_write.h"

#include "cli/cfb_output.h"
#include "cli/cfb_pack_output.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/out_of_memory.h"
#include "cli/signals.h"

#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

constexpr size_t kCopyBuffer = 1 << 20;
constexpr uint64_t kMapAtLeast = 1 << 20; // files this large are mapped, not read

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

    bool writeFolder(uintptr_t storage, const PackItem &folder, const std::string &path) {
        std::vector<size_t> order;
        middleFirst(0, folder.children.size(), &order);
        for (const size_t i : order) {
            throwIfCancelled();
            const PackItem &item = folder.children[i];
            const std::string where = path + "/" + item.fileName;
            if (!(item.folder ? writeStorage(storage, item, where)
                              : writeStream(storage, item, where)))
                return false;
        }
        return true;
    }

  private:
    bool writeStorage(uintptr_t parent, const PackItem &item, const std::string &path) {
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
        return writeFolder(storage, item, path);
    }

    bool writeStream(uintptr_t storage, const PackItem &item, const std::string &path) {
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            error = cannotRead(path);
            return false;
        }
        forgetMemoryFailure();
        const uintptr_t stream =
            item.units.empty()
                ? api_.createStream(storage, "")
                : api_.createStreamW(storage, reinterpret_cast<const uint16_t *>(item.units.data()),
                                     static_cast<uint32_t>(item.units.size()));
        if (stream == 0) {
            close(in);
            throwIfMemoryFailed();
            error = path + ": the document cannot take this stream";
            return false;
        }
        bool ok = false;
        try {
            ok = copyInto(stream, in, item.size, path);
        } catch (...) {
            close(in);
            api_.closeStream(stream);
            throw;
        }
        close(in);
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

    // Large files are mapped, so their bytes are not copied once more on the
    // way in; the size found when the folder was read is what goes in.
    bool copyInto(uintptr_t stream, int in, uint64_t size, const std::string &path) {
        if (size >= kMapAtLeast) {
            void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
            if (map != MAP_FAILED) {
                bool ok = true;
                const auto *bytes = static_cast<const uint8_t *>(map);
                for (uint64_t at = 0; ok && at < size; at += kCopyBuffer * 16) {
                    const uint64_t n = size - at < kCopyBuffer * 16 ? size - at : kCopyBuffer * 16;
                    ok = put(stream, bytes + at, static_cast<size_t>(n), path);
                }
                munmap(map, size);
                return ok;
            }
        }
        buffer_.resize(kCopyBuffer);
        uint64_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(in, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) {
                throwIfCancelled();
                continue;
            }
            if (n < 0) {
                error = cannotRead(path);
                return false;
            }
            if (n == 0)
                break;
            if (!put(stream, buffer_.data(), static_cast<size_t>(n), path))
                return false;
            done += static_cast<uint64_t>(n);
        }
        if (done != size) {
            error = path + ": the file changed while it was packed";
            return false;
        }
        return true;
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
    ok = ok && packer.writeFolder(rootStorage, root, folder);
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
