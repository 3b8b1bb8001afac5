"""A Python file object behind the library's I/O-procedure protocol (the
filter's option 81, GetFileInfoEx's procedure): reads and seeks only, the
bytes read where the library asks for them, nothing held in between.

The procedure runs inside the library's call, on the calling thread, with
the GIL taken again for each call.  An exception of the file object cannot
pass through C: it is kept, the library is told nothing could be read, and
the caller raises it once the call has returned."""

import ctypes
import io

from kuvet._library import QELIOPROC

_OPEN, _READ, _WRITE, _SEEK, _CLOSE, _EXISTS = 1, 2, 3, 4, 5, 6
_MODE_WRITES = 0x10FF  # any of the create, update or truncate bits
_COOKIE = 1


class FileInput:
    """Reads `fp` from the position it stands at when made: the library's
    offset 0 is that position."""

    def __init__(self, fp):
        self.fp = fp
        self.base = fp.tell()
        self.error = None
        self._readinto = getattr(fp, "readinto", None)
        self.procedure = QELIOPROC(self._call)

    def raise_error(self):
        """Raises what the file object raised during the last call, if anything."""
        error, self.error = self.error, None
        if error is not None:
            raise error

    def _call(self, first, operation, a, b):
        try:
            if operation == _READ:
                return self._read(a, b)
            if operation == _SEEK:
                return self._seek(ctypes.c_int32.from_address(a).value, b)
            if operation == _OPEN:
                return 0 if b & _MODE_WRITES else _COOKIE
            if operation in (_CLOSE, _EXISTS):
                return 0 if operation == _CLOSE else 1
            return -1
        except BaseException as e:  # nothing may unwind through the library
            if self.error is None:
                self.error = e
            return 0 if operation == _READ else -1

    def _read(self, address, count):
        if count <= 0:
            return 0
        if self._readinto is None:
            data = self.fp.read(count)
            ctypes.memmove(address, data, len(data))
            return len(data)
        # A raw file may deliver less than asked before its end: the library
        # would take that for the end.
        view = memoryview((ctypes.c_char * count).from_address(address)).cast("B")
        total = 0
        while total < count:
            got = self._readinto(view[total:])
            if not got:
                break
            total += got
        return total

    def _seek(self, offset, origin):
        if origin == io.SEEK_SET:
            offset += self.base
        elif origin not in (io.SEEK_CUR, io.SEEK_END):
            return -1
        position = self.fp.seek(offset, origin) - self.base
        return position if position >= 0 else -1
