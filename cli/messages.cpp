// Sentences for the filter's status codes.
#include "cli/messages.h"

#include <kuvet/filter.h>

namespace kv::cli {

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
    case 9:
        return "could not be converted: the output device is not available";
    case 12:
        return "could not be converted: the output driver refused a drawing call";
    case 13:
        return "could not be converted: the output driver refused a picture setting";
    case KUVET_STATUS_DEVICE_NOT_OPENED:
        return "could not be converted: the output cannot be created";
    case 15:
        return "could not be converted: the output format or one of its options is unknown";
    case 19:
        return "could not be converted: the output driver refused the raster's geometry";
    case 23:
        return "could not be converted: writing the output failed (is the disk full?)";
    case 25:
        return "could not be converted: the output driver ran out of room for the picture";
    case 26:
        return "could not be converted: the output driver failed";
    case KUVET_STATUS_NO_DRIVER:
        return "could not be converted: the output driver vordel.flt could not be loaded, or "
               "memory ran out";
    case KUVET_STATUS_CANCELLED:
        return "was not converted: cancelled";
    case 65:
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

std::string failureLine(const std::string &file, int32_t status) {
    return "kuvet: " + file + " " + describeStatus(status);
}

} // namespace kv::cli
