/*
 * Asks the system about paths before a command uses them and turns each refusal into one sentence.
 * The two sentence builders take errno as a default argument, read at the moment of the call, so
 * without an explicit error they have to follow the failed call directly. The checks only look at
 * a path and return false with error filled; makeFolders() is the one that changes the disk.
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

PathStat::PathStat(const std::string &path) {
    found = stat(path.c_str(), &st) == 0;
    error = found ? 0 : errno;
}

bool checkInput(const std::string &path, const PathStat &stat, std::string &error) {
    if (!stat.found) {
        error = cannotRead(path, stat.error);
        return false;
    }
    if (S_ISDIR(stat.st.st_mode)) {
        error = path + " is a folder";
        return false;
    }
    // Only the permission is asked: opening a FIFO here would block, and
    // reading it would take the bytes the import needs.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
        error = cannotRead(path);
        return false;
    }
    return true;
}

bool checkInput(const std::string &path, std::string &error) {
    return checkInput(path, PathStat(path), error);
}

bool checkReplaceable(const std::string &path, bool force, std::string &error) {
    struct stat st;
    if (force || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        error = cannotWrite(path);
        return false;
    }
    return true;
}

bool makeFolders(const std::string &dir, std::string &error) {
    // Each prefix ending before a '/', then DIR itself.
    for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string part = dir.substr(0, end);
        // For "a/b/" the parts are "a", "a/b" and "a/b/"; the last ends in a slash and is skipped,
        // as its folder was dealt with one step before.
        if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), 0777) != 0) {
            // Kept because stat() may overwrite errno. A failed mkdir() is no error when the part
            // turns out to be a folder, as for one that already exists.
            const int why = errno;
            struct stat st;
            if (stat(part.c_str(), &st) != 0) {
                error = "cannot make the folder " + part + ": " + errnoText(why);
                return false;
            }
            if (!S_ISDIR(st.st_mode)) {
                error = part + " is not a folder";
                return false;
            }
        }
        if (end == std::string::npos)
            return true;
    }
}

} // namespace kv::cli
