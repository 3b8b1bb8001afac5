// Reading the colour map.  The file holds ncolors entries (the format's own
// count); colormap_entries only sizes the table, and the raster starts at
// header_size + 12 * ncolors whatever the visual.
#include "filter/colormap.h"

#include "filter/color_entry.h"
#include "filter/visual_class.h"
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <cstring>
#include <utility>

namespace kv::xwd {

namespace {

// The largest StaticGray depth whose ramp the driver can index.
constexpr uint32_t kMaxRampDepth = 8;

bool wantsGreyRamp(const XWDHEADER &h) {
    return colorMapUseOf(h.visual_class) == ColorMapUse::kGreyRamp && h.ncolors == 0 &&
           h.pixmap_depth <= kMaxRampDepth;
}

// Reads one entry: its pixel value and the components it sets, and whether
// its flags name all three.  False when the data ends before the pixel value.
bool readEntry(uintptr_t stream, uint32_t *pixel, uint8_t rgb[3], bool *allFlags = nullptr) {
    uint32_t value = 0;
    if (qelReadLong(stream, &value, 1) != 1)
        return false;
    // A short read of the eight colour bytes keeps what the buffer held; the
    // next entry (or the raster) then meets the end of the data.
    uint8_t bytes[8] = {};
    if (qelReadChar(stream, bytes, 8) == -1)
        return false;
    *pixel = value;
    colorEntryRgb(bytes, rgb);
    if (allFlags != nullptr)
        *allFlags = ((bytes[6] | bytes[7]) & (kDoRed | kDoGreen | kDoBlue)) ==
                    (kDoRed | kDoGreen | kDoBlue);
    return true;
}

// A grey picture without entries: the ramp of its depth, from black, except
// at depth 1, where 0 is white and 1 black, as netpbm's and ffmpeg's bilevel
// dumps mean it and as both read them.
void fillMaplessGrey(uint8_t *table, uint32_t depth) {
    fillGreyRamp(table, 1u << depth);
    if (depth == 1)
        for (int c = 0; c < 3; ++c)
            std::swap(table[c], table[3 + c]);
}

int32_t mapCutShort(uint32_t entry, uint32_t entries) {
    kv::setReason(KUVET_REASON_DATA_SHORT, KUVET_STATUS_FAILED, 0,
                  "the file ends inside its colour map, at entry %u of %u", entry, entries);
    return KUVET_STATUS_FAILED;
}

} // namespace

int32_t readColorMap(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header) {
    const ColorMapUse use = colorMapUseOf(header->visual_class);
    if (use == ColorMapUse::kSkipped || use == ColorMapUse::kComponentTable ||
        use == ColorMapUse::kComponentTableIfReal) {
        // A colour map cut short must not leave the stream inside it, where
        // its entries would be read as pixels.
        const auto skip = static_cast<int32_t>(header->ncolors * kColorEntrySize);
        if (skip != 0 && qelSeek(stream, skip, QEL_SEEK_CUR) == -1) {
            kv::setReason(KUVET_REASON_DATA_SHORT, KUVET_STATUS_FAILED, 0,
                          "the file ends inside its colour map of %u entries", header->ncolors);
            return KUVET_STATUS_FAILED;
        }
        return 0;
    }
    uint32_t slots = colorSlots(*header);
    if (wantsGreyRamp(*header) && slots < (1u << header->pixmap_depth))
        slots = 1u << header->pixmap_depth;
    auto *table = static_cast<uint8_t *>(memalloc(slots * 3));
    if (table == nullptr) {
        qelgen_error(context, KUVET_STATUS_NO_DRIVER, 0, nullptr);
        return KUVET_STATUS_FAILED;
    }
    if (qelSeek(stream, static_cast<int32_t>(header->header_size), QEL_SEEK_SET) == -1) {
        if_free(reinterpret_cast<void **>(&table));
        return mapCutShort(0, header->ncolors);
    }
    if (wantsGreyRamp(*header))
        fillMaplessGrey(table, header->pixmap_depth);
    for (uint32_t i = 0; i < header->ncolors; ++i) {
        uint32_t pixel;
        uint8_t rgb[3];
        if (!readEntry(stream, &pixel, rgb)) {
            if_free(reinterpret_cast<void **>(&table));
            return mapCutShort(i, header->ncolors);
        }
        if (pixel < slots) // the later of two entries for one pixel wins
            std::memcpy(table + 3 * pixel, rgb, 3);
    }
    // A table that cannot be sent would leave every pixel black.
    const int32_t sent = SetColorTable(context, 0, static_cast<int16_t>(slots), table);
    if_free(reinterpret_cast<void **>(&table));
    return sent;
}

int32_t readDirectColorEntries(uintptr_t stream, const XWDHEADER *header, uint8_t *triples,
                               bool *allFlagged) {
    const int32_t back = qelSeek(stream, 0, QEL_SEEK_CUR);
    if (back == -1 ||
        qelSeek(stream, static_cast<int32_t>(header->header_size), QEL_SEEK_SET) == -1)
        return KUVET_STATUS_FAILED;
    if (allFlagged != nullptr)
        *allFlagged = true;
    for (uint32_t i = 0; i < header->ncolors; ++i) {
        uint32_t pixel; // DirectColor entries carry composite pixels: position is the index
        bool flagged = false;
        if (!readEntry(stream, &pixel, triples + 3 * i, &flagged))
            return mapCutShort(i, header->ncolors);
        if (allFlagged != nullptr && !flagged)
            *allFlagged = false;
    }
    return qelSeek(stream, back, QEL_SEEK_SET) == -1 ? KUVET_STATUS_FAILED : 0;
}

} // namespace kv::xwd
