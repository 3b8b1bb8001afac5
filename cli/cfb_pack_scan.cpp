#include "cli/cfb_pack_scan.h"

#include "cli/ascii_case.h"
#include "cli/cfb_document.h"
#include "cli/cfb_names.h"
#include "cli/file_checks.h"
#include "cli/out_of_memory.h"
#include "cli/signals.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace kv::cli {

namespace {

constexpr size_t kMaxNameBytes = 31;

// The order of a storage's sibling tree: shorter names first, then the
// bytes as signed values.
bool treeOrder(const PackItem &a, const PackItem &b) {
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

class Scanner {
  public:
    std::vector<std::string> problems;
    uint64_t bytes = 0; // a bound on the document's size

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
            PackItem item;
            if (take(path + "/" + fileName, fileName, &item))
                folder->children.push_back(std::move(item));
        }
        std::sort(folder->children.begin(), folder->children.end(), treeOrder);
        std::unordered_map<std::string, const PackItem *> folded;
        for (const PackItem &item : folder->children) {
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

    bool take(const std::string &path, const std::string &fileName, PackItem *item) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            problems.push_back(cannotRead(path));
            return false;
        }
        item->fileName = fileName;
        item->device = st.st_dev;
        item->inode = st.st_ino;
        item->modified = st.st_mtim;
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
            if (item->size > kMaxPackBytes) {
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

} // namespace

PackScan scanPackFolder(const std::string &path, PackItem *root) {
    Scanner scanner;
    scanner.scan(path, root);
    return PackScan{std::move(scanner.problems), scanner.bytes};
}

} // namespace kv::cli
