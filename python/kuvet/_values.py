"""Values documents store and olefile's way of giving them: FILETIMEs as
datetimes, class ids as text."""

import datetime
import struct

FILETIME_EPOCH = datetime.datetime(1601, 1, 1)


def filetime_to_datetime(filetime):
    """A FILETIME (100 ns since 1601, UTC) as olefile gives it: a naive
    datetime in UTC; None for a value past the year 9999 (stored garbage,
    on which olefile raises OverflowError)."""
    try:
        return FILETIME_EPOCH + datetime.timedelta(microseconds=filetime // 10)
    except OverflowError:
        return None


def clsid_text(raw):
    """A class id as olefile writes it ("00020906-0000-0000-C000-000000000046"),
    "" for the null one."""
    raw = bytes(raw)
    if not any(raw):
        return ""
    d1, d2, d3 = struct.unpack_from("<IHH", raw)
    return "%08X-%04X-%04X-%s-%s" % (d1, d2, d3, raw[8:10].hex().upper(), raw[10:].hex().upper())
