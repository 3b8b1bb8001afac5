// Sentences for the filter's status codes.
#include "cli/messages.h"

#include <kuvet/status.h>

#include <cstdio>
#include <new>

namespace kv::cli {

// Gives a default LibraryReason, code KUVET_REASON_NONE and empty text, both when the library has
// no getLastReason and when it has nothing to report, so a caller tests the code alone.
LibraryReason lastReason(const FilterLibrary &filter) {
    LibraryReason reason;
    KUVETREASON got{};
    if (filter.getLastReason == nullptr || filter.getLastReason(&got) == KUVET_REASON_NONE)
        return reason;
    // The text is a fixed array: one that filled it to the last byte would otherwise be read past
    // its end.
    got.szText[sizeof got.szText - 1] = '\0';
    reason.code = got.nReason;
    reason.status = got.nStatus;
    reason.systemError = got.nErrno;
    reason.text = got.szText;
    return reason;
}

// The code decides who is at fault. The three header codes blame the file and drop the action;
// with any other code, "cannot convert" and a.xwd give "cannot convert a.xwd: REASON".
std::string refusalLine(const std::string &file, const LibraryReason &reason,
                        const std::string &action) {
    switch (reason.code) {
    case KUVET_REASON_HEADER_SHORT:
    case KUVET_REASON_HEADER_EXTENDED:
    case KUVET_REASON_HEADER_REFUSED:
        return file + " is not an XWD file kuvet reads: " + reason.text;
    default:
        return action + " " + file + ": " + reason.text;
    }
}

// The code is not checked here: the caller must pick this for KUVET_REASON_HEADER_EXTENDED itself,
// since refusalLine would say of the same reason that the file is not an XWD file.
std::string strictRefusalLine(const std::string &file, const LibraryReason &reason) {
    return file + " is an XWD file that --strict leaves unread: " + reason.text;
}

// Each sentence is a predicate without subject or full stop, because failureLine puts the file
// name right in front of it. A new case has to read on from a name in the same way.
std::string describeStatus(int32_t status) {
    switch (status) {
    case KUVET_STATUS_OK:
        return "was converted";
    case KUVET_STATUS_FAILED:
        return "could not be decoded: its raster is cut short, damaged or of a kind kuvet cannot "
               "draw";
    case KUVET_STATUS_BAD_SETUP:
        return "could not be converted: the filter's setup block was refused (an internal error)";
    case KUVET_STATUS_HEADER_UNREADABLE:
        return "is too short to be an XWD file: its 100-byte header could not be read";
    case KUVET_STATUS_HEADER_REFUSED:
        return "is not an XWD file kuvet can read: its header is refused (not version 7, or "
               "values that cannot be right; with --strict also GrayScale, DirectColor and "
               "16- or 32-bit pixels)";
    case KUVET_STATUS_INPUT_NOT_OPENED:
        return "cannot be opened for reading";
    case KUVET_STATUS_DEVICE_DENIED:
        return "could not be converted: the output device is not available";
    case KUVET_STATUS_DRIVER_CALL_REFUSED:
        return "could not be converted: the output driver refused a drawing call";
    case KUVET_STATUS_DRIVER_SETTING_REFUSED:
        return "could not be converted: the output driver refused a picture setting";
    case KUVET_STATUS_DEVICE_NOT_OPENED:
        return "could not be converted: the output cannot be created";
    case KUVET_STATUS_UNKNOWN_FORMAT:
        return "could not be converted: the output format or one of its options is unknown";
    case KUVET_STATUS_BAD_GEOMETRY:
        return "could not be converted: the output driver refused the raster's geometry";
    case KUVET_STATUS_WRITE_FAILED:
        return "could not be converted: writing the output failed (is the disk full?)";
    case KUVET_STATUS_DRIVER_NO_ROOM:
        return "could not be converted: the output driver ran out of room for the picture";
    case KUVET_STATUS_DRIVER_FAILED:
        return "could not be converted: the output driver failed";
    case KUVET_STATUS_NO_DRIVER:
        return "could not be converted: the output driver vordel.flt could not be loaded, or "
               "memory ran out";
    case KUVET_STATUS_CANCELLED:
        return "was not converted: cancelled";
    case KUVET_STATUS_DRIVER_NOT_READY:
        return "could not be converted: the output driver is not ready";
    case KUVET_STATUS_INFO_ITEM:
    case KUVET_STATUS_INFO_VALUE:
        return "has a width, height or depth below 1";
    case KUVET_STATUS_INFO_SIZE:
        return "could not be described: the information record was refused (an internal error)";
    default:
        return "could not be converted: the filter failed with status " + std::to_string(status);
    }
}

// For a.xwd and KUVET_STATUS_INPUT_NOT_OPENED this gives "kuvet: a.xwd cannot be opened for
// reading". The prefix is already in it, so passing the line to printError would print "kuvet: "
// twice.
std::string failureLine(const std::string &file, int32_t status) {
    return "kuvet: " + file + " " + describeStatus(status);
}

namespace {

// Null until useLibraryReasons is called; until then memoryFailed goes by errno alone. No lock
// guards it, so it has to be set before other threads ask.
int32_t (*libraryReason)(KUVETREASON *) = nullptr;

} // namespace

void useLibraryReasons(int32_t (*lastReason)(KUVETREASON *)) {
    libraryReason = lastReason;
}

// Ask straight after the failed call, as later calls may change errno. An ENOMEM left from earlier
// work would count as well, which is why forgetMemoryFailure belongs before the call.
bool memoryFailed() {
    if (errno == ENOMEM)
        return true;
    if (libraryReason == nullptr)
        return false;
    KUVETREASON reason{};
    // The call on the left fills the record before nErrno is read on the right. The second test
    // catches a failure reported under another code whose system call ended in ENOMEM.
    return libraryReason(&reason) == KUVET_REASON_NO_MEMORY || reason.nErrno == ENOMEM;
}

// Returns normally when the failure had another cause, so the caller still has to report that one.
void throwIfMemoryFailed() {
    if (memoryFailed())
        throw std::bad_alloc();
}

void printError(const std::string &sentence) {
    // The sentence is an argument, not the format, so a percent sign in a file name prints as it
    // is.
    std::fprintf(stderr, "kuvet: %s\n", sentence.c_str());
}

// Takes a C string because building a std::string could itself fail at this moment.
void printMemoryRanOut(const char *what) {
    if (what != nullptr)
        std::fprintf(stderr, "kuvet: %s: %s\n", what, kMemoryRanOut);
    else
        std::fprintf(stderr, "kuvet: %s\n", kMemoryRanOut);
}

} // namespace kv::cli
