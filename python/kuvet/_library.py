"""libkuvet.so loaded once per process through ctypes, by absolute paths
only: beside the package's real folder in the prefix it was installed to
(PREFIX/lib/python3*/dist-packages/kuvet -> PREFIX/lib), then the library
folder fixed when the build was configured.  Never a bare name (the
loader's search, where an empty LD_LIBRARY_PATH entry is the current
directory) and never the current directory: a script run in a download
folder must not load code from it.

ctypes releases the GIL around every call into a CDLL, so calls of one
thread into the library run beside other Python threads; whatever object
owns a library handle serialises its own calls."""

import ctypes
import os
import threading

from ctypes import (CFUNCTYPE, POINTER, Structure, c_char, c_char_p, c_double, c_int32,
                    c_int64, c_size_t, c_ssize_t, c_uint8, c_uint16, c_uint32, c_uint64,
                    c_void_p)

from kuvet.errors import Error

LIBRARY_NAME = "libkuvet.so"

try:
    from kuvet._configured import LIBRARY_DIR as _CONFIGURED_DIR
except ImportError:  # a copy of the sources that was never built
    _CONFIGURED_DIR = ""

c_intptr = c_ssize_t
c_uintptr = c_size_t

# ------------------------------------------------------------------ records

REASON_TEXT = 512


class KUVETREASON(Structure):
    _fields_ = [("nReason", c_int32), ("nStatus", c_int32), ("nErrno", c_int32),
                ("reserved", c_int32), ("szText", c_char * REASON_TEXT)]


class XWDINFO(Structure):
    _fields_ = [("lSize", c_int32), ("nReason", c_int32), ("nWidth", c_uint32),
                ("nHeight", c_uint32), ("nDepth", c_uint32), ("nVisualClass", c_uint32),
                ("nPixmapFormat", c_uint32), ("nBitsPerPixel", c_uint32),
                ("nByteOrder", c_uint32), ("nColormapEntries", c_uint32), ("nColors", c_uint32),
                ("nWindowWidth", c_uint32), ("nWindowHeight", c_uint32), ("reserved", c_uint32),
                ("szReason", c_char * REASON_TEXT)]


QELIOPROC = CFUNCTYPE(c_intptr, c_intptr, c_int32, c_intptr, c_intptr)


class QELOPENSTRUCT(Structure):
    _fields_ = [("source", c_intptr), ("size", c_int32), ("growBy", c_int32),
                ("file", c_void_p), ("ioProc", QELIOPROC), ("cookie", c_intptr)]
HOSTSTATUSPROC = CFUNCTYPE(c_intptr, c_intptr, c_intptr, c_intptr, c_intptr, c_intptr, c_intptr,
                           c_intptr)


class HOSTSTATUS(Structure):
    _fields_ = [("reserved0", c_intptr), ("dwStatusParam", c_intptr),
                ("pfnStatus", HOSTSTATUSPROC), ("reserved", c_intptr * 3),
                ("hFileData", c_uintptr)]


class INTERPRETSTRUCT(Structure):
    _fields_ = [("reserved", c_intptr), ("hSetup", c_uintptr), ("dwDeviceParam", c_intptr),
                ("lpszHostText1", c_char_p), ("lpszHostText2", c_char_p),
                ("lpszHostText3", c_char_p), ("lpHostStatus", POINTER(HOSTSTATUS)),
                ("dwIOSource", c_intptr)]


class DRVMEMORYPICTURE(Structure):
    _fields_ = [("nWidth", c_int32), ("nHeight", c_int32), ("nBytesPerPixel", c_int32),
                ("nSourceBits", c_int32), ("nColors", c_int32),
                ("lpColorTable", POINTER(c_uint8))]


MEMORY_BEGIN = CFUNCTYPE(c_int32, c_void_p, POINTER(DRVMEMORYPICTURE))
MEMORY_ROWS = CFUNCTYPE(c_int32, c_void_p, c_int32, c_int32, c_void_p, c_size_t)


class DRVMEMORYOUTPUT(Structure):
    _fields_ = [("cbSize", c_uint32), ("lpContext", c_void_p), ("pfnBegin", MEMORY_BEGIN),
                ("pfnRows", MEMORY_ROWS)]


class QELENTRYINFO(Structure):
    _fields_ = [("entry", c_uint32), ("name", c_void_p), ("nameLength", c_uint32),
                ("type", c_int32), ("size", c_uint32), ("damaged", c_int32),
                ("sizeHigh", c_uint32), ("outsideDirectory", c_int32)]


QELENUMENTRYPROC = CFUNCTYPE(c_int32, c_void_p, POINTER(QELENTRYINFO))

QEL_MAX_NAME_UNITS = 31


class QELENTRYMETA(Structure):
    _fields_ = [("classId", c_uint8 * 16), ("stateBits", c_uint32), ("creationTime", c_uint64),
                ("modifiedTime", c_uint64)]


class QELENTRYINFOW(Structure):
    _fields_ = [("entry", c_uint32), ("nameLength", c_uint32),
                ("name", c_uint16 * (QEL_MAX_NAME_UNITS + 1)), ("type", c_int32),
                ("size", c_uint32), ("sizeHigh", c_uint32), ("damaged", c_int32),
                ("meta", QELENTRYMETA), ("outsideDirectory", c_int32)]


QELENUMENTRYPROCW = CFUNCTYPE(c_int32, c_void_p, POINTER(QELENTRYINFOW))

class QELPROPERTY(Structure):
    _fields_ = [("section", c_uint32), ("fmtid", c_uint8 * 16), ("id", c_uint32),
                ("name", c_char_p), ("type", c_uint32), ("elementType", c_uint32),
                ("index", c_uint32), ("count", c_uint32), ("kind", c_int32),
                ("integer", c_int64), ("unsignedValue", c_uint64), ("real", c_double),
                ("text", c_void_p), ("textLength", c_uint32), ("bytes", c_void_p),
                ("byteLength", c_uint32), ("codePage", c_uint32)]


QELPROPERTYPROC = CFUNCTYPE(c_int32, c_void_p, POINTER(QELPROPERTY))

# Editing in place.
QEL_EDIT_RECURSIVE = 0x1
QEL_META_CLASSID = 0x1
QEL_META_STATEBITS = 0x2
QEL_META_CREATIONTIME = 0x4
QEL_META_MODIFIEDTIME = 0x8
QELEDITSOURCE = CFUNCTYPE(c_int64, c_void_p, c_void_p, c_uint32)
QELEDITSINK = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_uint32)
_EDIT_PROTOTYPES = {
    "qelEditOpen": (c_uintptr, [c_char_p]),
    "qelEditPutStream": (c_int32, [c_uintptr, c_char_p, c_uint64, QELEDITSOURCE, c_void_p]),
    "qelEditPutBytes": (c_int32, [c_uintptr, c_char_p, c_void_p, c_uint64]),
    "qelEditResizeStream": (c_int32, [c_uintptr, c_char_p, c_uint64]),
    "qelEditRemove": (c_int32, [c_uintptr, c_char_p, c_uint32]),
    "qelEditMove": (c_int32, [c_uintptr, c_char_p, c_char_p]),
    "qelEditMakeStorage": (c_int32, [c_uintptr, c_char_p]),
    "qelEditSetMeta": (c_int32, [c_uintptr, c_char_p, POINTER(QELENTRYMETA), c_uint32]),
    "qelEditStat": (c_int32, [c_uintptr, c_char_p, POINTER(QELENTRYINFOW)]),
    "qelEditReadStream": (c_int32, [c_uintptr, c_char_p, QELEDITSINK, c_void_p]),
    "qelEditCommit": (c_int32, [c_uintptr]),
    "qelEditCompactTo": (c_int32, [c_uintptr, c_int32]),
    "qelEditDiscard": (c_int32, [c_uintptr]),
    "qelEditClose": (None, [c_uintptr]),
}

# name: (result, argument types); every one is exported by symbol.
_PROTOTYPES = {
    "GetLastReason": (c_int32, [POINTER(KUVETREASON)]),
    "GetFileInfoEx": (c_int32, [c_char_p, POINTER(XWDINFO), c_intptr, QELIOPROC, c_uint32]),
    "xCreateSetup": (c_uintptr, [c_intptr, c_intptr, c_intptr, c_intptr]),
    "xDestroySetup": (c_int32, [c_uintptr]),
    "xEscapeSetup": (c_int32, [c_uintptr, c_int32, c_int32, c_intptr, c_intptr, c_intptr]),
    "ImportFile": (c_int32, [c_intptr, c_char_p, c_char_p, c_char_p, POINTER(INTERPRETSTRUCT)]),
    "qelOpen": (c_uintptr, [c_char_p, c_void_p, c_uint32]),
    "qelClose": (c_int32, [c_uintptr]),
    "qelRead": (c_int32, [c_uintptr, c_void_p, c_int32]),
    "qelSeek": (c_int32, [c_uintptr, c_int32, c_int32]),
    "qelOpenStorageV4": (c_uintptr, [c_uintptr, c_char_p]),
    "qelCloseStorage": (c_int32, [c_uintptr]),
    "qelCloseStream": (None, [c_uintptr]),
    "qelEnumStorageEntries": (c_int32, [c_uintptr, QELENUMENTRYPROC, c_void_p]),
    "qelOpenEntry": (c_uintptr, [c_uintptr, c_uint32, c_int32]),
}


def candidates(package_dir=None, configured_dir=None):
    """The absolute paths tried, in order.  package_dir is the real folder
    of this package (links resolved), three levels below PREFIX/lib in an
    install and in the build tree's copy of that layout."""
    if package_dir is None:
        package_dir = os.path.dirname(os.path.realpath(__file__))
    if configured_dir is None:
        configured_dir = _CONFIGURED_DIR
    libdir = os.path.normpath(os.path.join(package_dir, "..", "..", ".."))
    paths = [os.path.join(libdir, LIBRARY_NAME)]
    if configured_dir:
        paths.append(os.path.join(configured_dir, LIBRARY_NAME))
    return [p for p in paths if os.path.isabs(p)]


class Library:
    """The loaded library: its functions as attributes, and the reason of
    the calling thread's last failure."""

    def __init__(self, path):
        self.path = path
        self._dll = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL, use_errno=True)
        for name, (result, arguments) in _PROTOTYPES.items():
            try:
                function = getattr(self._dll, name)
            except AttributeError:
                raise Error("%s is too old for this package: it lacks %s" % (path, name))
            function.restype = result
            function.argtypes = arguments
            setattr(self, name, function)

        # Newer calls, bound when the library has them: UTF-16 names, class
        # ids, state bits and times of entries.
        self.qelEnumStorageEntriesW = self.function(
            "qelEnumStorageEntriesW", c_int32, [c_uintptr, QELENUMENTRYPROCW, c_void_p])
        self.qelGetEntryInfoW = self.function(
            "qelGetEntryInfoW", c_int32, [c_uintptr, c_uint32, POINTER(QELENTRYINFOW)])
        # Streams past 2 GiB (and, in version 4, past 4 GiB).
        self.qelOpenEntry64 = self.function("qelOpenEntry64", c_uintptr,
                                            [c_uintptr, c_uint32, c_int32])
        self.qelSeekStream64 = self.function("qelSeekStream64", c_int64,
                                             [c_uintptr, c_int64, c_int32])
        # Property sets decoded.
        self.qelDecodePropertySet = self.function(
            "qelDecodePropertySet", c_int32, [c_void_p, c_uint32, QELPROPERTYPROC, c_void_p])
        # Editing in place, offered when the library has every call of it.
        for name, (result, arguments) in _EDIT_PROTOTYPES.items():
            setattr(self, name, self.function(name, result, arguments))
        self.can_edit = all(getattr(self, name) is not None for name in _EDIT_PROTOTYPES)

    def function(self, name, result, arguments):
        """An export this package binds only when present (newer calls)."""
        try:
            function = getattr(self._dll, name)
        except AttributeError:
            return None
        function.restype = result
        function.argtypes = arguments
        return function

    def reason(self):
        """(code, status, errno, sentence) of this thread's last failure."""
        why = KUVETREASON()
        self.GetLastReason(ctypes.byref(why))
        return why.nReason, why.nStatus, why.nErrno, why.szText.decode("utf-8", "replace")


_lock = threading.Lock()
_loaded = None


def library():
    """The one Library of the process, loaded on first use."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _load()
        return _loaded


def _load():
    tried = candidates()
    for path in tried:
        if os.path.isfile(path):
            try:
                return Library(path)
            except OSError as e:
                raise Error("cannot load %s: %s" % (path, e))
    raise Error("cannot find %s: tried %s" % (LIBRARY_NAME, ", ".join(tried) or "nothing"))
