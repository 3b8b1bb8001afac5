#include "cli/replacement_file.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace kv::cli {

mode_t creationMask() {
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

int createReplacement(const std::string &target, const struct stat *existing,
                      std::string &temporary, std::string &renameTo) {
    renameTo = target;
    char resolved[PATH_MAX];
    struct stat lst;
    if (existing != nullptr && lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) &&
        realpath(target.c_str(), resolved) != nullptr)
        renameTo = resolved; // replace the file the link names, keep the link
    const size_t slash = renameTo.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : renameTo.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? renameTo : renameTo.substr(slash + 1);
    // The name is kept well below the 255-byte limit of a file name.
    std::string pattern = dir + "." + base.substr(0, 200) + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    temporary = std::move(pattern); // no allocation: nothing can throw past mkostemp
    fchmod(fd, existing != nullptr ? (existing->st_mode & 07777) : (0666 & ~creationMask()));
    return fd;
}

} // namespace kv::cli
