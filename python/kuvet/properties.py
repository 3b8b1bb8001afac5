"""Property sets ("\\005SummaryInformation", "\\005DocumentSummaryInformation"
and any stream in that format) decoded by the library, as olefile's
getproperties and get_metadata give them: values by property identifier,
FILETIMEs as datetimes where asked, and the metadata attributes of
olefile's OleMetadata.

Unlike olefile, strings are Python str in every code page the library
knows (olefile gives a code-page string as bytes), vectors are lists
(olefile gives None), and a damaged set raises kuvet.Error with the
library's reason."""

import ctypes

from kuvet._library import QELPROPERTYPROC
from kuvet._values import clsid_text, filetime_to_datetime
from kuvet.errors import Error

_EMPTY, _INT, _UINT, _REAL, _BOOL, _FILETIME, _TEXT, _CLSID, _BYTES, _NAME = range(10)
_VT_VECTOR = 0x1000

# olefile's OleMetadata attributes, in property identifier order from 1.
SUMMARY_ATTRIBS = ["codepage", "title", "subject", "author", "keywords", "comments", "template",
                   "last_saved_by", "revision_number", "total_edit_time", "last_printed",
                   "create_time", "last_saved_time", "num_pages", "num_words", "num_chars",
                   "thumbnail", "creating_application", "security"]
DOCSUM_ATTRIBS = ["codepage_doc", "category", "presentation_target", "bytes", "lines",
                  "paragraphs", "slides", "notes", "hidden_slides", "mm_clips", "scale_crop",
                  "heading_pairs", "titles_of_parts", "manager", "company", "links_dirty",
                  "chars_with_spaces", "unused", "shared_doc", "link_base", "hlinks",
                  "hlinks_changed", "version", "dig_sig", "content_type", "content_status",
                  "language", "doc_version"]
_TOTAL_EDIT_TIME = 10  # a duration, never a date


def _filetime(value, as_datetime):
    """olefile's reading of a FILETIME: a datetime, or whole seconds since 1601."""
    return filetime_to_datetime(value) if as_datetime else value // 10000000


def _value(p, as_datetime):
    kind = p.kind
    if kind == _INT:
        return p.integer
    if kind == _UINT:
        return p.unsignedValue
    if kind == _REAL:
        return p.real
    if kind == _BOOL:
        return bool(p.integer)
    if kind == _FILETIME:
        return _filetime(p.unsignedValue, as_datetime)
    if kind in (_TEXT, _NAME):
        return ctypes.string_at(p.text, p.textLength).decode("utf-8", "replace")
    if kind == _CLSID:
        return clsid_text(ctypes.string_at(p.bytes, 16))
    if kind == _BYTES:
        return ctypes.string_at(p.bytes, p.byteLength)
    return None


def decode(lib, data, convert_time=False, no_conversion=(), section=0):
    """{identifier: value} of one section of the property set in `data`."""
    if lib.qelDecodePropertySet is None:
        raise Error("the library (%s) does not decode property sets" % lib.path)
    values = {}
    problem = []
    skipped = set(no_conversion or ())

    def visit(_context, prop):
        try:
            p = prop.contents
            if p.section != section or p.kind == _NAME:
                return 0
            value = _value(p, convert_time and p.id not in skipped)
            if p.type & _VT_VECTOR:
                values.setdefault(p.id, [None] * p.count)[p.index] = value
            else:
                values[p.id] = value
            return 0
        except BaseException as e:  # nothing may unwind through the library
            problem.append(e)
            return 1

    buffer = ctypes.create_string_buffer(bytes(data), len(data))
    visited = lib.qelDecodePropertySet(buffer, len(data), QELPROPERTYPROC(visit), None)
    if problem:
        raise problem[0]
    if visited < 0:
        code, status, _, sentence = lib.reason()
        raise Error(sentence or "the property set is damaged", status=status, reason=code)
    return values


class Metadata:
    """olefile's OleMetadata: every attribute None unless its stream sets it."""

    SUMMARY_ATTRIBS = SUMMARY_ATTRIBS
    DOCSUM_ATTRIBS = DOCSUM_ATTRIBS

    def __init__(self):
        for name in SUMMARY_ATTRIBS + DOCSUM_ATTRIBS:
            setattr(self, name, None)

    def take(self, attributes, values):
        for i, name in enumerate(attributes):
            setattr(self, name, values.get(i + 1))
