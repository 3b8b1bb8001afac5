// What the host checks of the files a command names before it reads or
// writes them, and the sentences of those failures, worded alike in every
// command: "cannot read X: REASON", "cannot write X: REASON", "X is a
// folder", "X is not a folder" (REASON is the system's, from errno).
#ifndef KUVET_CLI_FILE_CHECKS_H
#define KUVET_CLI_FILE_CHECKS_H

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace kv::cli {

std::string errnoText(int error = errno);

std::string cannotRead(const std::string &path, int error = errno);
std::string cannotWrite(const std::string &path, int error = errno);

// One stat of a path a command was given, from which every check of it is
// answered (the path is asked once, also when it is refused).
struct PathStat {
    PathStat() = default; // no path: standard input
    explicit PathStat(const std::string &path);
    bool found = false; // the stat succeeded
    int error = 0;      // else its errno
    struct stat st {};
    bool isFolder() const { return found && S_ISDIR(st.st_mode); }
};

// Whether PATH can be read as an input file; false with the sentence in
// error ("X is a folder", "cannot read X: No such file or directory").
// Opens nothing that could block (a FIFO is only looked at).
bool checkInput(const std::string &path, const PathStat &stat, std::string &error);
bool checkInput(const std::string &path, std::string &error);

// Whether an existing regular file PATH may be replaced; false with
// "cannot write X: Permission denied" in error when the user may not write
// it (as cp refuses it), unless force.  True when PATH is absent or no
// regular file.
bool checkReplaceable(const std::string &path, bool force, std::string &error);

// Makes the folder DIR and its missing parents, as mkdir -p does; true when
// DIR is a folder afterwards, else false with why not in error ("X is not a
// folder" naming the part that is a file, or "cannot make the folder X:
// REASON").
bool makeFolders(const std::string &dir, std::string &error);

} // namespace kv::cli

#endif
