// kuvet cfb unpack [--force] FILE DIR: every storage a folder, every stream
// a file.
//
// Names come from the file, so they are escaped (no '/', no "..", no control
// characters) and every folder and file is made by unpack itself, relative
// to its parent's descriptor, with O_CREAT | O_EXCL | O_NOFOLLOW: nothing is
// ever opened and written through (a link, a device, a FIFO, a hard link to
// a file elsewhere), and no open can block.  A name that already stands in
// DIR is refused unless --force, which sets what stands there aside and
// removes it once the walk is over.  Memory running out, Ctrl-C, SIGTERM and
// SIGHUP take back everything this run made and put back what it set aside.
#include "cli/cfb.h"
#include "cli/cfb_names.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/out_of_memory.h"
#include "cli/signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

// Removes name in the folder parent, a whole folder tree included, never
// following a symbolic link.
bool removeEntry(int parent, const std::string &name) {
    struct stat st;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(parent, name.c_str(), 0) == 0;
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent *d = readdir(dir))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names.push_back(d->d_name);
    bool ok = true;
    for (const std::string &n : names)
        ok = removeEntry(dirfd(dir), n) && ok;
    closedir(dir);
    return ok && unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Closes it now; false when the close reported a failed write.
    bool closeNow() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

  private:
    int fd_;
};

class Unpacker {
  public:
    Unpacker(const CfbDocument &doc, std::string file, std::string dir, bool force)
        : doc_(doc), file_(std::move(file)), dir_(std::move(dir)), force_(force) {}
    // Unless the walk came to its end, what this run made is taken back.
    ~Unpacker() {
        for (const Folder &f : folders_)
            if (f.fd != dirFd_)
                close(f.fd);
        if (!kept_)
            takeBack();
        if (dirFd_ >= 0)
            close(dirFd_);
    }

    bool start() {
        struct stat st;
        const bool existed = lstat(dir_.c_str(), &st) == 0;
        const std::string problem = makeFolders(dir_);
        if (!problem.empty())
            return fail(problem);
        madeDir_ = !existed;
        dirFd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd_ < 0)
            return fail("cannot open the folder " + dir_ + ": " + errnoText());
        folders_.push_back(Folder{dirFd_, {}, {}});
        return true;
    }

    CfbDocument::Visitor visitor() {
        CfbDocument::Visitor v;
        v.entry = [this](const CfbEntry &e, uintptr_t parent) {
            if (!claim(e)) {
                refused_ = e.entry;
                return true;
            }
            if (!e.storage)
                writeStream(e, parent);
            return true;
        };
        v.enter = [this](const CfbEntry &e) { return e.entry != refused_ && enterStorage(e); };
        v.leave = [this](const CfbEntry &) {
            close(folders_.back().fd);
            folders_.pop_back();
        };
        return v;
    }

    // The walk is over: what was written stays.
    void keep() {
        kept_ = true;
        for (const SetAside &a : asides_) {
            bool removed = false, memory = false;
            try {
                removed = removeEntry(dirFd_, a.aside);
            } catch (const std::bad_alloc &) {
                memory = true;
            }
            if (!removed) { // said without allocating: memory may have run out
                std::fprintf(stderr, "kuvet: cannot remove %s/%s, which %s/%s was before: %s\n",
                             dir_.c_str(), a.aside.c_str(), dir_.c_str(), a.name.c_str(),
                             memory ? kMemoryRanOut : std::strerror(errno));
                ok_ = false;
            }
        }
    }
    bool ok() const { return ok_; }

  private:
    struct SetAside {
        std::string name;  // below DIR, where it stood
        std::string aside; // below DIR, where it waits
    };
    struct Folder {
        int fd;
        std::string path;            // below DIR, escaped, "" for DIR itself
        std::set<std::string> names; // taken in this folder
    };

    bool fail(const std::string &message) {
        printCfbError(message);
        ok_ = false;
        return false;
    }
    std::string shown(const CfbEntry &e) const { return dir_ + "/" + joinPath(e.path); }
    std::string below(const std::string &name) const {
        const std::string &parent = folders_.back().path;
        return parent.empty() ? name : parent + "/" + name;
    }

    // Two entries of one name in one storage would write one file twice.
    bool claim(const CfbEntry &e) {
        if (folders_.back().names.insert(escapeName(e.path.back())).second)
            return true;
        return fail(file_ + " holds two entries named " + joinPath(e.path) +
                    "; only the first is unpacked");
    }

    // Without replacing anything; where the file system cannot promise that
    // (NFS), a name free just before is taken.
    bool renameAside(const SetAside &a) {
        if (renameat2(dirFd_, a.name.c_str(), dirFd_, a.aside.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL)
            return false;
        struct stat st;
        if (fstatat(dirFd_, a.aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        return renameat(dirFd_, a.name.c_str(), dirFd_, a.aside.c_str()) == 0;
    }

    // What already stands under a name: refused, or with --force set aside
    // under a name of its own in the same folder (removed by keep(), put
    // back by takeBack()).
    bool makeRoom(const CfbEntry &e, const std::string &name) {
        if (!force_)
            return fail("cannot unpack " + joinPath(e.path) + ": " + shown(e) +
                        " already exists (--force replaces it)");
        asides_.reserve(asides_.size() + 1);
        for (int n = 0; n < 1000; ++n) {
            // Made whole before the rename, so that noting it cannot fail after.
            SetAside a{below(name),
                       (folders_.back().path.empty() ? "" : folders_.back().path + "/") +
                           ".kuvet-replaced." + std::to_string(getpid()) + "." +
                           std::to_string(asides_.size() + size_t(n))};
            if (renameAside(a)) {
                asides_.push_back(std::move(a));
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        return fail("cannot replace " + shown(e) + ": " + errnoText());
    }

    bool enterStorage(const CfbEntry &e) {
        const std::string name = escapeName(e.path.back());
        const int parent = folders_.back().fd;
        folders_.reserve(folders_.size() + 1);
        // Noted before it is made, so that nothing made goes unnoted.
        made_.push_back(Made{below(name), true});
        bool made = mkdirat(parent, name.c_str(), 0777) == 0;
        if (!made && errno == EEXIST && makeRoom(e, name))
            made = mkdirat(parent, name.c_str(), 0777) == 0;
        if (!made) {
            made_.pop_back();
            if (errno != EEXIST || force_)
                fail("cannot make " + shown(e) + ": " + errnoText());
            return false;
        }
        const int fd =
            openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail("cannot open the folder " + shown(e) + ": " + errnoText());
        folders_.push_back(Folder{fd, made_.back().path, {}});
        return true;
    }

    int createFile(const CfbEntry &e, const std::string &name) {
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        made_.push_back(Made{below(name), false}); // noted before it is made
        int fd = openat(folders_.back().fd, name.c_str(), flags, 0666);
        if (fd < 0 && errno == EEXIST && makeRoom(e, name))
            fd = openat(folders_.back().fd, name.c_str(), flags, 0666);
        if (fd < 0) {
            made_.pop_back();
            if (errno != EEXIST || force_) {
                throwIfMemoryFailed();
                fail(cannotWrite(shown(e)));
            }
        }
        return fd;
    }

    void writeStream(const CfbEntry &e, uintptr_t parent) {
        const CfbApi &api = doc_.api();
        forgetMemoryFailure();
        const uintptr_t stream = api.openEntry64(parent, e.entry, QEL_STGTY_STREAM);
        if (stream == 0) {
            throwIfMemoryFailed();
            fail(file_ + ": the stream " + joinPath(e.path) + " cannot be opened");
            return;
        }
        struct CloseStream {
            const CfbApi &api;
            uintptr_t stream;
            ~CloseStream() { api.closeStream(stream); }
        } closer{api, stream};
        Descriptor out(createFile(e, escapeName(e.path.back())));
        if (out.get() < 0)
            return;
        // A second Ctrl-C exits at once: the file half written goes with it.
        struct Remembered {
            int slot;
            ~Remembered() { forgetTemporary(slot); }
        } remembered{rememberTemporary(dir_ + "/" + made_.back().path)};
        const int64_t copied = doc_.copyStream(stream, out.get());
        if (copied < 0)
            fail(cannotWrite(shown(e)));
        else if (static_cast<uint64_t>(copied) < e.size)
            fail(doc_.damage(joinPath(e.path), copied, e.size));
        if (!out.closeNow() && copied >= 0)
            fail(cannotWrite(shown(e)));
    }

    // Removes what this run made, the last first, puts back what --force set
    // aside, and removes DIR when it made it.
    void takeBack() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            unlinkat(dirFd_, it->path.c_str(), it->folder ? AT_REMOVEDIR : 0);
        for (auto it = asides_.rbegin(); it != asides_.rend(); ++it)
            renameat(dirFd_, it->aside.c_str(), dirFd_, it->name.c_str());
        if (madeDir_)
            rmdir(dir_.c_str());
    }

    struct Made {
        std::string path; // below DIR
        bool folder;
    };

    const CfbDocument &doc_;
    std::string file_, dir_;
    bool force_;
    int dirFd_ = -1;
    bool madeDir_ = false;
    std::vector<Folder> folders_;
    std::vector<Made> made_;
    std::vector<SetAside> asides_;
    bool ok_ = true;
    bool kept_ = false;
    uint32_t refused_ = UINT32_MAX; // the storage whose name was taken already
};

} // namespace

int runCfbUnpack(int argc, char **argv) {
    Arguments args;
    if (!splitArguments(argc, argv, {"--force"}, "cfb unpack", args))
        return kExitUsage;
    if (args.operands.size() != 2)
        return usageError("cfb unpack takes a FILE and a DIR", "cfb unpack");
    const std::string &file = args.operands[0], &dir = args.operands[1];
    const bool force = args.has("--force");
    const std::unique_ptr<CfbDocument> doc = openCfbDocument(file);
    if (!doc)
        return kExitFailed;
    Unpacker unpacker(*doc, file, dir, force);
    if (!unpacker.start())
        return kExitFailed;
    const bool walked = doc->walk(unpacker.visitor());
    unpacker.keep();
    for (const std::string &problem : doc->problems())
        printCfbError(problem);
    return walked && unpacker.ok() ? kExitOk : kExitFailed;
}

} // namespace kv::cli
