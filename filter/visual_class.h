// X11's visual classes as the import reads them, one entry each: the name
// (for `kuvet info` and messages), whether the header check takes it only
// with the extended formats, the decoder that reads its pixels and what its
// colour entries serve.  A new class is one entry here.
//
// Header-only and free of the library's functions, so a host can use the
// names without linking the filter.
#ifndef KUVET_FILTER_VISUAL_CLASS_H
#define KUVET_FILTER_VISUAL_CLASS_H

#include "filter/header.h"

#include <cstdint>

namespace kv::xwd {

enum class Decoder : uint8_t {
    kIndexed, // pixel values index a colour table (filter/indexed_raster.cpp)
    kDirect   // pixel values carry their colour in masks (filter/direct_raster.cpp)
};

// What a picture's colour entries are for.
enum class ColorMapUse : uint8_t {
    kPixelTable,     // the colour table, indexed by pixel value, sent before the raster
    kGreyRamp,       // as kPixelTable; without entries, the grey ramp of the depth
    kSkipped,        // the pixels carry their colour: the entries are stepped over
    kComponentTable, // each component value names an entry, in file order (read by the decoder)
    kComponentTableIfReal // as kComponentTable when the entries are a real map (one for every
                          // component value, each with its red, green and blue flags: what
                          // xwd writes); else, as Xvfb's all-zero maps, the masks scale
};

struct VisualClassInfo {
    uint32_t value; // visual_class
    const char *name;
    bool extendedOnly; // read only with the extended formats (option 83)
    Decoder decoder;
    ColorMapUse colorMap;
};

inline constexpr VisualClassInfo kVisualClasses[] = {
    {kStaticGray, "StaticGray", false, Decoder::kIndexed, ColorMapUse::kGreyRamp},
    {kGrayScale, "GrayScale", true, Decoder::kIndexed, ColorMapUse::kGreyRamp},
    {kStaticColor, "StaticColor", false, Decoder::kIndexed, ColorMapUse::kPixelTable},
    {kPseudoColor, "PseudoColor", false, Decoder::kIndexed, ColorMapUse::kPixelTable},
    {kTrueColor, "TrueColor", false, Decoder::kDirect, ColorMapUse::kComponentTableIfReal},
    {kDirectColor, "DirectColor", true, Decoder::kDirect, ColorMapUse::kComponentTable},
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
    const VisualClassInfo *info = findVisualClass(value);
    return info != nullptr ? info->name : "unknown";
}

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
