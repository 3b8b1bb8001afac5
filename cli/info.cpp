// kuvet info: what GetFileInfo says about each file, with the header's
// visual class and pixmap format.
#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/file_checks.h"
#include "cli/json.h"
#include "cli/messages.h"
#include "cli/out_of_memory.h"
#include "cli/signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kv::cli {

namespace {

constexpr size_t kHeaderBytes = 100;
constexpr int kWordFormat = 2, kWordClass = 13;

struct Description {
    std::string file;
    int32_t status = 0;
    std::string hostError;
    FILEINFO info{};
    bool haveHeader = false;
    uint32_t visualClass = 0, pixmapFormat = 0;
};

uint32_t bigEndianWord(const uint8_t *header, int index) {
    const uint8_t *p = header + 4 * index;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

const char *className(uint32_t value) {
    static const char *const names[] = {"StaticGray",  "GrayScale", "StaticColor",
                                        "PseudoColor", "TrueColor", "DirectColor"};
    return value < 6 ? names[value] : "unknown";
}

const char *formatName(uint32_t value) {
    static const char *const names[] = {"XYBitmap", "XYPixmap", "ZPixmap"};
    return value < 3 ? names[value] : "unknown";
}

void takeHeader(Description &d, const uint8_t *bytes, size_t size) {
    if (size < kHeaderBytes)
        return;
    d.haveHeader = true;
    d.visualClass = bigEndianWord(bytes, kWordClass);
    d.pixmapFormat = bigEndianWord(bytes, kWordFormat);
}

Description describeFile(const FilterLibrary &filter, const std::string &file) {
    Description d;
    d.file = file;
    d.info.lSize = sizeof d.info;
    if (file == "-") {
        const uintptr_t data = readStandardInput(filter, d.hostError);
        if (data == 0) {
            d.status = KUVET_STATUS_INPUT_NOT_OPENED;
            return d;
        }
        d.status = filter.getFileInfo("", &d.info, static_cast<intptr_t>(data), nullptr);
        auto *block = static_cast<const uint8_t *>(filter.globalLock(data));
        const uint32_t size = filter.symbol<uint32_t(uintptr_t)>("GlobalSize")(data);
        takeHeader(d, block, size > 0 ? size - 1 : 0); // without the end marker
        filter.globalFree(data);
        return d;
    }
    // A file the host cannot read gets the system's reason, worded as
    // convert words it.
    d.hostError = inputProblem(file);
    FILE *in = d.hostError.empty() ? std::fopen(file.c_str(), "rb") : nullptr;
    if (in == nullptr) {
        if (d.hostError.empty())
            d.hostError = cannotRead(file);
        d.status = KUVET_STATUS_INPUT_NOT_OPENED;
        return d;
    }
    uint8_t header[kHeaderBytes];
    takeHeader(d, header, std::fread(header, 1, sizeof header, in));
    std::fclose(in);
    d.status = filter.getFileInfo(file.c_str(), &d.info, 0, nullptr);
    return d;
}

// A failure that came of memory running out says so, whatever the call
// that met it reported.
Description describe(const FilterLibrary &filter, const std::string &file) {
    forgetMemoryFailure();
    Description d = describeFile(filter, file);
    if ((d.status != 0 || !d.hostError.empty()) && memoryFailed())
        d.hostError = (file == "-" ? std::string("standard input") : file) +
                      " could not be described: " + kMemoryRanOut;
    return d;
}

std::string sentence(const Description &d) {
    if (!d.hostError.empty())
        return d.hostError;
    std::string text = describeStatus(d.status);
    // GetFileInfo's own failures read better without the converter's words.
    const std::string prefix = "could not be converted: ";
    if (text.compare(0, prefix.size(), prefix) == 0)
        text = "could not be described: " + text.substr(prefix.size());
    return text;
}

void printText(const Description &d) {
    if (!d.hostError.empty()) {
        std::fprintf(stderr, "kuvet: %s\n", d.hostError.c_str());
        return;
    }
    if (d.status != 0) {
        std::fprintf(stderr, "kuvet: %s %s\n", d.file == "-" ? "standard input" : d.file.c_str(),
                     sentence(d).c_str());
        return;
    }
    std::printf("%s: %d x %d, depth %d", d.file.c_str(), d.info.nWidth, d.info.nHeight,
                d.info.nDepth);
    if (d.haveHeader)
        std::printf(", %s, %s", className(d.visualClass), formatName(d.pixmapFormat));
    std::printf("\n");
}

void printJson(const Description &d, bool last) {
    std::printf("  {\"file\": %s, ", jsonString(d.file).c_str());
    if (d.status != 0 || !d.hostError.empty()) {
        std::printf("\"status\": %d, \"error\": %s}", d.status, jsonString(sentence(d)).c_str());
    } else {
        std::printf("\"width\": %d, \"height\": %d, \"depth\": %d", d.info.nWidth, d.info.nHeight,
                    d.info.nDepth);
        if (d.haveHeader)
            std::printf(", \"visual_class\": %u, \"class\": \"%s\", \"pixmap_format\": %u, "
                        "\"format\": \"%s\"",
                        d.visualClass, className(d.visualClass), d.pixmapFormat,
                        formatName(d.pixmapFormat));
        std::printf("}");
    }
    std::printf(last ? "\n" : ",\n");
}

} // namespace

int runInfo(int argc, char **argv) {
    if (asksForHelp(argc, argv))
        return showHelp("info");
    bool json = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json")
            json = true;
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-")
            return usageError("unknown option '" + arg + "'", "info");
        else
            files.push_back(arg);
    }
    if (files.empty())
        return usageError("info needs at least one FILE", "info");
    const FilterLibrary *filter = loadFilter();
    if (filter == nullptr)
        return kExitFailed;
    bool failed = false;
    if (json)
        std::printf("[\n");
    for (size_t i = 0; i < files.size(); ++i) {
        throwIfCancelled();
        const Description d = describe(*filter, files[i]);
        failed = failed || d.status != 0 || !d.hostError.empty();
        if (failed)
            throwIfCancelled(); // a stop wakes an open blocked on a FIFO
        if (json)
            printJson(d, i + 1 == files.size());
        else
            printText(d);
    }
    if (json)
        std::printf("]\n");
    return failed ? kExitFailed : kExitOk;
}

} // namespace kv::cli
