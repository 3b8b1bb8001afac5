/*
 * Keeps an ordered record of the files and folders made below one top folder and of the entries
 * renamed out of their way, so that a run can be undone or finished. The caller reserves room,
 * makes or renames something, then has it noted with its device and inode. Undoing walks the
 * records backwards, reaches each folder again through its parent's descriptor, and removes a name
 * only while it still stands for the same inode. Finishing deletes the renamed entries instead.
 */
#include "cli/cfb_unpack_ledger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv::cli {

namespace {

constexpr int kAsideTries = 100;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Without replacing anything; where the file system cannot promise that
// (NFS), a name free just before is taken.
bool renameNoReplace(int folder, const char *from, const char *to) {
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL is the answer of a file system without RENAME_NOREPLACE, and only that leads to the
    // check below. Any other errno goes back to the caller, and setAside() takes EEXIST as a
    // reason to try another name.
    if (errno != EINVAL)
        return false;
    struct stat st;
    if (fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(folder, from, folder, to) == 0;
}

} // namespace

namespace {

// The record layout the kernel writes for getdents64. Records vary in length, so d_reclen gives
// the step from one to the next.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Removes everything inside the open folder fd, reading it with getdents64
// into a buffer on the stack: nothing is allocated, so a clean-up after
// memory ran out still runs.  Passes repeat until one finds nothing left.
bool emptyFolder(int fd) {
    bool ok = true;
    // Deleting while reading can make the kernel skip entries, so a pass that removed something is
    // followed by another from the start. A failed removal ends the work after its pass, or an
    // entry that cannot go would keep the loop running.
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(fd, 0, SEEK_SET) != 0)
            return false;
        alignas(8) char buffer[1024];
        for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < n;) {
                const auto *d = reinterpret_cast<const LinuxDirent64 *>(buffer + at);
                at += d->d_reclen;
                if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
                    continue;
                // Recurses through removeEntryAt(), so each level of nesting holds one open
                // descriptor and one buffer on the stack.
                if (removeEntryAt(fd, d->d_name))
                    removed = true;
                else
                    ok = false;
            }
        }
        if (!ok)
            return false;
    }
    return ok;
}

} // namespace

bool removeEntryAt(int parent, const char *name) {
    struct stat st;
    // A name already missing counts as removed. The type comes from the entry itself, so a
    // symbolic link is unlinked and its target left alone.
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(parent, name, 0) == 0;
    const int fd = openat(parent, name, kFolderFlags);
    if (fd < 0)
        return false;
    const bool emptied = emptyFolder(fd);
    close(fd);
    return emptied && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

void UnpackLedger::reserve() {
    made_.reserve(made_.size() + 1);
    folderEntry_.reserve(folderEntry_.size() + 1);
    asides_.reserve(asides_.size() + 1);
    opened_.reserve(folderEntry_.size() + 1); // the clean-up's, sized without allocating
}

int UnpackLedger::note(int parent, const std::string &name, int fd, bool folder) {
    struct stat st;
    // Device and inode are taken from the open descriptor, not the name, so they identify what was
    // made even if the name is changed later.
    if (fstat(fd, &st) != 0)
        st = {};
    made_.push_back(Entry{parent, name, folder, st.st_dev, st.st_ino});
    return static_cast<int>(made_.size() - 1);
}

int UnpackLedger::folderMade(int parent, const std::string &name, int fd) {
    // Folders have an index of their own beside their place in made_. With folder A, file x and
    // folder B made in that order, folderEntry_ is {0, 2}, so B is folder 1 but entry 2.
    folderEntry_.push_back(note(parent, name, fd, true));
    return static_cast<int>(folderEntry_.size() - 1);
}

int UnpackLedger::fileMade(int parent, const std::string &name, int fd) {
    return note(parent, name, fd, false);
}

// '%' then letters: no escaped name looks like this.
std::string UnpackLedger::asideName() const {
    unsigned char bytes[8] = {};
    // Without random bytes the name is built from the process id and the number of entries set
    // aside so far.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761u ^
                                  static_cast<unsigned long>(asides_.size());
        std::memcpy(bytes, &mix, sizeof mix < sizeof bytes ? sizeof mix : sizeof bytes);
    }
    // The prefix has 18 characters and the eight bytes add 16 hex digits, so 34 and the ending
    // null fit.
    char text[64];
    int at = std::snprintf(text, sizeof text, ".%%kuvet-set-aside-");
    for (const unsigned char b : bytes)
        at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02x", b);
    return text;
}

bool UnpackLedger::setAside(int parent, int parentFd, const std::string &name) {
    for (int n = 0; n < kAsideTries; ++n) {
        Aside a{parent, name, asideName()}; // made whole before the rename
        if (renameNoReplace(parentFd, name.c_str(), a.aside.c_str())) {
            asides_.push_back(std::move(a));
            return true;
        }
        // Only a taken name is worth another try; other errors would come back for any name.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool UnpackLedger::restore(const Aside &a, int parentFd) {
    return parentFd >= 0 && renameNoReplace(parentFd, a.aside.c_str(), a.name.c_str());
}

void UnpackLedger::undoFile(int file, int parentFd) {
    // The name is unlinked only if it still leads to the inode noted. The entry is marked gone
    // either way, so takeBack() passes over it.
    Entry &e = made_[static_cast<size_t>(file)];
    struct stat st;
    if (fstatat(parentFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == e.dev &&
        st.st_ino == e.ino)
        unlinkat(parentFd, e.name.c_str(), 0);
    e.gone = true;
    // Searched from the newest, so the entry set aside last under this name is the one put back.
    for (auto it = asides_.rbegin(); it != asides_.rend(); ++it) {
        if (!it->gone && it->parent == e.parent && it->name == e.name) {
            it->gone = restore(*it, parentFd);
            break;
        }
    }
}

int UnpackLedger::openFolder(int index) {
    if (index == kTop)
        return dirFd_;
    const auto at = static_cast<size_t>(index);
    if (opened_.size() < folderEntry_.size())
        opened_.resize(folderEntry_.size(), -1); // reserved alongside: see takeBack
    if (opened_[at] >= 0)
        return opened_[at];
    const Entry &e = made_[static_cast<size_t>(folderEntry_[at])];
    // Climbs to the top folder and opens downwards from there, one checked step at a time; a
    // parent that is gone or swapped makes everything below it unreachable too.
    const int parent = openFolder(e.parent);
    if (parent < 0 || e.gone)
        return -1;
    const int fd = openat(parent, e.name.c_str(), kFolderFlags);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != e.dev || st.st_ino != e.ino)) {
        close(fd);
        return -1; // swapped for another folder: not ours to empty
    }
    opened_[at] = fd;
    return fd;
}

void UnpackLedger::closeOpened() {
    for (int &fd : opened_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool UnpackLedger::removeMade(const Entry &e) {
    const int parent = openFolder(e.parent);
    if (parent < 0)
        return false;
    struct stat st;
    if (fstatat(parent, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != e.dev ||
        st.st_ino != e.ino)
        return false; // something else stands there now
    return unlinkat(parent, e.name.c_str(), e.folder ? AT_REMOVEDIR : 0) == 0;
}

void UnpackLedger::takeBack() {
    // Sized before anything is removed; without the memory the clean-up
    // still goes as far as DIR's own entries.
    try {
        opened_.resize(folderEntry_.size(), -1);
    } catch (...) {
        opened_.clear();
    }
    const bool deep = opened_.size() == folderEntry_.size();
    // Counts down in step with the folder entries met in reverse. For folder A, file x, folder B
    // it starts at 2, B takes 1, x leaves it alone and A takes 0.
    int folder = static_cast<int>(folderEntry_.size());
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        if (it->folder) {
            --folder;
            if (deep && opened_[static_cast<size_t>(folder)] >= 0) {
                close(opened_[static_cast<size_t>(folder)]); // emptied: about to go
                opened_[static_cast<size_t>(folder)] = -1;
            }
        }
        if (!it->gone && (deep || it->parent == kTop))
            it->gone = removeMade(*it);
    }
    // Runs after the removals because restore() does not replace anything: the names have to be
    // free first.
    for (auto it = asides_.rbegin(); it != asides_.rend(); ++it) {
        if (it->gone || (!deep && it->parent != kTop))
            continue;
        it->gone = restore(*it, openFolder(it->parent));
    }
    closeOpened();
}

bool UnpackLedger::removeSetAside(const std::string &shownDir) {
    bool ok = true;
    try {
        opened_.resize(folderEntry_.size(), -1);
    } catch (...) {
        opened_.clear();
    }
    const bool deep = opened_.size() == folderEntry_.size();
    for (const Aside &a : asides_) {
        if (a.gone)
            continue;
        // The -1 also selects the message below, since errno says nothing about a folder that
        // could not be reached.
        const int parent = deep || a.parent == kTop ? openFolder(a.parent) : -1;
        if (parent < 0 || !removeEntryAt(parent, a.aside.c_str())) {
            // said without allocating: memory may have run out
            std::fprintf(stderr, "kuvet: cannot remove what %s held under the name %s: %s\n",
                         shownDir.c_str(), a.name.c_str(),
                         parent < 0 ? "its folder was moved" : std::strerror(errno));
            ok = false;
        }
    }
    closeOpened();
    return ok;
}

} // namespace kv::cli
