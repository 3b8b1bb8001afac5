// kuvet info: what the filter's header description (GetFileInfoEx) says of
// each file: its size, depth, visual class and pixmap format, and whether
// the import would take it.  The host reads no header itself.
#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/file_checks.h"
#include "cli/json.h"
#include "cli/long_path_input.h"
#include "cli/messages.h"
#include "cli/signals.h"
#include "cli/stream_input.h"

#include <kuvet/visual.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kv::cli {

namespace {

// What describe learned of one file, ready for either printer. ok() asks for both a zero status
// and no error sentence; the printers read the picture's values from info only when it holds.
struct Description {
    std::string file;
    int32_t status = 0;
    std::string error; // the sentence for a file that failed, without "kuvet: "
    XWDINFO info{};
    bool ok() const { return status == 0 && error.empty(); }
};

const char *formatName(uint32_t value) {
    static const char *const names[] = {"XYBitmap", "XYPixmap", "ZPixmap"};
    // The value is checked before it indexes the table: 2 gives ZPixmap, 3 and above give unknown.
    return value < 3 ? names[value] : "unknown";
}

// The header judged as kuvet convert judges it: extended formats on unless
// --strict, as for convert.
int32_t describeHeader(const FilterLibrary &filter, const std::string &file, bool strict,
                       Description &d) {
    d.info.lSize = sizeof d.info;
    const uint32_t flags = strict ? 0 : KUVET_INFO_EXTENDED_FORMATS;
    const PathStat input = file == "-" ? PathStat() : PathStat(file);
    if (file != "-" && !checkInput(file, input, d.error))
        return KUVET_STATUS_INPUT_NOT_OPENED;
    if (isStreamInput(file, input)) { // a pipe, a FIFO, /dev/stdin: as standard input
        const uintptr_t data = readStreamInput(filter, file, d.error);
        if (data == 0)
            return KUVET_STATUS_INPUT_NOT_OPENED;
        const int32_t status =
            filter.getFileInfoEx("", &d.info, static_cast<intptr_t>(data), nullptr, flags);
        // The status is kept first so that the handle can be freed on success and refusal alike,
        // and not before the filter has returned from reading it.
        filter.globalFree(data);
        return status;
    }
    if (regularFileTooLarge(input)) {
        d.error = tooLarge(file);
        return KUVET_STATUS_INPUT_NOT_OPENED;
    }
    // A path longer than the filter's fields is read through the host.
    HostInput longInput{file.c_str()};
    // The test is >= because a path that fills the field exactly leaves no room for its closing
    // null. longInput borrows the characters of file and lives on this stack, so it must not be
    // used after the call returns.
    if (file.size() >= KUVET_TEXT_FIELD)
        return filter.getFileInfoEx("", &d.info, reinterpret_cast<intptr_t>(&longInput),
                                    &hostReadProcedure, flags);
    return filter.getFileInfoEx(file.c_str(), &d.info, 0, nullptr, flags);
}

Description describe(const FilterLibrary &filter, const std::string &file, bool strict) {
    Description d;
    d.file = file;
    const std::string shown = file == "-" ? "standard input" : file;
    // Clears what an earlier file may have left, so that memoryFailed() below speaks of this file
    // alone.
    forgetMemoryFailure();
    d.status = describeHeader(filter, file, strict, d);
    // A sentence set by describeHeader stays: those failures arose in the host, before the filter
    // judged the header, so its last reason is not asked for.
    if (d.ok() || !d.error.empty())
        return d;
    // The order of the tests matters. Running out of memory comes first, whatever else was
    // recorded; then a failed open with its system error, a header refused because of --strict,
    // the filter's own text, the reason left in info, and last a sentence made from the status, so
    // no failure goes without one.
    const LibraryReason reason = lastReason(filter);
    if (memoryFailed() || reason.code == KUVET_REASON_NO_MEMORY)
        d.error = "cannot describe " + shown + ": " + kMemoryRanOut;
    else if (reason.code == KUVET_REASON_INPUT_NOT_OPENED && reason.systemError != 0)
        d.error = cannotRead(shown, reason.systemError);
    else if (strict && reason.code == KUVET_REASON_HEADER_EXTENDED)
        d.error = strictRefusalLine(shown, reason);
    else if (!reason.text.empty())
        d.error = refusalLine(shown, reason, "cannot describe");
    else if (d.status == KUVET_STATUS_HEADER_REFUSED && d.info.szReason[0] != '\0')
        d.error = shown + " is not an XWD file kuvet reads: " + d.info.szReason;
    else
        d.error = shown + " " + describeStatus(d.status);
    return d;
}

void printText(const Description &d) {
    if (!d.ok()) {
        printError(d.error);
        return;
    }
    std::printf("%s: %u x %u, depth %u, %s, %s\n", d.file.c_str(), d.info.nWidth, d.info.nHeight,
                d.info.nDepth, KuvetVisualClassName(d.info.nVisualClass),
                formatName(d.info.nPixmapFormat));
}

// A failed file still gets an object, so the array has one entry per FILE in the order given. JSON
// allows no comma after the last entry: with three files the first two end in a comma and the
// third does not.
void printJson(const Description &d, bool last) {
    std::printf("  {\"file\": %s, ", jsonString(d.file).c_str());
    if (!d.ok())
        std::printf("\"status\": %d, \"error\": %s}", d.status, jsonString(d.error).c_str());
    else
        std::printf("\"width\": %u, \"height\": %u, \"depth\": %u, \"visual_class\": %u, "
                    "\"class\": \"%s\", \"pixmap_format\": %u, \"format\": \"%s\"}",
                    d.info.nWidth, d.info.nHeight, d.info.nDepth, d.info.nVisualClass,
                    KuvetVisualClassName(d.info.nVisualClass), d.info.nPixmapFormat,
                    formatName(d.info.nPixmapFormat));
    std::printf(last ? "\n" : ",\n");
}

} // namespace

int runInfo(int argc, char **argv) {
    if (asksForHelp(argc, argv))
        return showHelp("info");
    Arguments args;
    if (!splitArguments(argc, argv, {"--json", "--strict"}, "info", args))
        return kExitUsage;
    const bool json = args.has("--json");
    const bool strict = args.has("--strict");
    const std::vector<std::string> &files = args.operands;
    if (files.empty())
        return usageError("info needs at least one FILE", "info");
    const FilterLibrary *filter = loadFilter();
    if (filter == nullptr)
        return kExitFailed;
    // bindEntries accepts a library without these two and leaves the pointers null, so they are
    // tested here before describe relies on them.
    if (filter->getFileInfoEx == nullptr || filter->getLastReason == nullptr) {
        std::fprintf(stderr, "kuvet: the filter %s lacks GetFileInfoEx and GetLastReason\n",
                     filter->path().c_str());
        return kExitFailed;
    }
    bool failed = false;
    if (json)
        std::printf("[\n");
    // One bad file does not end the run: failed remembers it while the rest are described, so
    // three files with one bad still give two descriptions and then kExitFailed.
    for (size_t i = 0; i < files.size(); ++i) {
        throwIfCancelled();
        const Description d = describe(*filter, files[i], strict);
        failed = failed || !d.ok();
        if (!d.ok())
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
