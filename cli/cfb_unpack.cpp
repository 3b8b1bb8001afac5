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
// SIGHUP take back everything this run made and put back what it set aside,
// through the descriptors of the folders it made (cfb_unpack_ledger.h); a stream
// that cannot be written whole leaves what stood there before, or nothing.
#include "cli/cfb.h"
#include "cli/cfb_manifest.h"
#include "cli/cfb_names.h"
#include "cli/cfb_unpack_ledger.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/messages.h"
#include "cli/signals.h"
#include "cli/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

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
        if (!kept_ && ledger_)
            ledger_->takeBack();
        if (!kept_ && madeDir_)
            rmdir(dir_.c_str());
        ledger_.reset();
        if (dirFd_ >= 0)
            close(dirFd_);
    }

    bool start() {
        struct stat st;
        const bool existed = lstat(dir_.c_str(), &st) == 0;
        std::string problem;
        if (!makeFolders(dir_, problem))
            return fail(problem);
        madeDir_ = !existed;
        dirFd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd_ < 0)
            return fail("cannot open the folder " + dir_ + ": " + errnoText());
        ledger_ = std::make_unique<UnpackLedger>(dirFd_);
        folders_.push_back(Folder{dirFd_, UnpackLedger::kTop, {}, {}});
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
        if (!ledger_->removeSetAside(dir_))
            ok_ = false;
    }
    bool ok() const { return ok_; }

    // Writes the record pack reads (cli/cfb_manifest.h) at the top of DIR.
    // Its name is no entry's, so only an earlier unpack can have left one
    // there; --force replaces that.
    void writeManifest(const std::string &text) {
        const std::string shownName = dir_ + "/" + kManifestName;
        if (force_ && unlinkat(dirFd_, kManifestName, 0) != 0 && errno != ENOENT) {
            fail("cannot replace " + shownName + ": " + errnoText());
            return;
        }
        ledger_->reserve(); // so that what is made goes noted
        Descriptor out(openat(dirFd_, kManifestName,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.get() >= 0)
            ledger_->fileMade(UnpackLedger::kTop, kManifestName, out.get());
        if (out.get() < 0) {
            fail(errno == EEXIST
                     ? "cannot unpack: " + shownName + " already exists (--force replaces it)"
                     : cannotWrite(shownName));
            return;
        }
        if (!writeAll(out.get(), text.data(), text.size(), OnStop::kThrow) || !out.closeNow())
            fail(cannotWrite(shownName));
    }

  private:
    struct Folder {
        int fd;
        int index;                   // the ledger's
        std::string path;            // below DIR, escaped, "" for DIR itself
        std::set<std::string> names; // taken in this folder
    };

    bool fail(const std::string &message) {
        printError(message);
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

    // What already stands under a name: refused, or with --force set aside
    // (removed by keep(), put back by takeBack()).
    bool makeRoom(const CfbEntry &e, const std::string &name) {
        if (!force_)
            return fail("cannot unpack " + joinPath(e.path) + ": " + shown(e) +
                        " already exists (--force replaces it)");
        ledger_->reserve();
        if (ledger_->setAside(folders_.back().index, folders_.back().fd, name))
            return true;
        return fail("cannot replace " + shown(e) + ": " + errnoText());
    }

    bool enterStorage(const CfbEntry &e) {
        const std::string name = escapeName(e.path.back());
        const int parent = folders_.back().fd;
        folders_.reserve(folders_.size() + 1);
        std::string path = below(name);
        ledger_->reserve(); // so that nothing made goes unnoted
        bool made = mkdirat(parent, name.c_str(), 0777) == 0;
        if (!made && errno == EEXIST && makeRoom(e, name))
            made = mkdirat(parent, name.c_str(), 0777) == 0;
        if (!made) {
            if (errno != EEXIST || force_)
                fail("cannot make " + shown(e) + ": " + errnoText());
            return false;
        }
        const int fd =
            openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            return fail("cannot open the folder " + shown(e) + ": " + errnoText());
        }
        const int index = ledger_->folderMade(folders_.back().index, name, fd);
        folders_.push_back(Folder{fd, index, std::move(path), {}});
        return true;
    }

    // The file's descriptor and its ledger index, or -1.
    int createFile(const CfbEntry &e, const std::string &name, int *made) {
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        ledger_->reserve(); // so that nothing made goes unnoted
        int fd = openat(folders_.back().fd, name.c_str(), flags, 0666);
        if (fd < 0 && errno == EEXIST && makeRoom(e, name))
            fd = openat(folders_.back().fd, name.c_str(), flags, 0666);
        if (fd < 0) {
            if (errno != EEXIST || force_) {
                throwIfMemoryFailed();
                fail(cannotWrite(shown(e)));
            }
            return -1;
        }
        *made = ledger_->fileMade(folders_.back().index, name, fd);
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
        const std::string name = escapeName(e.path.back());
        int made = -1;
        Descriptor out(createFile(e, name, &made));
        if (out.get() < 0)
            return;
        // A second Ctrl-C exits at once: the file half written goes with it.
        struct Remembered {
            int slot;
            ~Remembered() { forgetTemporary(slot); }
        } remembered{rememberTemporaryIn(folders_.back().fd, name)};
        // Left by a cancel or memory running out: the file half written goes
        // at once, through the folder it is in, and what it replaced is back.
        struct Unfinished {
            UnpackLedger &ledger;
            int made, folder;
            bool done = false;
            ~Unfinished() {
                if (!done)
                    ledger.undoFile(made, folder);
            }
        } unfinished{*ledger_, made, folders_.back().fd};
        const int64_t copied = doc_.copyStream(stream, out.get());
        bool whole = copied >= 0 && static_cast<uint64_t>(copied) >= e.size;
        if (copied < 0)
            fail(cannotWrite(shown(e)));
        else if (static_cast<uint64_t>(copied) < e.size)
            fail(doc_.damage(joinPath(e.path), copied, e.size));
        if (!out.closeNow() && copied >= 0) {
            fail(cannotWrite(shown(e)));
            whole = false;
        }
        unfinished.done = whole; // else what stood there comes back, or nothing stays
    }

    const CfbDocument &doc_;
    std::string file_, dir_;
    bool force_;
    int dirFd_ = -1;
    bool madeDir_ = false;
    std::vector<Folder> folders_;
    std::unique_ptr<UnpackLedger> ledger_;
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
    // Each entry's class id, state bits and times, for the manifest.
    Manifest manifest;
    manifest.root = doc->rootMeta();
    bool kept = !sameMeta(manifest.root, defaultMeta(true, false));
    std::vector<std::pair<uint32_t, ManifestEntry>> numbered;
    CfbDocument::Visitor visitor = unpacker.visitor();
    visitor.entry = [&, unpack = visitor.entry](const CfbEntry &e, uintptr_t parent) {
        if (!e.damaged) {
            numbered.emplace_back(e.entry,
                                  ManifestEntry{joinPath(e.path), e.storage, e.meta, e.msiName});
            kept = kept || e.msiName || !sameMeta(e.meta, defaultMeta(false, e.storage));
        }
        return unpack(e, parent);
    };
    const bool walked = doc->walk(visitor);
    if (kept) {
        std::stable_sort(numbered.begin(), numbered.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &[entry, e] : numbered)
            manifest.entries.push_back(std::move(e));
        unpacker.writeManifest(formatManifest(manifest));
    }
    unpacker.keep();
    for (const std::string &problem : doc->problems())
        printError(problem);
    return walked && unpacker.ok() ? kExitOk : kExitFailed;
}

} // namespace kv::cli
