// File information: width, height and depth of an XWD file, read from its
// header without importing it (GetFileInfo), and the whole description with
// the import's verdict on the header (GetFileInfoEx).
#include "filter/header.h"
#include "filter/input_stream.h"
#include "port/last_reason.h"

#include <kuvet/filter.h>
#include <kuvet/stream.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kv::xwd {
namespace {

constexpr int32_t kMaxRecordSize = 64;
constexpr uint32_t kFlagsOffset = 56;
constexpr uint32_t kFirstClearedByte = 4; // the record size itself is the host's

// Byte position of each item (1 to 9) in the record.
constexpr uint32_t kItemOffset[10] = {0,
                                      offsetof(FILEINFO, dItem1),
                                      offsetof(FILEINFO, dItem2),
                                      offsetof(FILEINFO, nWidth),
                                      offsetof(FILEINFO, nHeight),
                                      offsetof(FILEINFO, nItem5),
                                      offsetof(FILEINFO, nItem6),
                                      offsetof(FILEINFO, nDepth),
                                      offsetof(FILEINFO, nItem8),
                                      offsetof(FILEINFO, nItem9)};

bool itemIsDouble(int32_t item) {
    return item == 1 || item == 2;
}

bool valueValid(int32_t item, const void *value) {
    if (itemIsDouble(item)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        return d > 0.0; // NaN compares false and is refused
    }
    int32_t n;
    std::memcpy(&n, value, sizeof n);
    return item == 8 ? (n == 0 || n == 1) : n >= 1;
}

// Sets the item's bit in the flags word, writing only the flags bytes the
// record's size covers (a 57-byte record holds one of them).
void setFlag(FILEINFO *record, int32_t item) {
    uint32_t flags = 0;
    const size_t room = static_cast<size_t>(record->lSize) - kFlagsOffset;
    const size_t width = room < sizeof flags ? room : sizeof flags;
    auto *bytes = reinterpret_cast<uint8_t *>(record) + kFlagsOffset;
    std::memcpy(&flags, bytes, width);
    flags |= 1u << (item - 1);
    std::memcpy(bytes, &flags, width);
}

int32_t recordRefused(int32_t status, const char *sentence) {
    return kv::failWith(status == KUVET_STATUS_INFO_SIZE ? KUVET_REASON_BAD_ARGUMENT
                                                         : KUVET_REASON_INFO_VALUE,
                        status, 0, "%s", sentence);
}

// GetFileInfo and iGetFileInfo return -23 for an input that cannot be
// opened, as they always have: the reason's status says the same.
int32_t inputNotOpened() {
    kv::setReasonForStatus(KUVET_STATUS_INPUT_NOT_OPENED);
    KUVETREASON reason{};
    GetLastReason(&reason);
    if (reason.nStatus == KUVET_STATUS_INPUT_NOT_OPENED) {
        kv::clearReason();
        kv::setReason(reason.nReason, KUVET_STATUS_HEADER_UNREADABLE, reason.nErrno, "%s",
                      reason.szText);
    }
    return KUVET_STATUS_HEADER_UNREADABLE;
}

void copyInfo(XWDINFO *info, const XWDINFO &full) {
    const size_t size = static_cast<size_t>(info->lSize);
    const int32_t lSize = info->lSize;
    std::memcpy(info, &full, size < sizeof full ? size : sizeof full);
    info->lSize = lSize;
}

void fillInfo(XWDINFO *info, const XWDHEADER &h) {
    info->nWidth = h.pixmap_width;
    info->nHeight = h.pixmap_height;
    info->nDepth = h.pixmap_depth;
    info->nVisualClass = h.visual_class;
    info->nPixmapFormat = h.pixmap_format;
    info->nBitsPerPixel = h.bits_per_pixel;
    info->nByteOrder = h.byte_order;
    info->nColormapEntries = h.colormap_entries;
    info->nColors = h.ncolors;
    info->nWindowWidth = h.window_width;
    info->nWindowHeight = h.window_height;
}

} // namespace
} // namespace kv::xwd

using namespace kv::xwd;

extern "C" {

int32_t InfoPut(FILEINFO *record, int32_t item, const void *value) {
    // Its refusals carry no reason: called by a host, it still must not
    // leave an older call's sentence behind; inside iGetFileInfo it clears
    // nothing.
    kv::ReasonScope scope;
    if (item < 1 || item > 9)
        return KUVET_STATUS_INFO_ITEM;
    if (!valueValid(item, value))
        return KUVET_STATUS_INFO_VALUE;
    const uint32_t offset = kItemOffset[item];
    if (record->lSize <= static_cast<int32_t>(offset))
        return KUVET_STATUS_INFO_ITEM;
    // An item is stored as soon as the record reaches past its first byte; a
    // double item needs a record that covers all eight of its bytes.
    const size_t room = static_cast<size_t>(record->lSize) - offset;
    const size_t width = itemIsDouble(item) ? sizeof(double) : sizeof(int32_t);
    std::memcpy(reinterpret_cast<uint8_t *>(record) + offset, value, room < width ? room : width);
    if (record->lSize > static_cast<int32_t>(kFlagsOffset))
        setFlag(record, item);
    return KUVET_STATUS_OK;
}

int32_t iGetFileInfo(uintptr_t stream, FILEINFO *record, intptr_t) {
    kv::ReasonScope scope;
    if (record == nullptr || record->lSize < 1 || record->lSize > kMaxRecordSize)
        return recordRefused(KUVET_STATUS_INFO_SIZE,
                             "the file information record's size is outside 1 to 64");
    if (stream == 0)
        return inputNotOpened();
    XWDHEADER header;
    if (!readHeader(stream, &header))
        return KUVET_STATUS_HEADER_UNREADABLE;
    const int32_t items[3][2] = {{3, static_cast<int32_t>(header.pixmap_width)},
                                 {4, static_cast<int32_t>(header.pixmap_height)},
                                 {7, static_cast<int32_t>(header.pixmap_depth)}};
    static const char *const names[] = {"width", "height", "depth"};
    for (int i = 0; i < 3; ++i) {
        if (InfoPut(record, items[i][0], &items[i][1]) == KUVET_STATUS_OK)
            continue;
        char sentence[160];
        if (items[i][1] < 1)
            std::snprintf(sentence, sizeof sentence, "%s %u is not 1 to 2147483647", names[i],
                          static_cast<uint32_t>(items[i][1]));
        else
            std::snprintf(sentence, sizeof sentence,
                          "a file information record of %d bytes cannot hold the %s",
                          static_cast<int>(record->lSize), names[i]);
        return recordRefused(KUVET_STATUS_INFO_VALUE, sentence);
    }
    return scope.status(KUVET_STATUS_OK);
}

int32_t GetFileInfo(const char *path, FILEINFO *record, intptr_t data, QELIOPROC procedure) {
    kv::ReasonScope scope;
    // A record too small to hold its own size, or none at all, is refused
    // before anything is written into it.
    if (record == nullptr || record->lSize < static_cast<int32_t>(kFirstClearedByte))
        return recordRefused(KUVET_STATUS_INFO_SIZE,
                             "the file information record's size is outside 1 to 64");
    const kv::xwd::InputStream source(path, procedure, data, static_cast<uintptr_t>(data));
    std::memset(reinterpret_cast<uint8_t *>(record) + kFirstClearedByte, 0,
                static_cast<size_t>(record->lSize) - kFirstClearedByte);
    return scope.status(iGetFileInfo(source.stream(), record, 0));
}

int32_t GetFileInfoEx(const char *path, XWDINFO *info, intptr_t data, QELIOPROC procedure,
                      uint32_t flags) {
    kv::ReasonScope scope;
    if (info == nullptr || info->lSize < static_cast<int32_t>(KUVET_XWDINFO_SIZE))
        return kv::failWith(KUVET_REASON_BAD_ARGUMENT, KUVET_STATUS_INFO_SIZE, 0,
                            "the XWDINFO record is smaller than its %d bytes", KUVET_XWDINFO_SIZE);
    XWDINFO full{};
    const kv::xwd::InputStream source(path, procedure, data, static_cast<uintptr_t>(data));
    XWDHEADER header;
    int32_t status = KUVET_STATUS_OK;
    if (source.stream() == 0) {
        status = KUVET_STATUS_INPUT_NOT_OPENED;
    } else if (!readHeader(source.stream(), &header)) {
        status = KUVET_STATUS_HEADER_UNREADABLE;
    } else {
        fillInfo(&full, header);
        // The import's own check, seek to the colour map included.
        if (checkHeader(source.stream(), &header,
                        (flags & KUVET_INFO_EXTENDED_FORMATS) != 0 ? 1 : 0) != 0) {
            KUVETREASON reason{};
            GetLastReason(&reason);
            full.nReason = reason.nReason;
            std::memcpy(full.szReason, reason.szText, sizeof full.szReason);
            status = KUVET_STATUS_HEADER_REFUSED;
        }
    }
    copyInfo(info, full);
    return scope.status(status);
}

} // extern "C"
