// The folder kuvet cfb pack reads: its scan, and the reading again of what
// the scan found.
#include "cli/cfb_pack_scan.h"

#include "cli/ascii_case.h"
#include "cli/cfb_document.h"
#include "cli/cfb_manifest.h"
#include "cli/cfb_names.h"
#include "cli/file_checks.h"
#include "cli/messages.h"
#include "cli/signals.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::cli {

namespace {

// Turns a folder into a sorted tree of PackItems and later reads the same files again for the
// writer. scanPackFolder walks the tree depth first; what a document cannot hold becomes a problem
// and the walk goes on, so one run reports many. Items record device and inode, and files also
// their size and modification time. Afterwards openScannedFolder and copyScannedFile, given the
// parent's open descriptor, compare these with what they open, so that an entry swapped or a file
// changed since the scan fails the pack.
constexpr size_t kMaxNameUnits = 31;

// The order of a storage's sibling tree: the library's order of names, and
// for two that are the same name under it, their units.
struct TreeOrder {
    const CfbApi &api;
    int compare(const PackItem &a, const PackItem &b) const {
        return api.compareNames(reinterpret_cast<const uint16_t *>(a.units.data()),
                                static_cast<uint32_t>(a.units.size()),
                                reinterpret_cast<const uint16_t *>(b.units.data()),
                                static_cast<uint32_t>(b.units.size()));
    }
    bool operator()(const PackItem &a, const PackItem &b) const {
        const int order = compare(a, b);
        // Names that differ only in case compare as 0; their units then decide, so the result does
        // not depend on the order readdir gives.
        return order != 0 ? order < 0 : a.units < b.units;
    }
};

class Scanner {
  public:
    explicit Scanner(const CfbApi &api) : order_{api} {}
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    std::string manifest;
    uint64_t bytes = 0;   // a bound on the document's size
    uint64_t largest = 0; // the largest file's size

    void scan(const std::string &path, PackItem *folder) {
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
            // Only the manifest directly in DIR is taken out; a file of that name in a deeper
            // folder is packed as a stream.
            if (depth_ == 0 && fileName == kManifestName) { // unpack's record, no entry
                manifest = path + "/" + fileName;
                continue;
            }
            PackItem item;
            if (take(path + "/" + fileName, fileName, &item))
                folder->children.push_back(std::move(item));
        }
        // Packer::writeFolder creates the middle of this list first, which balances the sibling
        // tree only if the list is in the tree's own order.
        std::sort(folder->children.begin(), folder->children.end(), order_);
        // Sorted, the names that are one name by the format's rule stand together.
        const std::vector<PackItem> &c = folder->children;
        for (size_t i = 1; i < c.size(); ++i)
            if (order_.compare(c[i - 1], c[i]) == 0)
                warnings.push_back(path + ": '" + c[i - 1].fileName + "' and '" + c[i].fileName +
                                   "' differ only in letter case: both are packed, but readers "
                                   "that look names up ignoring case find only one of them");
        // A directory entry takes 128 bytes. The extra one covers the root, which is nobody's
        // child; a deeper folder is counted twice, which only raises the bound. Three children
        // give 512.
        bytes += 128 * (folder->children.size() + 1);
    }

  private:
    TreeOrder order_;
    size_t depth_ = 0; // folders between DIR and the one being read

    bool take(const std::string &path, const std::string &fileName, PackItem *item) {
        struct stat st;
        // lstat does not follow a symbolic link, so a link ends as a problem below, whatever it
        // points to.
        if (lstat(path.c_str(), &st) != 0) {
            problems.push_back(cannotRead(path));
            return false;
        }
        item->fileName = fileName;
        item->device = st.st_dev;
        item->inode = st.st_ino;
        item->modified = st.st_mtim;
        // A bad name does not end the check: a folder is still scanned, so problems inside it are
        // reported as well. The false result then keeps the item out of its parent's children.
        bool ok = checkName(path, fileName, &item->name);
        item->units = nameToUnits(item->name);
        if (S_ISDIR(st.st_mode)) {
            item->folder = true;
            // kuvet cfb ls and unpack open storages no deeper than this.
            if (depth_ == kMaxCfbDepth) {
                problems.push_back(path + ": folders nest more than " +
                                   std::to_string(kMaxCfbDepth) +
                                   " deep here, deeper than a document is read");
                return false;
            }
            // Entries of DIR are taken at depth 0, those of a folder in it at 1. At kMaxCfbDepth
            // files are still taken, but folders are refused above.
            ++depth_;
            scan(path, item);
            --depth_;
        } else if (S_ISREG(st.st_mode)) {
            item->size = static_cast<uint64_t>(st.st_size);
            // The size is rounded up to whole 512-byte sectors, and each sector costs a 4-byte
            // allocation table entry, 1/128 of its size. A file of 1000 bytes counts as 1024 * 129
            // / 128 = 1032.
            bytes += (item->size + 511) / 512 * 512 * 129 / 128;
            if (item->size > largest)
                largest = item->size;
        } else {
            problems.push_back(path + ": neither a regular file nor a folder");
            ok = false;
        }
        return ok;
    }

    bool checkName(const std::string &path, const std::string &fileName, std::string *name) {
        if (!unescapeName(fileName, name)) {
            problems.push_back(path + ": the name is not UTF-8, or has a '%' that is not %XX or " +
                               "%uXXXX (write a '%' as %25)");
            return false;
        }
        if (name->find('\0') != std::string::npos) {
            problems.push_back(path + ": the name holds a NUL (%00), which the document's " +
                               "calls cannot take");
            return false;
        }
        // Units are neither bytes nor characters: a character beyond U+FFFF takes two of them.
        const size_t units = nameToUnits(*name).size();
        if (units > kMaxNameUnits) {
            problems.push_back(path + ": the name has " + std::to_string(units) +
                               " UTF-16 units; a document's names hold at most 31");
            return false;
        }
        // A file named %41 stands for A, which escapes to plain A. Taking it would change its name
        // on unpacking and let it collide with a file really named A.
        const std::string back = escapeName(*name);
        if (back != fileName) {
            problems.push_back(path + ": the name would come back from unpack as '" + back + "'");
            return false;
        }
        return true;
    }
};

} // namespace

PackScan scanPackFolder(const CfbApi &api, const std::string &path, PackItem *root) {
    Scanner scanner(api);
    scanner.scan(path, root);
    return PackScan{std::move(scanner.problems), std::move(scanner.warnings),
                    std::move(scanner.manifest), scanner.bytes, scanner.largest};
}

namespace {

constexpr size_t kPiece = 1 << 20;

std::string replaced(const std::string &path) {
    return path + " was replaced while it was packed (it is no longer the file found there)";
}

std::string changed(const std::string &path) {
    return path + " changed while it was read";
}

bool sameFile(const struct stat &st, const PackItem &item) {
    return st.st_dev == item.device && st.st_ino == item.inode;
}

bool unchanged(const struct stat &st, const PackItem &item) {
    // Nanoseconds count too, since a rewrite of the same length within one second leaves the size
    // and tv_sec alike.
    return static_cast<uint64_t>(st.st_size) == item.size &&
           st.st_mtim.tv_sec == item.modified.tv_sec && st.st_mtim.tv_nsec == item.modified.tv_nsec;
}

// A link, or a name that no longer holds what it did.
std::string whyNotOpened(const std::string &path) {
    // O_NOFOLLOW gives ELOOP on a link, O_DIRECTORY gives ENOTDIR on what is no folder, and a
    // removed name gives ENOENT. This reads errno, so it must run straight after the failed
    // openat.
    return errno == ELOOP || errno == ENOTDIR || errno == ENOENT ? replaced(path)
                                                                 : cannotRead(path);
}

class Closer {
  public:
    explicit Closer(int fd) : fd_(fd) {}
    ~Closer() {
        if (fd_ >= 0)
            close(fd_);
    }
    Closer(const Closer &) = delete;
    Closer &operator=(const Closer &) = delete;

  private:
    int fd_;
};

} // namespace

int openScannedFolder(int parent, const PackItem &item, const std::string &path,
                      std::string &error) {
    // Opened by name within the parent's descriptor, so a folder renamed higher up cannot lead
    // into another tree. The caller closes the descriptor returned.
    const int fd =
        openat(parent, item.fileName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = whyNotOpened(path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !sameFile(st, item)) {
        close(fd);
        error = replaced(path);
        return -1;
    }
    return fd;
}

bool copyScannedFile(int parent, const PackItem &item, const std::string &path,
                     std::vector<char> &buffer,
                     const std::function<bool(const char *, size_t)> &put, std::string &error) {
    // O_NONBLOCK: a FIFO swapped in must not hang the open.
    const int fd =
        openat(parent, item.fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = whyNotOpened(path);
        return false;
    }
    const Closer closer(fd);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, item)) {
        error = replaced(path);
        return false;
    }
    if (!unchanged(st, item)) {
        error = changed(path);
        return false;
    }
    buffer.resize(kPiece);
    uint64_t done = 0;
    // At most item.size bytes are read: 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB if no read
    // comes short. An empty file never reaches put. Bytes appended meanwhile are not taken, but
    // the last check sees the new size.
    while (done < item.size) {
        const uint64_t left = item.size - done;
        const size_t want = left < kPiece ? static_cast<size_t>(left) : kPiece;
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR) {
            throwIfCancelled();
            continue;
        }
        if (n < 0) {
            error = cannotRead(path);
            return false;
        }
        if (n == 0) { // it shrank
            error = changed(path);
            return false;
        }
        // put has already stored the reason for its failure, so error is left as it is.
        if (!put(buffer.data(), static_cast<size_t>(n)))
            return false;
        done += static_cast<uint64_t>(n);
    }
    // Written to while it was read: the bytes taken may mix two versions.
    if (fstat(fd, &st) != 0 || !unchanged(st, item)) {
        error = changed(path);
        return false;
    }
    return true;
}

} // namespace kv::cli
