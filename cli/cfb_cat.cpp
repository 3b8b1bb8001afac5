// kuvet cfb cat FILE PATH: a stream's bytes to standard output.  PATH names
// storages and the stream with '/' between them, escaped as kuvet cfb ls
// shows them.  Each name is matched unit for unit first, then as the same
// name by the format's rule (length, simple uppercase of each unit); a name
// that fits two entries is refused, saying so.  Entries are opened by their number, so the one
// matched is the one read.
#include "cli/cfb.h"
#include "cli/cfb_names.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kv::cli {

namespace {

// The same name by the document format's rule: length, then the simple
// uppercase of each UTF-16 unit (the library's comparison).
bool sameName(const CfbApi &api, const std::string &a, const std::string &b) {
    const std::u16string x = nameToUnits(a), y = nameToUnits(b);
    return api.compareNames(
               reinterpret_cast<const uint16_t *>(x.data()), static_cast<uint32_t>(x.size()),
               reinterpret_cast<const uint16_t *>(y.data()), static_cast<uint32_t>(y.size())) == 0;
}

struct Match {
    std::vector<CfbChild> exact, caseBlind;
    // The entries the name stands for: the exact ones when there are any.
    const std::vector<CfbChild> &best() const { return exact.empty() ? caseBlind : exact; }
};

// The entries of that type directly inside a storage that a name matches.
Match match(const CfbDocument &doc, uintptr_t storage, const std::string &name, int32_t type) {
    Match m;
    for (const CfbChild &c : doc.children(storage)) {
        if (c.type != type || c.damaged)
            continue;
        if (c.name == name)
            m.exact.push_back(c);
        else if (sameName(doc.api(), c.name, name))
            m.caseBlind.push_back(c);
    }
    return m;
}

class OpenStorages {
  public:
    explicit OpenStorages(const CfbApi &api) : api_(api) {}
    ~OpenStorages() {
        for (auto it = storages_.rbegin(); it != storages_.rend(); ++it)
            api_.closeStorage(*it);
    }
    void add(uintptr_t storage) {
        try {
            storages_.push_back(storage);
        } catch (...) {
            api_.closeStorage(storage);
            throw;
        }
    }

  private:
    const CfbApi &api_;
    std::vector<uintptr_t> storages_;
};

std::string twoEntries(const std::string &file, const std::string &path, const Match &m) {
    const std::vector<CfbChild> &found = m.best();
    std::string text = path + " names " + std::to_string(found.size()) + " entries in " + file +
                       (m.exact.empty() ? " (ignoring case):" : ":");
    for (const CfbChild &c : found)
        text += " #" + std::to_string(c.entry) + " " + escapeName(c.name);
    return text;
}

int copyOut(const CfbDocument &doc, const std::string &file, const std::string &path,
            uintptr_t storage, const CfbChild &c) {
    const CfbApi &api = doc.api();
    forgetMemoryFailure();
    const uintptr_t stream = api.openEntry64(storage, c.entry, QEL_STGTY_STREAM);
    if (stream == 0) {
        throwIfMemoryFailed();
        printError(file + ": the stream " + path + " cannot be opened");
        return kExitFailed;
    }
    int64_t copied;
    std::string damage; // worded before the close clears the library's reason
    try {
        copied = doc.copyStream(stream, stdout);
        if (copied >= 0 && static_cast<uint64_t>(copied) < c.size)
            damage = doc.damage(path, copied, c.size);
    } catch (...) {
        api.closeStream(stream);
        throw;
    }
    api.closeStream(stream);
    if (copied < 0 || std::fflush(stdout) != 0) {
        printError(cannotWrite("standard output"));
        return kExitFailed;
    }
    if (!damage.empty()) {
        printError(damage);
        return kExitFailed;
    }
    return kExitOk;
}

int catStream(const CfbDocument &doc, const std::string &file, const std::string &path,
              const std::vector<std::string> &names) {
    const CfbApi &api = doc.api();
    OpenStorages open(api);
    uintptr_t at = doc.root();
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string so = joinPath({names.begin(), names.begin() + static_cast<long>(i) + 1});
        const Match m = match(doc, at, names[i], QEL_STGTY_STORAGE);
        if (m.best().size() > 1) {
            printError(twoEntries(file, so, m));
            return kExitFailed;
        }
        forgetMemoryFailure();
        const uintptr_t sub =
            m.best().empty() ? 0 : api.openEntry(at, m.best()[0].entry, QEL_STGTY_STORAGE);
        if (sub == 0) {
            throwIfMemoryFailed();
            printError(file + " has no storage " + so);
            return kExitFailed;
        }
        open.add(sub);
        at = sub;
    }
    const Match m = match(doc, at, names.back(), QEL_STGTY_STREAM);
    if (m.best().size() > 1) {
        printError(twoEntries(file, path, m));
        return kExitFailed;
    }
    if (m.best().empty()) {
        if (!match(doc, at, names.back(), QEL_STGTY_STORAGE).best().empty())
            printError(path + " in " + file + " is a storage, not a stream");
        else
            printError(file + " has no stream " + path);
        return kExitFailed;
    }
    return copyOut(doc, file, path, at, m.best()[0]);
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
