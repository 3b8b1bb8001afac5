/*
 * Looks at paths through system calls and answers with a finished sentence, or an empty string
 * when nothing stands in the way. The sentence builders take errno as a default argument, so a
 * check must call them straight after the call that failed. Permissions are asked for the
 * effective user, the one an actual open would be judged by.
 */
#include "cli/file_checks.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::cli {

std::string errnoText(int error) {
    return std::strerror(error);
}

std::string cannotRead(const std::string &path, int error) {
    return "cannot read " + path + ": " + errnoText(error);
}

std::string cannotWrite(const std::string &path, int error) {
    return "cannot write " + path + ": " + errnoText(error);
}

std::string inputProblem(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return cannotRead(path);
    if (S_ISDIR(st.st_mode))
        return path + " is a folder";
    // Only the permission is asked: opening a FIFO here would block, and
    // reading it would take the bytes the import needs.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
        return cannotRead(path);
    return "";
}

std::string replaceProblem(const std::string &path, bool force) {
    struct stat st;
    if (force || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return cannotWrite(path);
    return "";
}

std::string makeFolders(const std::string &dir) {
    // Each prefix ending before a '/', then DIR itself.
    for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        // For "a//b/" the parts are "a", "a/", "a//b" and "a//b/"; those ending in a slash add
        // nothing and are skipped.
        const std::string part = dir.substr(0, end);
        if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), 0777) != 0) {
            // Saved before stat can overwrite errno. A folder that already exists also makes mkdir
            // fail, and passes the checks below.
            const int error = errno;
            struct stat st;
            if (stat(part.c_str(), &st) != 0)
                return "cannot make the folder " + part + ": " + errnoText(error);
            if (!S_ISDIR(st.st_mode))
                return part + " is not a folder";
        }
        if (end == std::string::npos)
            return "";
    }
}

} // namespace kv::cli
