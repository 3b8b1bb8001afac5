// The rules every host and the driver follow to write an output that
// replaces a file, written once: the driver's own path output (a host that
// names OUT by path) and kuvet's temporary-file-and-rename both use them.
//
// - A symbolic link is followed as a shell's redirection follows it (a
//   dangling link leads to the file it would create); the link stays and
//   the file it names is replaced.  Links the kernel's protected_symlinks
//   rule would not follow for a redirection are refused (EACCES).
// - The new content goes to a temporary file beside that file, made
//   exclusively, with the mode of the file it replaces or the mode a new
//   file gets (0666 less the umask).
// - /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N name a
//   descriptor: it is written through, as "-" is, never replaced (which
//   would lose what a redirection such as `>> log` holds).
// - Only a rename over an existing file syncs the data first: a crash could
//   otherwise leave an empty file where the old content was.  A new name
//   loses nothing, as with cp or a redirection.
//
// Plain C-style calls (fixed buffers, errno), so the driver, built without
// exceptions, shares them with the host.
#ifndef KUVET_DRIVER_REPLACEMENT_H
#define KUVET_DRIVER_REPLACEMENT_H

#include <stddef.h>
#include <sys/stat.h>

namespace vordel {

// The open descriptor path names (/dev/stdin 0, /dev/stdout 1, /dev/stderr
// 2, /dev/fd/N, /proc/self/fd/N), or -1 when it names none that is open.
int namedDescriptor(const char *path);

// The file `path` names once its links are followed, into target (size
// bytes); false with errno set (ELOOP, EACCES, ENAMETOOLONG, ...).
bool followOutputLinks(const char *path, char *target, size_t size);

// Creates the temporary file beside `target` (links already followed),
// with the mode of `existing` when it is given; its path goes to temporary
// (size bytes).  The descriptor, or -1 with errno set.
int createBeside(const char *target, const struct stat *existing, char *temporary, size_t size);

// Closes fd and renames temporary onto target, syncing first when `sync`
// and a file stands at target; *synced says whether it did.  False with
// errno set (the temporary file is then still there).
bool replaceWith(int fd, const char *temporary, const char *target, bool sync, bool *synced);

} // namespace vordel

#endif
