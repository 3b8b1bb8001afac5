// kuvet cfb cat FILE PATH: a stream's bytes to standard output.  PATH names
// storages and the stream with '/' between them, escaped as kuvet cfb ls
// shows them, and is looked up case-blind as the directory search is.
#include "cli/cfb.h"
#include "cli/cfb_names.h"
#include "cli/commands.h"
#include "cli/out_of_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kv::cli {

namespace {

bool sameCaseBlind(const std::string &a, const std::string &b) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

struct Found {
    const std::string *name;
    int32_t type = 0;
    uint32_t size = 0;
    bool outOfMemory = false;
};

// The type and size of the entry a name finds directly inside a storage.
Found find(const CfbApi &api, uintptr_t storage, const std::string &name) {
    Found f{&name};
    forgetMemoryFailure();
    const int32_t visited = api.enumStorage(
        storage,
        [](void *context, uint32_t, const char *entryName, int32_t type, uint32_t size) {
            auto *found = static_cast<Found *>(context);
            try { // nothing may unwind through the library
                if (!sameCaseBlind(entryName, *found->name))
                    return int32_t{0};
            } catch (const std::bad_alloc &) {
                found->outOfMemory = true;
                return int32_t{1};
            }
            found->type = type;
            found->size = size;
            return int32_t{1};
        },
        &f);
    if (f.outOfMemory || (visited < 0 && memoryFailed()))
        throw std::bad_alloc();
    return f;
}

int catStream(const CfbDocument &doc, const std::string &file, const std::string &path,
              const std::vector<std::string> &names) {
    const CfbApi &api = doc.api();
    std::vector<uintptr_t> storages;
    auto closeAll = [&] {
        for (auto it = storages.rbegin(); it != storages.rend(); ++it)
            api.closeStorage(*it);
    };
    uintptr_t at = doc.root();
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const Found f = find(api, at, names[i]);
        forgetMemoryFailure();
        at = f.type == QEL_STGTY_STORAGE ? api.openStorage(at, names[i].c_str()) : 0;
        if (at == 0) {
            if (memoryFailed()) {
                closeAll();
                throw std::bad_alloc();
            }
            printCfbError(file + " has no storage " +
                          joinPath({names.begin(), names.begin() + static_cast<long>(i) + 1}));
            closeAll();
            return kExitFailed;
        }
        storages.push_back(at);
    }
    const Found f = find(api, at, names.back());
    forgetMemoryFailure();
    const uintptr_t stream =
        f.type == QEL_STGTY_STREAM ? api.openStream(at, names.back().c_str()) : 0;
    if (stream == 0 && memoryFailed()) {
        closeAll();
        throw std::bad_alloc();
    }
    int result = kExitOk;
    if (f.type == QEL_STGTY_STORAGE) {
        printCfbError(path + " in " + file + " is a storage, not a stream");
        result = kExitFailed;
    } else if (stream == 0) {
        printCfbError(file + " has no stream " + path);
        result = kExitFailed;
    } else {
        const int64_t copied = doc.copyStream(stream, stdout);
        if (copied < 0 || std::fflush(stdout) != 0) {
            printCfbError(std::string("cannot write standard output: ") + std::strerror(errno));
            result = kExitFailed;
        } else if (copied < f.size) {
            printCfbError(doc.damage(names, copied, f.size));
            result = kExitFailed;
        }
        api.closeStream(stream);
    }
    closeAll();
    return result;
}

} // namespace

int runCfbCat(int argc, char **argv) {
    if (argc != 3)
        return usageError("cfb cat takes a FILE and a PATH", "cfb cat");
    const std::string file = argv[1], path = argv[2];
    std::vector<std::string> names;
    // "/Workbook" names what "Workbook" does: every path starts at the root.
    if (!splitPath(path.size() > 1 && path[0] == '/' ? path.substr(1) : path, &names))
        return usageError("'" + path + "' is no path of names (Storage/Stream, escaped as " +
                              "kuvet cfb ls shows them)",
                          "cfb cat");
    const std::unique_ptr<CfbDocument> doc = openCfbDocument(file);
    if (!doc)
        return kExitFailed;
    return catStream(*doc, file, path, names);
}

} // namespace kv::cli
