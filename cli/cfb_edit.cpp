// kuvet cfb put, rm, mv, mkdir and compact: a compound document changed in
// place through the filter's qelEdit* calls.  Paths are escaped as kuvet
// cfb ls shows them; each change is one commit, so the file is the old
// document or the new one whatever happens while it is written.
#include "cli/cfb.h"
#include "cli/cfb_names.h"
#include "cli/cfb_pack_output.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/signals.h"
#include "cli/stream_input.h"
#include "cli/write_all.h"

#include <kuvet/status.h>
#include <kuvet/storage.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

struct EditApi {
    decltype(&qelEditOpen) open = nullptr;
    decltype(&qelEditPutStream) put = nullptr;
    decltype(&qelEditRemove) remove = nullptr;
    decltype(&qelEditMove) move = nullptr;
    decltype(&qelEditMakeStorage) makeStorage = nullptr;
    decltype(&qelEditCommit) commit = nullptr;
    decltype(&qelEditCompactTo) compactTo = nullptr;
    decltype(&qelEditClose) close = nullptr;
    const FilterLibrary *filter = nullptr;

    bool bind(const FilterLibrary &library) {
        filter = &library;
        return library.getLastReason != nullptr && library.bind(open, "qelEditOpen") &&
               library.bind(put, "qelEditPutStream") && library.bind(remove, "qelEditRemove") &&
               library.bind(move, "qelEditMove") &&
               library.bind(makeStorage, "qelEditMakeStorage") &&
               library.bind(commit, "qelEditCommit") &&
               library.bind(compactTo, "qelEditCompactTo") && library.bind(close, "qelEditClose");
    }
    std::string reason() const {
        KUVETREASON r{};
        filter->getLastReason(&r);
        return r.szText;
    }
};

const EditApi *loadEditApi() {
    const FilterLibrary *filter = loadFilter();
    if (filter == nullptr)
        return nullptr;
    static EditApi api;
    static const bool bound = api.bind(*filter);
    if (!bound) {
        printError("the filter " + filter->path() + " lacks the calls that edit documents");
        return nullptr;
    }
    return &api;
}

// The document held open (and locked) for one change.
class Edit {
  public:
    explicit Edit(const EditApi &api) : api_(api) {}
    ~Edit() {
        if (handle_ != 0)
            api_.close(handle_);
    }
    bool open(const std::string &file) {
        file_ = file;
        handle_ = api_.open(file.c_str());
        return handle_ != 0 || fail();
    }
    // Prints "kuvet: FILE: REASON" for the call that just failed; memory
    // running out ends the command as it does everywhere (the destructor
    // closes the document, which forgets what was written).
    bool fail() const {
        throwIfMemoryFailed();
        printError(file_ + ": " + api_.reason());
        return false;
    }
    int done(bool ok) const {
        return ok && (api_.commit(handle_) == 0 || fail()) ? kExitOk : kExitFailed;
    }
    uintptr_t handle() const { return handle_; }
    const EditApi &api() const { return api_; }

  private:
    const EditApi &api_;
    std::string file_;
    uintptr_t handle_ = 0;
};

// PATH as the library takes it: names unescaped, '/' between them.
bool libraryPath(const std::string &path, const std::string &command, std::string *out) {
    std::vector<std::string> names;
    if (!splitPath(path.size() > 1 && path[0] == '/' ? path.substr(1) : path, &names)) {
        usageError("'" + path + "' is no path of names (Storage/Stream, escaped as kuvet cfb ls " +
                       "shows them)",
                   command);
        return false;
    }
    out->clear();
    for (const std::string &n : names)
        *out += (out->empty() ? "" : "/") + n;
    return true;
}

// The source put reads from, closed however the command ends.
struct FdSource {
    int fd;
    ~FdSource() {
        if (fd >= 0)
            close(fd);
    }
};

// The I/O procedure may not throw: a stop fails the read, and the put
// that fails then ends the command as cancelled (runCfbPut).
int64_t readFd(void *context, void *bytes, uint32_t count) {
    for (;;) {
        if (cancelRequested()) {
            errno = EINTR;
            return -1;
        }
        ssize_t n = read(static_cast<FdSource *>(context)->fd, bytes, count);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// The size of SRC: a regular file's, or for standard input and pipes the
// bytes spooled into an unnamed temporary file first.
int sourceOf(const std::string &src, uint64_t *size, std::string &error) {
    FdSource in{src == "-" ? dup(STDIN_FILENO) : ::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st;
    if (in.fd < 0 || fstat(in.fd, &st) != 0) {
        throwIfCancelled(); // a stop woke an open blocked on a FIFO
        error = src + ": " + std::strerror(errno);
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        *size = static_cast<uint64_t>(st.st_size);
        const int fd = in.fd;
        in.fd = -1;
        return fd;
    }
    FdSource spool{unnamedTemporary(error)};
    std::vector<char> piece(1 << 16);
    // A pipe or a terminal may never end: a stop ends the spool.
    const CopyFailure failed =
        spool.fd >= 0 ? copyAll(in.fd, spool.fd, piece, OnStop::kThrow) : CopyFailure::kNone;
    if (failed != CopyFailure::kNone) {
        error = (failed == CopyFailure::kRead ? src : std::string("the temporary file")) + ": " +
                strerror(errno);
        return -1;
    }
    const off_t total = spool.fd >= 0 ? lseek(spool.fd, 0, SEEK_CUR) : 0;
    if (spool.fd < 0 || total < 0 || lseek(spool.fd, 0, SEEK_SET) != 0)
        return -1;
    *size = static_cast<uint64_t>(total);
    const int fd = spool.fd;
    spool.fd = -1;
    return fd;
}

} // namespace

int runCfbPut(int argc, char **argv) {
    if (argc != 3 && argc != 4)
        return usageError("cfb put takes a FILE, a PATH and a SRC ('-' or none: standard input)",
                          "cfb put");
    std::string path, error;
    if (!libraryPath(argv[2], "cfb put", &path))
        return kExitUsage;
    const EditApi *api = loadEditApi();
    if (api == nullptr)
        return kExitFailed;
    uint64_t size = 0;
    FdSource source{sourceOf(argc == 4 ? argv[3] : "-", &size, error)};
    if (source.fd < 0) {
        printError(error);
        return kExitFailed;
    }
    Edit edit(*api);
    if (!edit.open(argv[1]))
        return kExitFailed;
    if (api->put(edit.handle(), path.c_str(), size, readFd, &source) != 0) {
        // A stop failed the source's read: closing the document takes back
        // what was written.
        throwIfCancelled();
        edit.fail();
        return kExitFailed;
    }
    return edit.done(true);
}

int runCfbRm(int argc, char **argv) {
    bool recursive =
        argc == 4 && (std::strcmp(argv[1], "-r") == 0 || std::strcmp(argv[1], "--recursive") == 0);
    if (argc != 3 && !recursive)
        return usageError("cfb rm takes [-r], a FILE and a PATH", "cfb rm");
    std::string path;
    if (!libraryPath(argv[argc - 1], "cfb rm", &path))
        return kExitUsage;
    const EditApi *api = loadEditApi();
    if (api == nullptr)
        return kExitFailed;
    Edit edit(*api);
    return edit.done(
        edit.open(argv[argc - 2]) &&
        (api->remove(edit.handle(), path.c_str(), recursive ? QEL_EDIT_RECURSIVE : 0) == 0 ||
         edit.fail()));
}

int runCfbMv(int argc, char **argv) {
    if (argc != 4)
        return usageError("cfb mv takes a FILE, an OLD and a NEW path", "cfb mv");
    std::string from, to;
    if (!libraryPath(argv[2], "cfb mv", &from) || !libraryPath(argv[3], "cfb mv", &to))
        return kExitUsage;
    const EditApi *api = loadEditApi();
    if (api == nullptr)
        return kExitFailed;
    Edit edit(*api);
    return edit.done(edit.open(argv[1]) &&
                     (api->move(edit.handle(), from.c_str(), to.c_str()) == 0 || edit.fail()));
}

int runCfbMkdir(int argc, char **argv) {
    if (argc != 3)
        return usageError("cfb mkdir takes a FILE and a PATH", "cfb mkdir");
    std::string path;
    if (!libraryPath(argv[2], "cfb mkdir", &path))
        return kExitUsage;
    const EditApi *api = loadEditApi();
    if (api == nullptr)
        return kExitFailed;
    Edit edit(*api);
    return edit.done(edit.open(argv[1]) &&
                     (api->makeStorage(edit.handle(), path.c_str()) == 0 || edit.fail()));
}

int runCfbCompact(int argc, char **argv) {
    bool force = argc == 3 && std::strcmp(argv[1], "--force") == 0;
    if (argc != 2 && !force)
        return usageError("cfb compact takes [--force] and a FILE", "cfb compact");
    const std::string file = argv[argc - 1];
    const EditApi *api = loadEditApi();
    if (api == nullptr)
        return kExitFailed;
    Edit edit(*api); // held (and locked) until the new file has replaced it
    if (!edit.open(file))
        return kExitFailed;
    PackOutput out;
    std::string error;
    if (!out.open(file, force, error)) {
        printError(error);
        return kExitFailed;
    }
    if (api->compactTo(edit.handle(), out.fd()) != 0) {
        edit.fail();
        return kExitFailed;
    }
    throwIfCancelled(); // a stop during the rewrite: the document stays as it was
    if (!out.commit(error)) {
        printError(error);
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace kv::cli
