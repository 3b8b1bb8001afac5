// kuvet cfb pack DIR FILE: every folder becomes a storage and every file a
// stream.  Names that a document cannot hold as they are (too long, two that
// the case-blind directory search cannot tell apart, a file name that would
// unpack as another) are all reported and nothing is written: no name is
// ever changed silently.  FILE is replaced only when the whole document was
// written.
#include "cli/cfb.h"
#include "cli/cfb_names.h"
#include "cli/cfb_output.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/out_of_memory.h"
#include "cli/replacement_file.h"
#include "cli/signals.h"
#include "cli/write_all.h"
#include "port/ascii_case.h"

#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace kv::cli {

namespace {

constexpr size_t kMaxNameBytes = 31;
constexpr uint64_t kMaxPosition = 0x7FFFFFFF; // documents stay below 2 GB
constexpr size_t kCopyBuffer = 1 << 20;
constexpr uint64_t kMapAtLeast = 1 << 20; // files this large are mapped, not read

struct Item {
    std::string fileName; // in the folder
    std::string name;     // the entry's
    bool folder = false;
    uint64_t size = 0;
    std::vector<Item> children;
};

// The library calls pack makes.
struct PackApi {
    decltype(&qelOpen) open = nullptr;
    decltype(&qelClose) close = nullptr;
    decltype(&qelWrite) write = nullptr;
    decltype(&qelCreateStorage) createStorage = nullptr;
    decltype(&qelCreateStream) createStream = nullptr;
    decltype(&qelCloseStream) closeStream = nullptr;
    decltype(&qelCloseStorage) closeStorage = nullptr;

    bool bind(const FilterLibrary &f) {
        return f.bind(open, "qelOpen") && f.bind(close, "qelClose") && f.bind(write, "qelWrite") &&
               f.bind(createStorage, "qelCreateStorage") &&
               f.bind(createStream, "qelCreateStream") && f.bind(closeStream, "qelCloseStream") &&
               f.bind(closeStorage, "qelCloseStorage");
    }
};

// The order of a storage's sibling tree: shorter names first, then the
// bytes as signed values.
bool treeOrder(const Item &a, const Item &b) {
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    for (size_t i = 0; i < a.name.size(); ++i) {
        const auto x = static_cast<signed char>(a.name[i]);
        const auto y = static_cast<signed char>(b.name[i]);
        if (x != y)
            return x < y;
    }
    return false;
}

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

class Scanner {
  public:
    std::vector<std::string> problems;
    uint64_t bytes = 0; // a bound on the document's size

    void scan(const std::string &path, Item *folder) {
        // Closed however the scan is left: a cancel or memory running out
        // below throws through here.
        const std::unique_ptr<DIR, int (*)(DIR *)> open(opendir(path.c_str()), closedir);
        DIR *dir = open.get();
        if (dir == nullptr) {
            const int error = errno;
            throwIfMemoryFailed();
            problems.push_back(cannotRead(path, error));
            return;
        }
        while (const dirent *d = readdir(dir)) {
            throwIfCancelled();
            const std::string fileName = d->d_name;
            if (fileName == "." || fileName == "..")
                continue;
            Item item;
            if (take(path + "/" + fileName, fileName, &item))
                folder->children.push_back(std::move(item));
        }
        std::sort(folder->children.begin(), folder->children.end(), treeOrder);
        std::unordered_map<std::string, const Item *> folded;
        for (const Item &item : folder->children) {
            const auto [at, fresh] = folded.emplace(kv::asciiLowered(item.name),
                                                    &item); // as the case-blind search sees it
            if (!fresh)
                problems.push_back(path + ": '" + at->second->fileName + "' and '" + item.fileName +
                                   "' differ only in letter case, which the directory search "
                                   "cannot tell apart");
        }
        bytes += 128 * (folder->children.size() + 1);
    }

  private:
    size_t depth_ = 0; // folders between DIR and the one being read

    bool take(const std::string &path, const std::string &fileName, Item *item) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            problems.push_back(cannotRead(path));
            return false;
        }
        item->fileName = fileName;
        bool ok = checkName(path, fileName, &item->name);
        if (S_ISDIR(st.st_mode)) {
            item->folder = true;
            // kuvet cfb ls and unpack open storages no deeper than this.
            if (depth_ == kMaxCfbDepth) {
                problems.push_back(path + ": folders nest more than " +
                                   std::to_string(kMaxCfbDepth) +
                                   " deep here, deeper than a document is read");
                return false;
            }
            ++depth_;
            scan(path, item);
            --depth_;
        } else if (S_ISREG(st.st_mode)) {
            item->size = static_cast<uint64_t>(st.st_size);
            bytes += (item->size + 511) / 512 * 512 * 129 / 128;
            if (item->size > kMaxPosition) {
                problems.push_back(path + ": too large for a stream (at most 2 GB - 1 byte)");
                ok = false;
            }
        } else {
            problems.push_back(path + ": neither a regular file nor a folder");
            ok = false;
        }
        return ok;
    }

    bool checkName(const std::string &path, const std::string &fileName, std::string *name) {
        if (!unescapeName(fileName, name)) {
            problems.push_back(path + ": the name has a '%' that is not %XX (write a '%' as %25)");
            return false;
        }
        if (name->find('\0') != std::string::npos) {
            problems.push_back(path + ": the name holds a NUL byte (%00), which the document's " +
                               "calls cannot take");
            return false;
        }
        if (name->size() > kMaxNameBytes) {
            problems.push_back(path + ": the name has " + std::to_string(name->size()) +
                               " characters; a document's names hold at most 31");
            return false;
        }
        const std::string back = escapeName(*name);
        if (back != fileName) {
            problems.push_back(path + ": the name would come back from unpack as '" + back + "'");
            return false;
        }
        return true;
    }
};

// Where the document goes: a temporary file beside a regular target that
// replaces it at the end, or (for standard output, a device, a FIFO) an
// unnamed temporary file copied there.
class PackOutput {
  public:
    ~PackOutput() { discard(); }

    bool open(const std::string &target, bool force, std::string *error) {
        target_ = target;
        struct stat st;
        const bool exists = stat(target.c_str(), &st) == 0;
        direct_ = target == "-" || (exists && !S_ISREG(st.st_mode));
        if (direct_) {
            FILE *scratch = std::tmpfile();
            fd_ = scratch != nullptr ? dup(fileno(scratch)) : -1;
            if (scratch != nullptr)
                std::fclose(scratch);
            if (fd_ < 0) {
                *error = "cannot create a temporary file: " + errnoText();
                return false;
            }
            return true;
        }
        *error = replaceProblem(target, force);
        if (!error->empty())
            return false;
        fd_ = createReplacement(target, exists ? &st : nullptr, temporary_, target_);
        if (fd_ < 0) {
            *error = cannotWrite(target);
            return false;
        }
        slot_ = rememberTemporary(temporary_); // a second Ctrl-C removes it too
        return true;
    }

    int fd() const { return fd_; }

    // No fsync: like cp and tar, pack leaves write-back to the system; the
    // rename still replaces FILE only by a whole document.
    bool commit(std::string *error) {
        if (direct_)
            return copyOut(error);
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0 || rename(temporary_.c_str(), target_.c_str()) != 0) {
            *error = cannotWrite(target_);
            return false;
        }
        forgetTemporary(slot_);
        temporary_.clear();
        return true;
    }

    void discard() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        if (!temporary_.empty())
            unlink(temporary_.c_str());
        forgetTemporary(slot_);
        temporary_.clear();
    }

  private:
    bool copyOut(std::string *error) {
        const int out =
            target_ == "-" ? STDOUT_FILENO : ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (out < 0) {
            throwIfCancelled(); // a stop woke an open blocked on a FIFO
            *error = cannotWrite(target_);
            return false;
        }
        std::vector<char> buffer(kCopyBuffer);
        bool ok = lseek(fd_, 0, SEEK_SET) == 0;
        ssize_t n = 0;
        try {
            while (ok && (n = ::read(fd_, buffer.data(), buffer.size())) > 0)
                ok = writeAll(out, buffer.data(), static_cast<size_t>(n), OnStop::kThrow);
        } catch (const Cancelled &) {
            if (out != STDOUT_FILENO)
                close(out);
            throw;
        }
        ok = ok && n == 0;
        if (out != STDOUT_FILENO)
            ok = close(out) == 0 && ok;
        if (!ok)
            *error = cannotWrite(target_);
        return ok;
    }

    std::string target_, temporary_;
    int fd_ = -1;
    int slot_ = -1;
    bool direct_ = false;
};

// Closes a created storage however its scope is left.
struct StorageCloser {
    const PackApi &api;
    uintptr_t storage;
    ~StorageCloser() {
        if (storage != 0)
            api.closeStorage(storage);
    }
};

class Packer {
  public:
    Packer(const PackApi &api, uintptr_t container) : api_(api), container_(container) {}
    std::string error;

    bool writeFolder(uintptr_t storage, const Item &folder, const std::string &path) {
        std::vector<size_t> order;
        middleFirst(0, folder.children.size(), &order);
        for (const size_t i : order) {
            throwIfCancelled();
            const Item &item = folder.children[i];
            const std::string where = path + "/" + item.fileName;
            if (!(item.folder ? writeStorage(storage, item, where)
                              : writeStream(storage, item, where)))
                return false;
        }
        return true;
    }

  private:
    bool writeStorage(uintptr_t parent, const Item &item, const std::string &path) {
        forgetMemoryFailure();
        const uintptr_t storage = api_.createStorage(container_, parent, item.name.c_str());
        if (storage == 0) {
            throwIfMemoryFailed();
            error = path + ": the document cannot take this storage";
            return false;
        }
        const StorageCloser closer{api_, storage}; // on a cancel too
        return writeFolder(storage, item, path);
    }

    bool writeStream(uintptr_t storage, const Item &item, const std::string &path) {
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            error = cannotRead(path);
            return false;
        }
        forgetMemoryFailure();
        const uintptr_t stream = api_.createStream(storage, item.name.c_str());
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

    const PackApi &api_;
    uintptr_t container_;
    std::vector<char> buffer_;
};

int pack(const PackApi &api, const std::string &folder, const std::string &target, const Item &root,
         bool force) {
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
        const PackApi &api;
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
    document.root.storage =
        document.container != 0 ? api.createStorage(document.container, 0, "Root Entry") : 0;
    const uintptr_t rootStorage = document.root.storage;
    if (rootStorage == 0)
        throwIfMemoryFailed();
    Packer packer(api, document.container);
    bool ok = rootStorage != 0;
    if (!ok)
        packer.error = "cannot start a document in " + target;
    ok = ok && packer.writeFolder(rootStorage, root, folder);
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
        packer.error = cannotWrite(target);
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

} // namespace

int runCfbPack(int argc, char **argv) {
    Arguments args;
    if (!splitArguments(argc, argv, {"--force"}, "cfb pack", args))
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
        std::fprintf(stderr, "kuvet: %s\n", cannotRead(folder).c_str());
        return kExitFailed;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kuvet: %s is not a folder\n", folder.c_str());
        return kExitFailed;
    }
    Item root;
    root.folder = true;
    Scanner scanner;
    scanner.scan(folder, &root);
    if (scanner.bytes > kMaxPosition)
        scanner.problems.push_back(folder +
                                   ": too much data for one document (they stay below 2 GB)");
    if (!scanner.problems.empty()) {
        for (const std::string &p : scanner.problems)
            std::fprintf(stderr, "kuvet: %s\n", p.c_str());
        std::fprintf(stderr, "kuvet: cfb pack: nothing written\n");
        return kExitFailed;
    }
    const FilterLibrary *filter = loadFilter();
    if (filter == nullptr)
        return kExitFailed;
    PackApi api;
    if (!api.bind(*filter)) {
        std::fprintf(stderr, "kuvet: %s lacks the compound-document functions\n",
                     filter->path().c_str());
        return kExitFailed;
    }
    return pack(api, folder, names[1], root, force);
}

} // namespace kv::cli
