// File information: width, height and depth of an XWD file, read from its
// header without importing it.
#include "filter/header.h"
#include "filter/input_stream.h"

#include <kuvet/filter.h>
#include <kuvet/stream.h>

#include <cstddef>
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

bool ItemIsDouble(int32_t item) {
    return item == 1 || item == 2;
}

bool ValueValid(int32_t item, const void *value) {
    if (ItemIsDouble(item)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        return d > 0.0; // NaN compares false and is refused
    }
    int32_t n;
    std::memcpy(&n, value, sizeof n);
    return item == 8 ? (n == 0 || n == 1) : n >= 1;
}

} // namespace
} // namespace kv::xwd

using namespace kv::xwd;

extern "C" {

int32_t InfoPut(FILEINFO *record, int32_t item, const void *value) {
    if (item < 1 || item > 9)
        return KUVET_STATUS_INFO_ITEM;
    if (!ValueValid(item, value))
        return KUVET_STATUS_INFO_VALUE;
    const uint32_t offset = kItemOffset[item];
    if (record->lSize <= static_cast<int32_t>(offset))
        return KUVET_STATUS_INFO_ITEM;
    // An item is stored as soon as the record reaches past its first byte; a
    // double item needs a record that covers all eight of its bytes.
    const size_t room = static_cast<size_t>(record->lSize) - offset;
    const size_t width = ItemIsDouble(item) ? sizeof(double) : sizeof(int32_t);
    std::memcpy(reinterpret_cast<uint8_t *>(record) + offset, value, room < width ? room : width);
    if (record->lSize > static_cast<int32_t>(kFlagsOffset))
        record->dwFlags |= 1u << (item - 1);
    return KUVET_STATUS_OK;
}

int32_t iGetFileInfo(uintptr_t stream, FILEINFO *record, intptr_t) {
    if (record == nullptr || record->lSize < 1 || record->lSize > kMaxRecordSize)
        return KUVET_STATUS_INFO_SIZE;
    if (stream == 0)
        return KUVET_STATUS_HEADER_UNREADABLE;
    XWDHEADER header;
    qelSetDataFormat(stream, QEL_BIG_ENDIAN, QEL_REAL_IEEE);
    if (qelReadStruct(stream, kHeaderRecord, &header, 1) != 1)
        return KUVET_STATUS_HEADER_UNREADABLE;
    const int32_t items[3][2] = {{3, static_cast<int32_t>(header.pixmap_width)},
                                 {4, static_cast<int32_t>(header.pixmap_height)},
                                 {7, static_cast<int32_t>(header.pixmap_depth)}};
    for (const auto &item : items)
        if (InfoPut(record, item[0], &item[1]) != KUVET_STATUS_OK)
            return KUVET_STATUS_INFO_VALUE;
    return KUVET_STATUS_OK;
}

int32_t GetFileInfo(const char *path, FILEINFO *record, intptr_t data, QELIOPROC procedure) {
    // A record too small to hold its own size, or none at all, is refused
    // before anything is written into it.
    if (record == nullptr || record->lSize < static_cast<int32_t>(kFirstClearedByte))
        return KUVET_STATUS_INFO_SIZE;
    const kv::filter::InputStream source(path, procedure, data, static_cast<uintptr_t>(data));
    std::memset(reinterpret_cast<uint8_t *>(record) + kFirstClearedByte, 0,
                static_cast<size_t>(record->lSize) - kFirstClearedByte);
    return iGetFileInfo(source.stream(), record, 0);
}

} // extern "C"
