// Reading the colour map, its entries and the fixed gray ramp.  The file
// holds ncolors entries (the format's own count); colormap_entries only
// sizes the table, and the raster starts at header_size + 12 * ncolors
// whatever the visual.
#include "filter/colormap.h"

#include "filter/level_scale.h"
#include "filter/true_color.h"
#include "filter/visual_class.h"
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace kv::xwd {

namespace {

// The largest StaticGray depth whose ramp the driver can index.
constexpr uint32_t kMaxRampDepth = 8;

bool wantsGrayRamp(const XWDHEADER &h) {
    return colorMapUseOf(h.visual_class) == ColorMapUse::kGrayRamp && h.ncolors == 0 &&
           h.pixmap_depth <= kMaxRampDepth;
}

// One entry as read: its pixel value, the components it sets, whether its
// flags name all three, and whether all its twelve bytes were there.
struct Entry {
    uint32_t pixel = 0;
    uint8_t rgb[3] = {};
    bool allFlags = false;
    bool whole = false;
};

// Reads one entry.  False when the data ends before the pixel value; a
// short read of the eight colour bytes keeps what the buffer held (whole is
// then false), so the next entry (or the raster) meets the end of the data.
bool readEntry(uintptr_t stream, Entry *entry) {
    if (qelReadLong(stream, &entry->pixel, 1) != 1)
        return false;
    uint8_t bytes[8] = {};
    const int32_t got = qelReadChar(stream, bytes, 8);
    if (got == -1)
        return false;
    entry->whole = got == 8;
    colorEntryRgb(bytes, entry->rgb);
    entry->allFlags =
        ((bytes[6] | bytes[7]) & (kDoRed | kDoGreen | kDoBlue)) == (kDoRed | kDoGreen | kDoBlue);
    return true;
}

// A map with an entry for every value of every component (a 5-6-5 picture
// needs 64), as xwd writes a TrueColor screen's colormap.
bool coversEveryComponent(const XWDHEADER &h) {
    for (uint32_t mask : {h.red_mask, h.green_mask, h.blue_mask}) {
        const uint32_t bits = mask == 0 ? 0 : 32 - std::countl_zero(mask) - std::countr_zero(mask);
        if (bits > kMaxTableBits || h.ncolors < (1u << bits))
            return false;
    }
    return true;
}

// Whether a direct-colour picture's entries may be a table of its
// components (a TrueColor one's only when they turn out flagged).
bool mayBeComponentTable(const XWDHEADER &h, ColorMapUse use) {
    return h.ncolors > 0 &&
           (use == ColorMapUse::kComponentTable ||
            (use == ColorMapUse::kComponentTableIfReal && coversEveryComponent(h)));
}

// A grey picture without entries: the ramp of its depth, from black, except
// at depth 1, where 0 is white and 1 black, as netpbm's and ffmpeg's bilevel
// dumps mean it and as both read them.
void fillMaplessGray(uint8_t *table, uint32_t depth) {
    fillGrayRamp(table, 1u << depth);
    if (depth == 1)
        for (int c = 0; c < 3; ++c)
            std::swap(table[c], table[3 + c]);
}

int32_t mapCutShort(uint32_t entry, uint32_t entries) {
    return kv::failWith(KUVET_REASON_DATA_SHORT, KUVET_STATUS_FAILED, 0,
                        "the file ends inside its colour map, at entry %u of %u", entry, entries);
}

// A direct-colour map that does not reach the raster, so its entries are
// not read as pixels.
int32_t directMapCutShort(uint32_t entries) {
    return kv::failWith(KUVET_REASON_DATA_SHORT, KUVET_STATUS_FAILED, 0,
                        "the file ends inside its colour map of %u entries", entries);
}

// The entries of a direct-colour picture, read in one pass from where the
// stream stands (the map's first byte), into *direct when they serve as a
// component table.
int32_t readDirectMap(const XWDHEADER &h, ColorMapUse use, uintptr_t stream,
                      DirectColorMap *direct) {
    direct->triples = static_cast<uint8_t *>(memalloc(h.ncolors * 3));
    if (direct->triples == nullptr)
        return KUVET_STATUS_FAILED;
    direct->count = h.ncolors;
    bool flagged = true;
    for (uint32_t i = 0; i < h.ncolors; ++i) {
        Entry entry; // the pixel values are composite: the position is the index
        if (!readEntry(stream, &entry) || !entry.whole)
            return directMapCutShort(h.ncolors);
        std::memcpy(direct->triples + 3 * i, entry.rgb, 3);
        flagged = flagged && entry.allFlags;
    }
    if (use == ColorMapUse::kComponentTableIfReal && !flagged) { // Xvfb's zeros: masks scale
        if_free(reinterpret_cast<void **>(&direct->triples));
        direct->count = 0;
    }
    return 0;
}

} // namespace

DirectColorMap::~DirectColorMap() {
    if_free(reinterpret_cast<void **>(&triples));
}

int32_t readColorMap(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header,
                     DirectColorMap *direct) {
    const ColorMapUse use = colorMapUseOf(header->visual_class);
    if (use == ColorMapUse::kSkipped || use == ColorMapUse::kComponentTable ||
        use == ColorMapUse::kComponentTableIfReal) {
        if (direct != nullptr && mayBeComponentTable(*header, use))
            return readDirectMap(*header, use, stream, direct);
        // A colour map cut short must not leave the stream inside it, where
        // its entries would be read as pixels.
        const auto skip = static_cast<int32_t>(header->ncolors * kColorEntrySize);
        if (skip != 0 && qelSeek(stream, skip, QEL_SEEK_CUR) == -1)
            return directMapCutShort(header->ncolors);
        return 0;
    }
    uint32_t slots = colorSlots(*header);
    if (wantsGrayRamp(*header) && slots < (1u << header->pixmap_depth))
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
    if (wantsGrayRamp(*header))
        fillMaplessGray(table, header->pixmap_depth);
    for (uint32_t i = 0; i < header->ncolors; ++i) {
        Entry entry;
        if (!readEntry(stream, &entry)) {
            if_free(reinterpret_cast<void **>(&table));
            return mapCutShort(i, header->ncolors);
        }
        if (entry.pixel < slots) // the later of two entries for one pixel wins
            std::memcpy(table + 3 * entry.pixel, entry.rgb, 3);
    }
    // A table that cannot be sent would leave every pixel black.
    const int32_t sent = SetColorTable(context, 0, static_cast<int16_t>(slots), table);
    if_free(reinterpret_cast<void **>(&table));
    return sent;
}

void colorEntryRgb(const uint8_t entry[8], uint8_t rgb[3]) {
    uint8_t f = static_cast<uint8_t>(entry[6] | entry[7]);
    if (f == 0)
        f = kDoRed | kDoGreen | kDoBlue;
    rgb[0] = (f & kDoRed) ? entry[0] : 0;
    rgb[1] = (f & kDoGreen) ? entry[2] : 0;
    rgb[2] = (f & kDoBlue) ? entry[4] : 0;
}

void fillGrayRamp(uint8_t *table, uint32_t levels) {
    const uint32_t top = levels > 1 ? levels - 1 : 1;
    for (uint32_t i = 0; i < levels; ++i) {
        const uint8_t grey = scaleLevel(i, top);
        table[3 * i] = table[3 * i + 1] = table[3 * i + 2] = grey;
    }
}

} // namespace kv::xwd
