// kuvet cfb pack DIR FILE: every folder becomes a storage and every file a
// stream.  Names that a document cannot hold as they are (too long, not
// UTF-8, a file name that would unpack as another) are all reported and
// nothing is written: no name is ever changed silently.  The folder is
// scanned (cli/cfb_pack_scan.h), then written here as a document, each
// storage's entries created so its sibling tree comes out balanced, to its
// output (cli/cfb_pack_output.h); FILE is replaced only when the whole
// document was written.
#include "cli/cfb.h"
#include "cli/cfb_manifest.h"
#include "cli/cfb_msi_names.h"
#include "cli/cfb_pack_output.h"
#include "cli/cfb_pack_scan.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/messages.h"
#include "cli/signals.h"

#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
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

// Writes root (scanned from `folder`) as the document `target` with sectors
// of sectorSize bytes (512 or 4096); the exit status, after printing why it
// failed.  With a manifest, each entry it names gets its class id, state
// bits and times, and each storage's entries are created in the manifest's
// order.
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

// Takes "--sector-size N" and "--sector-size=N" (before any "--") out of
// the arguments; 0 in *sectorSize when none is given.  False after a usage
// error.
bool takeSectorSize(std::vector<char *> *args, uint32_t *sectorSize) {
    *sectorSize = 0;
    const std::string option = "--sector-size";
    for (size_t i = 1; i < args->size(); ++i) {
        const std::string arg = (*args)[i];
        if (arg == "--")
            break;
        std::string value;
        size_t taken = 1;
        if (arg.compare(0, option.size() + 1, option + "=") == 0) {
            value = arg.substr(option.size() + 1);
        } else if (arg == option) {
            if (i + 1 >= args->size()) {
                usageError(option + " needs a value: 512 or 4096", "cfb pack");
                return false;
            }
            value = (*args)[i + 1];
            taken = 2;
        } else {
            continue;
        }
        if (value != "512" && value != "4096") {
            usageError(option + " takes 512 or 4096, not '" + value + "'", "cfb pack");
            return false;
        }
        *sectorSize = value == "512" ? 512 : 4096;
        args->erase(args->begin() + static_cast<std::ptrdiff_t>(i),
                    args->begin() + static_cast<std::ptrdiff_t>(i + taken));
        --i;
    }
    return true;
}

// A manifest is a line per entry: far below this for any document.
constexpr off_t kMaxManifestBytes = 64 << 20;

// Reads and parses DIR's manifest; false with a problem said.
bool readManifest(const std::string &path, Manifest *manifest, std::vector<std::string> *problems) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxManifestBytes) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        problems->push_back(fd < 0 ? cannotRead(path, error)
                                   : path + ": not a regular file of at most 64 MiB");
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    for (ssize_t n; got < text.size() && (n = ::read(fd, &text[got], text.size() - got)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    std::string error;
    if (got != text.size()) {
        problems->push_back(path + ": the file changed while it was read");
        return false;
    }
    if (!parseManifest(text, manifest, error)) {
        problems->push_back(path + ": " + error);
        return false;
    }
    return true;
}

} // namespace

int runCfbPack(int argc, char **argv) {
    std::vector<char *> rest(argv, argv + argc);
    uint32_t sectorSize = 0;
    if (!takeSectorSize(&rest, &sectorSize))
        return kExitUsage;
    Arguments args;
    if (!splitArguments(static_cast<int>(rest.size()), rest.data(), {"--force"}, "cfb pack", args))
        return kExitUsage;
    if (args.operands.size() != 2)
        return usageError("cfb pack takes a DIR and a FILE", "cfb pack");
    const std::vector<std::string> &names = args.operands;
    const bool force = args.has("--force");
    std::string folder = names[0];
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        printError(cannotRead(folder));
        return kExitFailed;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kuvet: %s is not a folder\n", folder.c_str());
        return kExitFailed;
    }
    const CfbApi *api = loadCfbApi();
    if (api == nullptr)
        return kExitFailed;
    PackItem root;
    root.folder = true;
    PackScan scan = scanPackFolder(*api, folder, &root);
    for (const std::string &w : scan.warnings)
        std::fprintf(stderr, "kuvet: warning: %s\n", w.c_str());
    Manifest manifest;
    const bool hasManifest = !scan.manifest.empty();
    if (hasManifest)
        readManifest(scan.manifest, &manifest, &scan.problems);
    // Documents of 512-byte sectors stay below 2 GB, the published limit:
    // a larger one takes 4096-byte sectors unless told otherwise.
    const bool large = scan.bytes >= kLargeSectorsFrom || scan.largest > kMaxPackBytes;
    if (sectorSize == 0)
        sectorSize = large ? 4096 : 512;
    if (sectorSize == 512 && large)
        scan.problems.push_back(folder +
                                ": too much data for 512-byte sectors, whose documents and "
                                "streams stay below 2 GB (--sector-size 4096 writes it)");
    if (!scan.problems.empty()) {
        for (const std::string &p : scan.problems)
            printError(p);
        std::fprintf(stderr, "kuvet: cfb pack: nothing written\n");
        return kExitFailed;
    }
    return writePackedDocument(*api, folder, names[1], root, force, sectorSize,
                               hasManifest ? &manifest : nullptr);
}

} // namespace kv::cli
