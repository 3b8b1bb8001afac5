/* X11's visual classes (XWDINFO's nVisualClass, KUVET_VISUAL_*) as a host
 * shows and handles them. */
#ifndef KUVET_VISUAL_H
#define KUVET_VISUAL_H

#include <kuvet/api.h>
#include <kuvet/filter.h>
#include <stdint.h>

/* "StaticGray" ... "DirectColor", as kuvet info prints them; "unknown" for a
 * value that names no class. */
KUVET_INLINE const char *KuvetVisualClassName(uint32_t visualClass) {
    switch (visualClass) {
    case KUVET_VISUAL_STATIC_GRAY:
        return "StaticGray";
    case KUVET_VISUAL_GRAY_SCALE:
        return "GrayScale";
    case KUVET_VISUAL_STATIC_COLOR:
        return "StaticColor";
    case KUVET_VISUAL_PSEUDO_COLOR:
        return "PseudoColor";
    case KUVET_VISUAL_TRUE_COLOR:
        return "TrueColor";
    case KUVET_VISUAL_DIRECT_COLOR:
        return "DirectColor";
    default:
        return "unknown";
    }
}

/* Nonzero for the classes whose pixel values index a colour table
 * (StaticGray to PseudoColor); zero for those whose pixels carry their
 * colour in masks, and for unknown values. */
KUVET_INLINE int KuvetVisualClassIndexed(uint32_t visualClass) {
    return visualClass <= KUVET_VISUAL_PSEUDO_COLOR;
}

#endif
