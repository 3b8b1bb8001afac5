"""A compound document changed in place (kuvet.cfb.edit): every change is
held by the library until commit, which switches the file to the new
version with one header write, so a crash or a full disk leaves the old
document or the new one.  The file is locked (flock, exclusive) while it
is open for update; another process opening it for update is refused.

Paths are what kuvet.cfb takes: "Storage/Stream" or a list of names
(Python str, any UTF-16 name of 1 to 31 units but one holding "/"),
found exactly first, then in the document's case-blind order."""

import ctypes
import io
import os
import threading

from kuvet._library import (QEL_EDIT_RECURSIVE, QEL_META_CLASSID, QEL_META_CREATIONTIME,
                            QEL_META_MODIFIEDTIME, QEL_META_STATEBITS, QELEDITSINK,
                            QELEDITSOURCE, QELENTRYINFOW, QELENTRYMETA, QEL_MAX_NAME_UNITS,
                            library)
from kuvet._values import clsid_bytes, datetime_to_filetime, MINIMAL_DOCUMENT_SIZE, split_path
from kuvet.errors import Error

REASON_NOT_FOUND = 23  # KUVET_REASON_STORAGE_NOT_FOUND
_PIECE = 1 << 20  # what put reads from a file object at a time, at most
_KEEP = object()  # set_times: leave this time as it is


def _path_bytes(name):
    """The library's form of a path: UTF-8 names joined by "/"."""
    if isinstance(name, str):
        parts = [part for part in name.split("/") if part]
    else:
        parts = list(name)
        for part in parts:
            if not isinstance(part, str) or not part or "/" in part:
                raise ValueError("%r cannot be a name here (a non-empty str without '/')" %
                                 (part,))
    try:
        return "/".join(parts).encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError("%r holds an unpaired surrogate, which no name written here may" %
                         (name,)) from None



def _units(name):
    return len(name.encode("utf-16-le", "surrogatepass")) // 2


class _Source:
    """Hands a file object's bytes to the library: exactly size of them.
    A file that ends before is a failure, not a stream padded with zeros."""

    def __init__(self, fp, size):
        self.fp = fp
        self.left = size
        self.size = size
        self.error = None
        self.procedure = QELEDITSOURCE(self._read)

    def _read(self, _context, target, count):
        try:
            want = min(count, self.left, _PIECE)
            if want == 0:
                return 0
            data = self.fp.read(want)
            if not data:
                raise Error("the file ended after %d of the %d bytes given" %
                            (self.size - self.left, self.size))
            if len(data) > want:
                raise Error("the file object's read handed more bytes than asked")
            ctypes.memmove(target, data, len(data))
            self.left -= len(data)
            return len(data)
        except BaseException as error:  # nothing may unwind through the library
            self.error = error
            return -1


def _remaining_size(fp):
    """The bytes from fp's position to its end, or None when it cannot seek."""
    try:
        if not fp.seekable():
            return None
        here = fp.tell()
        end = fp.seek(0, io.SEEK_END)
        fp.seek(here)
        return max(0, end - here)
    except (AttributeError, OSError, ValueError):
        return None


class Editor:
    """A compound document open for update.  Use it as a context manager:
    leaving the block commits, leaving it by an exception discards what was
    not committed; either way the document is closed (and unlocked).
    Without one, call commit() and close() (close discards what is not
    committed).

    Every failure raises before anything changes: the library's sentence as
    kuvet.Error, a wrong argument as ValueError or TypeError.  After a
    failed commit the file holds the last committed version and the editor
    only closes.  One editor may be used from several threads: each takes
    the editor's lock, and the library's calls release the GIL."""

    def __init__(self, path):
        self._lib = library()
        self._lock = threading.RLock()  # makedirs holds it across its calls
        self._handle = 0
        if hasattr(path, "read") or isinstance(path, (bytearray, memoryview)) or (
                isinstance(path, bytes) and len(path) >= MINIMAL_DOCUMENT_SIZE):
            raise TypeError("a document is changed in place at its path: a file object or "
                            "the document's bytes cannot be")
        self.filename = os.fsdecode(os.fspath(path))
        if not self._lib.can_edit:
            raise Error("%s cannot edit documents: it is older than editing" % self._lib.path)
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("embedded null byte in the path %r" % self.filename)
        with self._lock:
            self._handle = self._lib.qelEditOpen(encoded)
            if not self._handle:
                error = self._error("cannot be opened for update")
                if error.args and self.filename in str(error.args[-1]):
                    error.filename = None  # the library's sentence names the file
                raise error

    # ---------------------------------------------------------------- calls

    def _error(self, what, name=None):
        """The library's reason (its sentences name the path inside), else what."""
        code, status, system_error, sentence = self._lib.reason()
        if not sentence:
            sentence = what if name is None else "%s: %s" % ("/".join(split_path(name)), what)
        return Error(sentence, status=status, reason=code, errno=system_error,
                     filename=self.filename)

    def _call(self, name, function, *arguments):
        """function(handle, *arguments) under the lock; kuvet.Error unless 0."""
        with self._lock:
            self._check_open()
            if function(self._handle, *arguments) != 0:
                raise self._error("the change was refused", name)

    def _check_open(self):
        if not self._handle:
            raise ValueError("the document is closed")

    # ---------------------------------------------------------------- reading

    def find(self, name):
        """The entry of a path as it stands in this editor (changes
        included), or None; a kuvet.cfb.Entry whose entry number is the
        editor's own."""
        from kuvet.cfb import Entry  # kuvet.cfb imports this module when asked to edit

        if any(_units(part) > QEL_MAX_NAME_UNITS for part in split_path(name)):
            return None  # no document holds such a name
        info = QELENTRYINFOW()
        path = _path_bytes(name)
        with self._lock:
            self._check_open()
            if self._lib.qelEditStat(self._handle, path, ctypes.byref(info)) != 0:
                error = self._error("no such entry", name)
                if error.reason == REASON_NOT_FOUND:
                    return None
                raise error
        size = info.size | (info.sizeHigh << 32)
        entry = Entry(split_path(name), info.type, size, info.entry)
        entry._take_meta(info.meta)
        return entry

    def stat(self, name):
        """The entry of a path; kuvet.Error (FileNotFoundError's errno) for none."""
        entry = self.find(name)
        if entry is None:
            raise Error("no such entry", errno=2,
                        filename="%s: %s" % (self.filename, "/".join(split_path(name))))
        return entry

    def exists(self, name):
        return self.find(name) is not None

    def get_type(self, name):
        """STGTY_STREAM, STGTY_STORAGE or STGTY_ROOT; False for no entry."""
        entry = self.find(name)
        return False if entry is None else entry.type

    def get_size(self, name):
        return self.stat(name).size

    def read(self, name):
        """The whole stream as it stands in this editor (changes included)."""
        pieces = []
        problem = []

        def sink(_context, data, count):
            try:
                pieces.append(ctypes.string_at(data, count))
                return 0
            except BaseException as error:  # nothing may unwind through the library
                problem.append(error)
                return 1

        procedure = QELEDITSINK(sink)
        with self._lock:
            self._check_open()
            status = self._lib.qelEditReadStream(self._handle, _path_bytes(name), procedure,
                                                 None)
            if problem:
                raise problem[0]
            if status != 0:
                raise self._error("the stream cannot be read", name)
        return b"".join(pieces)

    # ---------------------------------------------------------------- changing

    def put(self, name, data, size=None):
        """Creates the stream, or replaces what it holds, with data: bytes
        (or any contiguous buffer) or a binary file object read from its
        position, size bytes of it (by default all that is left; a file
        object that cannot seek is read whole first).  The storages above
        it must exist (makedirs)."""
        path = _path_bytes(name)
        if hasattr(data, "read"):
            if size is None:
                size = _remaining_size(data)
            if size is None:
                data = data.read()
            else:
                self._put_from(name, path, data, size)
                return
        if isinstance(data, str):
            raise TypeError("put takes bytes or a binary file object, not str")
        view = memoryview(data).cast("B") if not isinstance(data, bytes) else data
        if size is not None and size != len(view):
            raise ValueError("size %d is not the %d bytes given" % (size, len(view)))
        if isinstance(view, bytes):
            pointer = view
        elif view.readonly:
            pointer = view = view.tobytes()
        else:
            pointer = (ctypes.c_char * len(view)).from_buffer(view) if len(view) else None
        self._call(name, self._lib.qelEditPutBytes, path, pointer, len(view))

    def _put_from(self, name, path, fp, size):
        if size < 0:
            raise ValueError("a stream's size cannot be negative (%d)" % size)
        source = _Source(fp, size)
        with self._lock:
            self._check_open()
            status = self._lib.qelEditPutStream(self._handle, path, size, source.procedure,
                                                None)
            if source.error is not None:
                raise source.error
            if status != 0:
                raise self._error("the stream cannot be written", name)

    def resize(self, name, size):
        """Shortens the stream to size bytes, or lengthens it with zeros."""
        if size < 0:
            raise ValueError("a stream's size cannot be negative (%d)" % size)
        self._call(name, self._lib.qelEditResizeStream, _path_bytes(name), size)

    def delete(self, name, recursive=False):
        """Removes a stream, or a storage: an empty one, or with all it
        holds when recursive."""
        flags = QEL_EDIT_RECURSIVE if recursive else 0
        self._call(name, self._lib.qelEditRemove, _path_bytes(name), flags)

    def rename(self, old, new):
        """Renames or moves an entry (with all it holds) to the path new,
        which must not exist, nor lie inside old; the storages above it must."""
        self._call(old, self._lib.qelEditMove, _path_bytes(old), _path_bytes(new))

    def mkdir(self, name):
        """Creates the storage name; the storages above it must exist."""
        self._call(name, self._lib.qelEditMakeStorage, _path_bytes(name))

    def makedirs(self, name, exist_ok=False):
        """Creates the storage name and every missing storage above it, in
        one step for other threads."""
        parts = split_path(name)
        if not parts:
            raise ValueError("the root storage exists always")
        with self._lock:
            self._makedirs(parts, exist_ok)

    def _makedirs(self, parts, exist_ok):
        for depth in range(1, len(parts) + 1):
            kind = self.get_type(parts[:depth])
            if kind is False:
                self.mkdir(parts[:depth])
            elif depth == len(parts) and not exist_ok:
                raise Error("an entry of that name exists", errno=17,
                            filename="%s: %s" % (self.filename, "/".join(parts)))
            elif kind == 2:  # a stream where a storage is wanted
                raise Error("a stream, not a storage", filename="%s: %s" % (
                    self.filename, "/".join(parts[:depth])))

    def _set_meta(self, name, fields, **values):
        meta = QELENTRYMETA()
        for field, value in values.items():
            setattr(meta, field, value)
        self._call(name, self._lib.qelEditSetMeta, _path_bytes(name), ctypes.byref(meta), fields)

    def set_clsid(self, name, clsid):
        """The class id of a storage (or the root, ""), as olefile writes
        it ("00020906-0000-0000-C000-000000000046"), 16 stored bytes, or ""
        for none."""
        raw = clsid_bytes(clsid)
        meta = QELENTRYMETA()
        ctypes.memmove(meta.classId, raw, 16)
        self._call(name, self._lib.qelEditSetMeta, _path_bytes(name), ctypes.byref(meta),
                   QEL_META_CLASSID)

    def set_state_bits(self, name, bits):
        if not 0 <= bits < 1 << 32:
            raise ValueError("state bits are 32 bits, not %r" % bits)
        self._set_meta(name, QEL_META_STATEBITS, stateBits=bits)

    def set_times(self, name, ctime=_KEEP, mtime=_KEEP):
        """The creation and modification times: datetimes (naive ones UTC,
        as kuvet.cfb and olefile give them), FILETIME ints, or None for
        none; a time not given stays."""
        fields, values = 0, {}
        if ctime is not _KEEP:
            fields |= QEL_META_CREATIONTIME
            values["creationTime"] = datetime_to_filetime(ctime)
        if mtime is not _KEEP:
            fields |= QEL_META_MODIFIEDTIME
            values["modifiedTime"] = datetime_to_filetime(mtime)
        if fields:
            self._set_meta(name, fields, **values)

    # ---------------------------------------------------------------- versions

    def commit(self):
        """Writes every change to the file as its new version."""
        self._call(None, self._lib.qelEditCommit)

    def discard(self):
        """Forgets every change since the last commit."""
        self._call(None, self._lib.qelEditDiscard)

    def compact_to(self, target):
        """Writes the document as committed and changed, without free
        sectors, to the new file target (which must not exist); this
        editor and its file stay as they are."""
        fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        try:
            with self._lock:
                self._check_open()
                if self._lib.qelEditCompactTo(self._handle, fd) != 0:
                    error = self._error("the compact copy cannot be written")
                    os.unlink(target)
                    raise error
        finally:
            os.close(fd)

    @property
    def closed(self):
        return not self._handle

    def close(self):
        """Discards what was not committed, closes and unlocks the file."""
        with self._lock:
            if self._handle:
                self._lib.qelEditClose(self._handle)
                self._handle = 0

    def __enter__(self):
        return self

    def __exit__(self, kind, _value, _traceback):
        try:
            if kind is None:
                self.commit()
        finally:
            self.close()

    def __del__(self):
        if getattr(self, "_lock", None) is not None:
            self.close()
