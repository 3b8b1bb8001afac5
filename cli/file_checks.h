// What the host checks of the files a command names before it reads or
// writes them, and the sentences of those failures, worded alike in every
// command: "cannot read X: REASON", "cannot write X: REASON", "X is a
// folder", "X is not a folder" (REASON is the system's, from errno).
#ifndef KUVET_CLI_FILE_CHECKS_H
#define KUVET_CLI_FILE_CHECKS_H

#include <cerrno>
#include <string>

namespace kv::cli {

std::string errnoText(int error = errno);

std::string cannotRead(const std::string &path, int error = errno);
std::string cannotWrite(const std::string &path, int error = errno);

// Why PATH cannot be read as an input file ("X is a folder", "cannot read X:
// No such file or directory"); "" when it can.  Opens nothing that could
// block (a FIFO is only looked at).
std::string inputProblem(const std::string &path);

// Why an existing regular file PATH may not be replaced: "cannot write X:
// Permission denied" when the user may not write it (as cp refuses it),
// unless force; "" when it may, or when PATH is absent or no regular file.
std::string replaceProblem(const std::string &path, bool force);

// Makes the folder DIR and its missing parents, as mkdir -p does; "" when
// DIR is a folder afterwards, else why not ("X is not a folder" naming the
// part that is a file, or "cannot make the folder X: REASON").
std::string makeFolders(const std::string &dir);

} // namespace kv::cli

#endif
