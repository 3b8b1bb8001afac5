// kuvet cfb unpack FILE DIR: every storage a folder, every stream a file.
//
// Names come from the file, so they are escaped (no '/', no "..", no control
// characters) and every folder and file is made relative to its parent's
// descriptor without following symbolic links: nothing is ever written
// outside DIR, whatever the document or DIR's old content holds.
#include "cli/cfb.h"
#include "cli/cfb_names.h"
#include "cli/commands.h"
#include "cli/file_checks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

class Unpacker {
  public:
    Unpacker(const CfbDocument &doc, std::string file, std::string dir)
        : doc_(doc), file_(std::move(file)), dir_(std::move(dir)) {}
    ~Unpacker() {
        for (const Folder &f : folders_)
            close(f.fd);
    }

    bool start() {
        const std::string problem = makeFolders(dir_);
        if (!problem.empty())
            return fail(problem);
        const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return fail("cannot open the folder " + dir_ + ": " + std::strerror(errno));
        folders_.push_back(Folder{fd, {}});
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

    bool ok() const { return ok_; }

  private:
    struct Folder {
        int fd;
        std::set<std::string> names; // taken in this folder
    };

    bool fail(const std::string &message) {
        printCfbError(message);
        ok_ = false;
        return false;
    }
    std::string shown(const CfbEntry &e) const { return dir_ + "/" + joinPath(e.path); }

    // Two entries of one name in one storage would write one file twice.
    bool claim(const CfbEntry &e) {
        if (folders_.back().names.insert(escapeName(e.path.back())).second)
            return true;
        return fail(file_ + " holds two entries named " + joinPath(e.path) +
                    "; only the first is unpacked");
    }

    bool enterStorage(const CfbEntry &e) {
        const std::string name = escapeName(e.path.back());
        const int parent = folders_.back().fd;
        if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
            return fail("cannot make " + shown(e) + ": " + std::strerror(errno));
        const int fd =
            openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail("cannot open the folder " + shown(e) + ": " + std::strerror(errno));
        folders_.push_back(Folder{fd, {}});
        return true;
    }

    void writeStream(const CfbEntry &e, uintptr_t parent) {
        const CfbApi &api = doc_.api();
        const uintptr_t stream = api.openStream(parent, e.path.back().c_str());
        if (stream == 0) {
            fail(file_ + ": the stream " + joinPath(e.path) + " cannot be opened");
            return;
        }
        const std::string name = escapeName(e.path.back());
        const int fd = openat(folders_.back().fd, name.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            fail("cannot write " + shown(e) + ": " + std::strerror(errno));
        } else {
            const int64_t copied = doc_.copyStream(stream, fd);
            if (copied < 0)
                fail("cannot write " + shown(e) + ": " + std::strerror(errno));
            else if (copied < e.size)
                fail(file_ + ": the stream " + joinPath(e.path) + " is damaged: only " +
                     std::to_string(copied) + " of its " + std::to_string(e.size) +
                     " bytes can be read");
            if (close(fd) != 0 && copied >= 0)
                fail("cannot write " + shown(e) + ": " + std::strerror(errno));
        }
        api.closeStream(stream);
    }

    const CfbDocument &doc_;
    std::string file_, dir_;
    std::vector<Folder> folders_;
    bool ok_ = true;
    uint32_t refused_ = UINT32_MAX; // the storage whose name was taken already
};

} // namespace

int runCfbUnpack(int argc, char **argv) {
    if (argc != 3)
        return usageError("cfb unpack takes a FILE and a DIR", "cfb unpack");
    const std::string file = argv[1], dir = argv[2];
    const std::unique_ptr<CfbDocument> doc = openCfbDocument(file);
    if (!doc)
        return kExitFailed;
    Unpacker unpacker(*doc, file, dir);
    if (!unpacker.start())
        return kExitFailed;
    const bool walked = doc->walk(unpacker.visitor());
    if (!walked && !doc->problem().empty())
        printCfbError(doc->problem());
    return walked && unpacker.ok() ? kExitOk : kExitFailed;
}

} // namespace kv::cli
