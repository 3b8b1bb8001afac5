// Inputs and outputs that are streams rather than files: '-', the names of
// descriptors (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), and paths that cannot seek (a pipe, a FIFO, a process
// substitution, a terminal or other character device, a socket).
//
// Such an input is read as standard input is: an XWD file into memory, a
// compound document spooled to an unnamed temporary file in TMPDIR.  An
// output that names a descriptor is written through that descriptor, as
// '-' is, never replaced by a new file (which would lose what a
// redirection such as `>> log` already holds).
#ifndef KUVET_CLI_STREAM_INPUT_H
#define KUVET_CLI_STREAM_INPUT_H

#include "cli/file_checks.h"

#include <string>

namespace kv::cli {

// The descriptor that path names (1 for "-" as an output is not asked
// here), or -1 when it names none or that descriptor is not open.
int namedDescriptor(const std::string &path);

// Whether an input must be read as a stream: "-", a named descriptor that
// cannot seek, or a path that is no regular file, folder or block device.
// The path's stat, when given, is the caller's (cli/file_checks.h).
bool isStreamInput(const std::string &path);
bool isStreamInput(const std::string &path, const PathStat &stat);

// How the user calls an input in a sentence: "standard input" for "-".
std::string shownInput(const std::string &path);

// A descriptor to read that input from (the caller closes it); -1 with the
// sentence in error.  Opening a FIFO blocks until a writer comes (a stop
// ends the wait).
int openStreamInput(const std::string &path, std::string &error);

// The folder of temporary files: TMPDIR, or /tmp when it is unset or empty.
std::string temporaryFolder();

// An unnamed temporary file in temporaryFolder(), open for reading and
// writing; -1 with a sentence naming the folder and the system's reason.
int unnamedTemporary(std::string &error);

// Copies all of `in` to a new unnamedTemporary() and returns it positioned
// at its start; -1 with the sentence in error (reading `shown` or writing
// the temporary file failed).  Throws Cancelled once a stop is asked for.
int spoolInput(int in, const std::string &shown, std::string &error);

} // namespace kv::cli

#endif
