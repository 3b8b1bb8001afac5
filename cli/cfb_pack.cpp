// kuvet cfb pack DIR FILE: every folder becomes a storage and every file a
// stream.  Names that a document cannot hold as they are (too long, not
// UTF-8, a file name that would unpack as another) are all reported and
// nothing is written: no name is ever changed silently.  FILE is replaced only when the whole
// document was written.  The command: the folder is scanned (cli/cfb_pack_scan.cpp), then written
// as a document (cli/cfb_pack_write.cpp) to its output (cli/cfb_pack_output.cpp).
#include "cli/cfb.h"
#include "cli/cfb_manifest.h"
#include "cli/cfb_pack_scan.h"
#include "cli/cfb_pack_write.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/messages.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

// Takes "--sector-size N" and "--sector-size=N" (before any "--") out of
// the arguments; 0 in *sectorSize when none is given.  False after a usage
// error.
bool takeSectorSize(std::vector<char *> *args, uint32_t *sectorSize) {
    *sectorSize = 0;
    const std::string option = "--sector-size";
    for (size_t i = 1; i < args->size(); ++i) {
        const std::string arg = (*args)[i];
        if (arg == "--")
            break;
        std::string value;
        size_t taken = 1;
        if (arg.compare(0, option.size() + 1, option + "=") == 0) {
            value = arg.substr(option.size() + 1);
        } else if (arg == option) {
            if (i + 1 >= args->size()) {
                usageError(option + " needs a value: 512 or 4096", "cfb pack");
                return false;
            }
            value = (*args)[i + 1];
            taken = 2;
        } else {
            continue;
        }
        if (value != "512" && value != "4096") {
            usageError(option + " takes 512 or 4096, not '" + value + "'", "cfb pack");
            return false;
        }
        *sectorSize = value == "512" ? 512 : 4096;
        args->erase(args->begin() + static_cast<std::ptrdiff_t>(i),
                    args->begin() + static_cast<std::ptrdiff_t>(i + taken));
        --i;
    }
    return true;
}

// A manifest is a line per entry: far below this for any document.
constexpr off_t kMaxManifestBytes = 64 << 20;

// Reads and parses DIR's manifest; false with a problem said.
bool readManifest(const std::string &path, Manifest *manifest, std::vector<std::string> *problems) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxManifestBytes) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        problems->push_back(fd < 0 ? cannotRead(path, error)
                                   : path + ": not a regular file of at most 64 MiB");
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    for (ssize_t n; got < text.size() && (n = ::read(fd, &text[got], text.size() - got)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    std::string error;
    if (got != text.size()) {
        problems->push_back(path + ": the file changed while it was read");
        return false;
    }
    if (!parseManifest(text, manifest, error)) {
        problems->push_back(path + ": " + error);
        return false;
    }
    return true;
}

} // namespace

int runCfbPack(int argc, char **argv) {
    std::vector<char *> rest(argv, argv + argc);
    uint32_t sectorSize = 0;
    if (!takeSectorSize(&rest, &sectorSize))
        return kExitUsage;
    Arguments args;
    if (!splitArguments(static_cast<int>(rest.size()), rest.data(), {"--force"}, "cfb pack", args))
        return kExitUsage;
    if (args.operands.size() != 2)
        return usageError("cfb pack takes a DIR and a FILE", "cfb pack");
    const std::vector<std::string> &names = args.operands;
    const bool force = args.has("--force");
    std::string folder = names[0];
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        printError(cannotRead(folder));
        return kExitFailed;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kuvet: %s is not a folder\n", folder.c_str());
        return kExitFailed;
    }
    const CfbApi *api = loadCfbApi();
    if (api == nullptr)
        return kExitFailed;
    PackItem root;
    root.folder = true;
    PackScan scan = scanPackFolder(*api, folder, &root);
    for (const std::string &w : scan.warnings)
        std::fprintf(stderr, "kuvet: warning: %s\n", w.c_str());
    Manifest manifest;
    const bool hasManifest = !scan.manifest.empty();
    if (hasManifest)
        readManifest(scan.manifest, &manifest, &scan.problems);
    // Documents of 512-byte sectors stay below 2 GB, the published limit:
    // a larger one takes 4096-byte sectors unless told otherwise.
    const bool large = scan.bytes >= kLargeSectorsFrom || scan.largest > kMaxPackBytes;
    if (sectorSize == 0)
        sectorSize = large ? 4096 : 512;
    if (sectorSize == 512 && large)
        scan.problems.push_back(folder +
                                ": too much data for 512-byte sectors, whose documents and "
                                "streams stay below 2 GB (--sector-size 4096 writes it)");
    if (!scan.problems.empty()) {
        for (const std::string &p : scan.problems)
            printError(p);
        std::fprintf(stderr, "kuvet: cfb pack: nothing written\n");
        return kExitFailed;
    }
    return writePackedDocument(*api, folder, names[1], root, force, sectorSize,
                               hasManifest ? &manifest : nullptr);
}

} // namespace kv::cli
