/*
 * Turns the numeric ids and type codes of property sets into printable names, using constant
 * tables and no other state. An id is an index into the table its section's FMTID selects, while a
 * type code is searched for by value. A number without a name is not a failure: an id gives the
 * empty string, which the caller replaces, and a type code gives its hex digits.
 */
#include "cli/cfb_props_names.h"

#include <cstdio>
#include <cstring>

namespace kv::cli {

namespace {

// F29F85E0-4FF9-1068-AB91-08002B27B3D9 and D5CDD502-2E9C-101B-9397-08002B2CF9AE
// as stored.
const uint8_t kSummaryFmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                   0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
// The first three groups are little-endian and the last eight bytes keep their order: D5CDD502
// starts 02 D5 CD D5, but 9397 stays 93 97.
const uint8_t kDocSummaryFmtid[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                      0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

// The position is the property id (2 is title, 19 is security), so an entry may not be inserted or
// dropped in the middle.
const char *const kSummary[] = {
    nullptr,
    "codepage",
    "title",
    "subject",
    "author",
    "keywords",
    "comments",
    "template",
    "last_saved_by",
    "revision_number",
    "total_edit_time",
    "last_printed",
    "create_time",
    "last_saved_time",
    "num_pages",
    "num_words",
    "num_chars",
    "thumbnail",
    "creating_application",
    "security",
};
// Indexed by id too, reading across the rows: 14 is manager, 15 company. The "unused" entries keep
// later ids in place.
const char *const kDocSummary[] = {
    nullptr,          "codepage_doc",
    "category",       "presentation_target",
    "bytes",          "lines",
    "paragraphs",     "slides",
    "notes",          "hidden_slides",
    "mm_clips",       "scale_crop",
    "heading_pairs",  "titles_of_parts",
    "manager",        "company",
    "links_dirty",    "chars_with_spaces",
    "unused",         "shared_doc",
    "link_base",      "hlinks",
    "hlinks_changed", "version",
    "dig_sig",        "unused2",
    "content_type",   "content_status",
    "language",       "doc_version",
};

struct TypeName {
    uint32_t type;
    const char *name;
};
const TypeName kTypes[] = {
    {0x00, "VT_EMPTY"},
    {0x01, "VT_NULL"},
    {0x02, "VT_I2"},
    {0x03, "VT_I4"},
    {0x04, "VT_R4"},
    {0x05, "VT_R8"},
    {0x06, "VT_CY"},
    {0x07, "VT_DATE"},
    {0x08, "VT_BSTR"},
    {0x0A, "VT_ERROR"},
    {0x0B, "VT_BOOL"},
    {0x0C, "VT_VARIANT"},
    {0x0E, "VT_DECIMAL"},
    {0x10, "VT_I1"},
    {0x11, "VT_UI1"},
    {0x12, "VT_UI2"},
    {0x13, "VT_UI4"},
    {0x14, "VT_I8"},
    {0x15, "VT_UI8"},
    {0x16, "VT_INT"},
    {0x17, "VT_UINT"},
    {0x1E, "VT_LPSTR"},
    {0x1F, "VT_LPWSTR"},
    {0x40, "VT_FILETIME"},
    {0x41, "VT_BLOB"},
    {0x42, "VT_STREAM"},
    {0x43, "VT_STORAGE"},
    {0x44, "VT_STREAMED_OBJECT"},
    {0x45, "VT_STORED_OBJECT"},
    {0x46, "VT_BLOB_OBJECT"},
    {0x47, "VT_CF"},
    {0x48, "VT_CLSID"},
};

} // namespace

std::string wellKnownProperty(const uint8_t *fmtid, uint32_t id) {
    // Comes first because this id holds in every set, whatever its FMTID, and lies far beyond both
    // tables.
    if (id == 0x80000000u)
        return "locale";
    if (std::memcmp(fmtid, kSummaryFmtid, 16) == 0 && id < sizeof kSummary / sizeof *kSummary &&
        kSummary[id] != nullptr)
        return kSummary[id];
    if (std::memcmp(fmtid, kDocSummaryFmtid, 16) == 0 &&
        id < sizeof kDocSummary / sizeof *kDocSummary && kDocSummary[id] != nullptr)
        return kDocSummary[id];
    return "";
}

// Splits the flag from the base type in the low twelve bits: 0x101F gives VT_VECTOR|VT_LPWSTR.
std::string typeName(uint32_t type) {
    std::string prefix;
    if (type & 0x1000)
        prefix = "VT_VECTOR|";
    else if (type & 0x2000)
        prefix = "VT_ARRAY|";
    for (const TypeName &t : kTypes)
        if (t.type == (type & 0x0FFF))
            return prefix + t.name;
    char out[16];
    // Prints the whole code, flags included, so the prefix is not needed: 0x1099 stays 0x1099.
    std::snprintf(out, sizeof out, "0x%04X", type);
    return out;
}

} // namespace kv::cli
