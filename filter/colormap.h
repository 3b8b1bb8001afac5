// The XWD colour map: the ncolors 12-byte entries between the window name
// and the raster.
#ifndef KUVET_FILTER_COLORMAP_H
#define KUVET_FILTER_COLORMAP_H

#include "filter/header.h"

#include <kuvet/types.h>

#include <cstdint>

namespace kv::xwd {

// Indexed pictures: reads the entries into a table indexed by pixel value
// (max(ncolors, colormap_entries) slots; entries naming a pixel beyond it are
// skipped; a grey picture without entries gets the grey ramp of its depth,
// and at depth 1 0 white, 1 black) and sends it with SetColorTable.  True- and direct-colour
// pictures: skips the entries.  The stream is left at the raster either way.
// 0, or -1 when the entries cannot be read or the table allocated.
int32_t readColorMap(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header);

// DirectColor: the ncolors entries as R, G, B triples in file order (entry i
// serves component value i); allFlagged (when not null) tells whether every
// entry's flags name red, green and blue.  Reads from header_size and leaves
// the stream where it found it.  0, or -1 when they cannot be read.
int32_t readDirectColorEntries(uintptr_t stream, const XWDHEADER *header, uint8_t *triples,
                               bool *allFlagged = nullptr);

} // namespace kv::xwd

#endif
