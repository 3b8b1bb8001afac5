// The temporary file that replaces an output only once it is complete.
#ifndef KUVET_CLI_REPLACEMENT_FILE_H
#define KUVET_CLI_REPLACEMENT_FILE_H

#include <string>
#include <sys/stat.h>

namespace kv::cli {

// The process's umask, read once.  umask can only be read by setting it, so
// the first call must come before other threads create files (a batch makes
// it before its workers start).
mode_t creationMask();

// The file path names once its symbolic links are followed, as a shell's
// redirection follows them: a dangling link leads to the file it would
// create.  False with errno set for a loop (ELOOP), or for a link the
// kernel's protected_symlinks rule would not follow for a redirection
// (EACCES: a link in a sticky, world-writable folder, owned neither by this
// user nor by the folder's owner).
bool followLinks(const std::string &path, std::string *target);

// Creates the file that will replace `target` (absent, or a regular file
// whose stat is `existing`): beside the file the target names once its
// links are followed (followLinks), so the rename stays on one file system
// and a symbolic link keeps pointing where it did, whether its target
// exists or not, with the target's mode or the mode a new file would get.  Returns
// its descriptor, its path in `temporary` and the path to rename it onto in
// `renameTo`; -1 with errno set when it cannot be created.
int createReplacement(const std::string &target, const struct stat *existing,
                      std::string &temporary, std::string &renameTo);

// An output that replaces a regular file (or takes a new name) only once it
// is whole, for every command that writes one: the temporary file of
// createReplacement, known to the second signal's clean-up while it exists,
// renamed onto the target by commit and removed by discard (or when the
// object goes).
//
// A target the user may write in a folder they may not (no temporary file
// can be made beside it) is refused, saying so, unless force: then the
// output goes to an unnamed temporary file in TMPDIR and commit rewrites
// the target in place, as cp does (not atomic: a failure during that copy
// leaves the target incomplete).
class ReplacementFile {
  public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;
    ~ReplacementFile() { discard(); }

    // For `target`, absent or the regular file whose stat is `existing`;
    // false with the sentence in `error` when it may not be replaced (see
    // checkReplaceable) or the temporary file cannot be made.
    bool open(const std::string &target, const struct stat *existing, bool force,
              std::string &error);
    int fd() const { return fd_; }

    // The temporary file becomes the target, written to the disk first when
    // `sync` and it replaces a file; true at once when nothing is open.
    bool commit(bool sync, std::string &error);
    // Whether the last commit wrote the file to the disk before its rename.
    bool synced() const { return synced_; }
    void discard();

  private:
    bool rewriteInPlace(bool sync, std::string &error);

    bool inPlace_ = false;
    int fd_ = -1;
    int slot_ = -1;
    bool synced_ = false;
    std::string temporary_, renameTo_;
};

} // namespace kv::cli

#endif
