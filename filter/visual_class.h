// X11's visual classes as the import reads them, one entry each: whether
// the header check takes it only with the extended formats, the decoder
// that reads its pixels and what its colour entries serve.  A new class is
// one entry here and its name in include/kuvet/visual.h, which hosts see
// (the check below keeps the two in step).
#ifndef KUVET_FILTER_VISUAL_CLASS_H
#define KUVET_FILTER_VISUAL_CLASS_H

#include "filter/header.h"

#include <kuvet/visual.h>

#include <cstdint>
#include <string_view>

namespace kv::xwd {

enum class Decoder : uint8_t {
    kIndexed, // pixel values index a colour table (filter/indexed_raster.cpp)
    kDirect   // pixel values carry their colour in masks (filter/direct_raster.cpp)
};

// What a picture's colour entries are for.
enum class ColorMapUse : uint8_t {
    kPixelTable,     // the colour table, indexed by pixel value, sent before the raster
    kGrayRamp,       // as kPixelTable; without entries, the grey ramp of the depth
    kSkipped,        // the pixels carry their colour: the entries are stepped over
    kComponentTable, // each component value names an entry, in file order (read by the decoder)
    kComponentTableIfReal // as kComponentTable when the entries are a real map (one for every
                          // component value, each with its red, green and blue flags: what
                          // xwd writes); else, as Xvfb's all-zero maps, the masks scale
};

struct VisualClassInfo {
    uint32_t value;    // visual_class
    bool extendedOnly; // read only with the extended formats (option 83)
    Decoder decoder;
    ColorMapUse colorMap;
};

inline constexpr VisualClassInfo kVisualClasses[] = {
    {kStaticGray, false, Decoder::kIndexed, ColorMapUse::kGrayRamp},
    {kGrayScale, true, Decoder::kIndexed, ColorMapUse::kGrayRamp},
    {kStaticColor, false, Decoder::kIndexed, ColorMapUse::kPixelTable},
    {kPseudoColor, false, Decoder::kIndexed, ColorMapUse::kPixelTable},
    {kTrueColor, false, Decoder::kDirect, ColorMapUse::kComponentTableIfReal},
    {kDirectColor, true, Decoder::kDirect, ColorMapUse::kComponentTable},
};

// The entry of a class; null for a value that names none.
constexpr const VisualClassInfo *findVisualClass(uint32_t value) {
    for (const VisualClassInfo &info : kVisualClasses)
        if (info.value == value)
            return &info;
    return nullptr;
}

// The entry of a class the import reads, with or without the extended
// formats; null when it does not read the class.
constexpr const VisualClassInfo *readableVisualClass(uint32_t value, bool extended) {
    const VisualClassInfo *info = findVisualClass(value);
    return info != nullptr && (extended || !info->extendedOnly) ? info : nullptr;
}

// "StaticGray" ... "DirectColor", or "unknown".
constexpr const char *visualClassName(uint32_t value) {
    return KuvetVisualClassName(value);
}

// What hosts are told of a class agrees with the table: each class has a
// name and is indexed exactly when its decoder reads a colour table.
constexpr bool publicViewAgrees() {
    for (const VisualClassInfo &info : kVisualClasses)
        if (std::string_view(KuvetVisualClassName(info.value)) == "unknown" ||
            (KuvetVisualClassIndexed(info.value) != 0) != (info.decoder == Decoder::kIndexed))
            return false;
    return true;
}
static_assert(publicViewAgrees(), "include/kuvet/visual.h disagrees with kVisualClasses");

// True for the classes whose pixels carry their colour.
constexpr bool isDirectClass(uint32_t value) {
    const VisualClassInfo *info = findVisualClass(value);
    return info != nullptr && info->decoder == Decoder::kDirect;
}

// The colour entries' use for a class (kPixelTable for one that names none).
constexpr ColorMapUse colorMapUseOf(uint32_t value) {
    const VisualClassInfo *info = findVisualClass(value);
    return info != nullptr ? info->colorMap : ColorMapUse::kPixelTable;
}

} // namespace kv::xwd

#endif
