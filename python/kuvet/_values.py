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


def datetime_to_filetime(value):
    """A time as a FILETIME: a datetime (naive ones are UTC, as olefile
    gives them) or an int already one; None for none (0)."""
    if value is None:
        return 0
    if isinstance(value, int):
        if not 0 <= value < 1 << 64:
            raise ValueError("a FILETIME is 0 to 2**64 - 1, not %d" % value)
        return value
    if value.tzinfo is not None:
        value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    delta = value - FILETIME_EPOCH
    if delta < datetime.timedelta(0):
        raise ValueError("%s is before 1601, where FILETIMEs begin" % value)
    return (delta // datetime.timedelta(microseconds=1)) * 10


def clsid_bytes(value):
    """A class id as stored, from olefile's text ("" or None for the null
    one) or its 16 stored bytes."""
    if isinstance(value, (bytes, bytearray)):
        if len(value) != 16:
            raise ValueError("a class id is 16 bytes, not %d" % len(value))
        return bytes(value)
    if not value:
        return bytes(16)
    parts = value.strip("{}").split("-")
    if [len(p) for p in parts] != [8, 4, 4, 4, 12]:
        raise ValueError("%r is not a class id (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)" % value)
    try:
        d1, d2, d3 = int(parts[0], 16), int(parts[1], 16), int(parts[2], 16)
        tail = bytes.fromhex(parts[3] + parts[4])
    except ValueError:
        raise ValueError("%r is not a class id: not hexadecimal" % value) from None
    return struct.pack("<IHH", d1, d2, d3) + tail


# Bytes this long are a document to kuvet.cfb.open, not a path.
MINIMAL_DOCUMENT_SIZE = 1536


def split_path(name):
    """A '/'-separated path (or a sequence of names) as a tuple of names."""
    if isinstance(name, str):
        return tuple(part for part in name.split("/") if part)
    return tuple(name)
