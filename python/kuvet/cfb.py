"""Compound documents (the Compound File Binary format of .doc, .xls, .msi,
Thumbs.db ...) read through libkuvet, with the calls of olefile's
OleFileIO that its users make::

    with kuvet.cfb.open("report.doc") as doc:
        for path in doc.listdir():
            print("/".join(path), doc.get_size(path))
        data = doc.openstream("WordDocument").read()

Names are given as olefile takes them: "Storage/Stream" or a list of
names, matched exactly first, then without regard to letter case as the
document's own search does.  The directory is read once, when the document
is opened; streams are read where they are asked for, never whole.

A document object and its streams may be used from several threads: the
library's calls release the GIL, and each document takes a lock of its own
around them (its streams share the document's file position).

Damage is never silent: an entry that cannot be right is yielded by
iteration with ``damaged`` set and its reason, and reading a stream whose
sectors end before its size raises kuvet.Error.

A document is changed in place through kuvet.cfb.edit(path) (or
open(path, "r+")), whose editor commits when its block ends::

    with kuvet.cfb.edit("report.doc") as doc:
        doc.makedirs("Macros/VBA")
        doc.put("Macros/VBA/dir", data)
        doc.delete("ObjectPool", recursive=True)
        doc.rename("1Table", "0Table")

Property sets (getproperties, get_metadata) are decoded by the library:
see kuvet.properties for how its values differ from olefile's."""

import ctypes
import errno
import io
import os
import stat
import threading

from kuvet import properties
from kuvet._file_input import FileInput
from kuvet._library import (QELENTRYINFOW, QELENUMENTRYPROC, QELENUMENTRYPROCW, QELOPENSTRUCT,
                            library)
from kuvet._values import clsid_text, filetime_to_datetime, MINIMAL_DOCUMENT_SIZE, split_path
from kuvet.errors import Error

STGTY_EMPTY = 0
STGTY_STORAGE = 1
STGTY_STREAM = 2
STGTY_ROOT = 5

_MODE_READ = 0
_SEEK_SET = 0
_READ_PIECE = 1 << 30  # the library's counts are 32-bit


class Entry:
    """One storage or stream of the document."""

    __slots__ = ("path", "type", "size", "entry", "damaged", "reason", "clsid", "state_bits",
                 "creation_time", "modified_time", "_storage")

    def __init__(self, path, kind, size, entry, damaged=False, reason=None, storage=None):
        self.path = path          # tuple of names from the root
        self.type = kind          # STGTY_STORAGE or STGTY_STREAM (as stored when damaged)
        self.size = size          # stream size in bytes (0 for a storage)
        self.entry = entry        # directory entry number
        self.damaged = damaged    # the entry cannot be right: see reason
        self.reason = reason
        self.clsid = ""           # class id as olefile writes it, "" for none
        self.state_bits = 0
        self.creation_time = 0    # FILETIMEs, 0 for none
        self.modified_time = 0
        self._storage = storage   # the entry of the storage holding it (None: the root)

    def _take_meta(self, meta):
        self.clsid = clsid_text(meta.classId)
        self.state_bits = meta.stateBits
        self.creation_time = meta.creationTime
        self.modified_time = meta.modifiedTime

    @property
    def name(self):
        return self.path[-1] if self.path else ""

    # Times as olefile gives them: None for none (0), and for a value no
    # datetime holds, whose number stays in creation_time or modified_time.
    @property
    def ctime(self):
        return filetime_to_datetime(self.creation_time) if self.creation_time else None

    @property
    def mtime(self):
        return filetime_to_datetime(self.modified_time) if self.modified_time else None

    @property
    def is_stream(self):
        return self.type == STGTY_STREAM and not self.damaged

    @property
    def is_storage(self):
        return self.type == STGTY_STORAGE and not self.damaged

    def __repr__(self):
        kind = {STGTY_STORAGE: "storage", STGTY_STREAM: "stream"}.get(self.type, str(self.type))
        extra = " damaged: %s" % self.reason if self.damaged else ""
        return "<Entry %s %s #%d size %d%s>" % ("/".join(self.path), kind, self.entry,
                                               self.size, extra)


def open(source, mode="r"):
    """The document `source` holds, opened for reading (mode "r", see
    Document), or the document at the path source opened for update (mode
    "r+", see edit)."""
    if mode == "r":
        return Document(source)
    if mode == "r+":
        return edit(source)
    raise ValueError("mode is \"r\" (read) or \"r+\" (update), not %r" % (mode,))


def edit(path):
    """The compound document at path, open for update (kuvet._edit.Editor):
    put, delete, rename, mkdir, makedirs, set_clsid, set_state_bits,
    set_times, then commit (or leave the with block) or discard."""
    from kuvet._edit import Editor  # imports Entry from here

    return Editor(path)



def _lower(path):
    return tuple(part.lower() for part in path)


# olefile takes bytes this long or longer for the document itself, shorter
# ones for a path.


class Document:
    """An open compound document.  Close it (or use it as a context
    manager) to release its file; streams still open are closed with it.

    The source is what olefile takes: a path, a binary file object that
    can seek (read where the library asks, never whole), or the document's
    bytes (MINIMAL_DOCUMENT_SIZE or more)."""

    def __init__(self, source):
        self._lib = library()
        self._lock = threading.Lock()
        self._container = 0
        self._root = 0
        self._input = None  # a file object's I/O procedure
        self._storages = {}  # entry number -> open storage handle, opened on demand
        self._streams = set()
        self.root = Entry((), STGTY_ROOT, 0, 0)
        if isinstance(source, (bytes, bytearray, memoryview)) and \
                len(source) >= MINIMAL_DOCUMENT_SIZE:
            source = io.BytesIO(source)
        with self._lock:
            if hasattr(source, "read"):
                self.filename = str(getattr(source, "name", "<file object>"))
                self._container = self._open_file_object(source)
            else:
                self.filename = os.fsdecode(os.fspath(source))
                self._container = self._open_path(os.fsencode(source))
            self._root = self._lib.qelOpenStorageV4(self._container, b"Root Entry")
            if not self._root:
                error = self._error("is not a compound document kuvet reads")
                self._lib.qelClose(self._container)
                self._container = 0
                self._raise_input_error()
                raise error
            try:
                if self._lib.qelGetEntryInfoW is not None:
                    info = QELENTRYINFOW()
                    if self._lib.qelGetEntryInfoW(self._root, 0, ctypes.byref(info)) == 0:
                        self.root._take_meta(info.meta)
                self._entries = self._read_directory()
            except BaseException:
                self._close_locked()
                raise
        self._exact = {}
        self._folded = {}
        for e in self._entries:
            if not e.damaged:
                self._exact.setdefault(e.path, e)
                self._folded.setdefault(_lower(e.path), e)

    # ---------------------------------------------------------------- opening

    def _open_path(self, path):
        """The container of a regular file.  The file is opened here first
        and checked, then handed to the library by its descriptor's name,
        so a FIFO cannot block the open, a folder is refused as one, and
        the path cannot be swapped for another file in between."""
        if b"\0" in path:
            raise ValueError("embedded null byte in the path %r" % self.filename)
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        try:
            mode = os.fstat(fd).st_mode
            if stat.S_ISDIR(mode):
                raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), self.filename)
            if not stat.S_ISREG(mode):
                raise OSError(errno.EINVAL, "not a regular file", self.filename)
            by_descriptor = b"/proc/self/fd/%d" % fd
            if not os.path.exists(by_descriptor):  # no /proc: the path it is
                by_descriptor = path
            ctypes.set_errno(0)
            handle = self._lib.qelOpen(by_descriptor, None, _MODE_READ)
            if not handle:
                code = ctypes.get_errno()
                if code:
                    raise OSError(code, os.strerror(code), self.filename)
                raise self._error("cannot be opened")
            return handle
        finally:
            os.close(fd)

    def _open_file_object(self, fp):
        self._input = FileInput(fp)
        descriptor = QELOPENSTRUCT()
        descriptor.source = 1
        descriptor.ioProc = self._input.procedure
        handle = self._lib.qelOpen(None, ctypes.byref(descriptor), _MODE_READ)
        self._raise_input_error()
        if not handle:
            raise self._error("cannot be opened")
        return handle

    def _raise_input_error(self):
        """What a file object raised while the library read through it."""
        if self._input is not None:
            self._input.raise_error()

    # ---------------------------------------------------------------- reading the directory

    def _error(self, what, entry=None):
        code, status, system_error, sentence = self._lib.reason()
        if not sentence:
            sentence = what
        name = self.filename if entry is None else "%s: %s" % (self.filename, "/".join(entry))
        return Error(sentence, status=status, reason=code, errno=system_error, filename=name)

    def _children(self, storage, parent_path, parent_entry):
        """The entries directly inside an open storage, sorted by name.
        Names are the UTF-16 units as stored where the library hands them
        (an unpaired surrogate kept as one), else its 8-bit names, each
        unit's low byte."""
        found = []
        problem = []
        wide = self._lib.qelEnumStorageEntriesW is not None

        def visit(_context, info):
            try:
                e = info.contents
                if e.damaged:
                    why = ("a link names it, but the directory holds no such entry"
                           if e.outsideDirectory else "the directory entry cannot be right")
                    entry = Entry(parent_path + ("#%d" % e.entry,), e.type, e.size, e.entry,
                                  True, why, parent_entry)
                elif e.type in (STGTY_STORAGE, STGTY_STREAM):
                    if wide:
                        name = bytes(e.name)[:2 * e.nameLength].decode("utf-16-le",
                                                                      "surrogatepass")
                    else:
                        name = ctypes.string_at(e.name, e.nameLength).decode("latin-1")
                    size = e.size | (e.sizeHigh << 32)  # the high half is 0 in version 3
                    entry = Entry(parent_path + (name,), e.type,
                                  size if e.type == STGTY_STREAM else 0, e.entry,
                                  storage=parent_entry)
                else:
                    return 0
                if wide:
                    entry._take_meta(e.meta)
                found.append(entry)
                return 0
            except BaseException as error:  # nothing may unwind through the library
                problem.append(error)
                return 1

        if wide:
            visited = self._lib.qelEnumStorageEntriesW(storage, QELENUMENTRYPROCW(visit), None)
        else:
            visited = self._lib.qelEnumStorageEntries(storage, QELENUMENTRYPROC(visit), None)
        self._raise_input_error()
        if problem:
            raise problem[0]
        if visited < 0:
            raise self._error("its directory cannot be read", parent_path)
        found.sort(key=lambda e: e.path[-1])
        return found

    def _read_directory(self):
        """Every entry, depth first, storages before what they hold.  An
        explicit stack: nesting comes from the file, and must not reach
        Python's recursion limit."""
        entries = []
        seen = {0}
        stack = [(self._root, self._children(self._root, (), None), 0)]
        while stack:
            storage, children, position = stack.pop()
            if position == len(children):
                if storage != self._root:
                    self._lib.qelCloseStorage(storage)
                continue
            stack.append((storage, children, position + 1))
            child = children[position]
            entries.append(child)
            if child.damaged or child.type != STGTY_STORAGE:
                continue
            if child.entry in seen:
                child.damaged, child.reason = True, "the storage is already inside itself"
                continue
            seen.add(child.entry)
            inner = self._lib.qelOpenEntry(storage, child.entry, STGTY_STORAGE)
            if not inner:
                child.damaged = True
                child.reason = self._lib.reason()[3] or "the storage cannot be opened"
                continue
            stack.append((inner, self._children(inner, child.path, child), 0))
        return entries

    # ---------------------------------------------------------------- olefile's calls

    def __iter__(self):
        """Every entry, damaged ones included (``damaged`` set, named #N)."""
        self._check_open()
        return iter(list(self._entries))

    @property
    def damaged(self):
        """The entries that cannot be right."""
        return [e for e in self._entries if e.damaged]

    def find(self, name):
        """The entry of a path ("A/B" or ["A", "B"]), or None."""
        self._check_open()
        path = split_path(name)
        if not path:
            return self.root
        return self._exact.get(path) or self._folded.get(_lower(path))

    def _entry(self, name):
        e = self.find(name)
        if e is None:
            raise FileNotFoundError(2, "no entry named %s" % "/".join(split_path(name)),
                                    self.filename)
        return e

    def exists(self, name):
        return self.find(name) is not None

    def get_type(self, name):
        """STGTY_STREAM, STGTY_STORAGE or STGTY_ROOT; False for no entry."""
        e = self.find(name)
        return False if e is None else e.type

    def get_size(self, name):
        e = self._entry(name)
        if not e.is_stream:
            raise TypeError("%s is not a stream" % "/".join(e.path))
        return e.size

    def listdir(self, streams=True, storages=False):
        """Paths (lists of names) of the streams, and of the storages when
        asked, depth first, each storage's entries sorted by name."""
        self._check_open()
        return [list(e.path) for e in self._entries
                if (streams and e.is_stream) or (storages and e.is_storage)]

    def get_rootentry_name(self):
        return "Root Entry"

    def getproperties(self, name, convert_time=False, no_conversion=None):
        """The first section of the property-set stream `name`, as olefile's
        getproperties gives it: {identifier: value}, FILETIMEs as datetimes
        when convert_time (but for the identifiers in no_conversion), else
        as seconds since 1601 (see kuvet.properties for what differs)."""
        with self.openstream(name) as stream:
            data = stream.read()
        return properties.decode(self._lib, data, convert_time, no_conversion)

    def get_metadata(self):
        """The summary and document summary properties as olefile's
        OleMetadata holds them (kuvet.properties.Metadata)."""
        meta = properties.Metadata()
        summary, document = "\x05SummaryInformation", "\x05DocumentSummaryInformation"
        if self.get_type(summary) == STGTY_STREAM:
            meta.take(properties.SUMMARY_ATTRIBS,
                      self.getproperties(summary, True, [properties._TOTAL_EDIT_TIME]))
        if self.get_type(document) == STGTY_STREAM:
            meta.take(properties.DOCSUM_ATTRIBS, self.getproperties(document, True))
        return meta

    def getclsid(self, name):
        """The entry's class id as olefile writes it, "" for none."""
        return self._entry(name).clsid

    def getmtime(self, name):
        """The entry's modification time (naive UTC datetime), None for none."""
        return self._entry(name).mtime

    def getctime(self, name):
        """The entry's creation time (naive UTC datetime), None for none."""
        return self._entry(name).ctime

    def openstream(self, name, buffer_size=io.DEFAULT_BUFFER_SIZE):
        """A read-only binary file object over the stream: read, readinto,
        seek, tell.  It reads the document as it is read itself."""
        e = self._entry(name)
        if not e.is_stream:
            raise OSError("%s is not a stream" % "/".join(e.path))
        raw = _RawStream(self, e)
        return io.BufferedReader(raw, buffer_size) if buffer_size else raw

    # ---------------------------------------------------------------- handles

    def _storage_handle(self, entry):
        """The open handle of the storage `entry` (None: the root), and of
        every storage above it; each held until the document closes.  A
        loop, not a recursion: nesting comes from the file."""
        missing = []
        while entry is not None and entry.entry not in self._storages:
            missing.append(entry)
            entry = entry._storage
        handle = self._root if entry is None else self._storages[entry.entry]
        for inner in reversed(missing):
            handle = self._lib.qelOpenEntry(handle, inner.entry, STGTY_STORAGE)
            if not handle:
                raise self._error("the storage cannot be opened", inner.path)
            self._storages[inner.entry] = handle
        return handle

    def _open_stream(self, entry):
        with self._lock:
            self._check_open()
            storage = self._storage_handle(entry._storage)
            # The 64-bit open reads a stream whole, past 2 GiB too.
            opener = self._lib.qelOpenEntry64 or self._lib.qelOpenEntry
            handle = opener(storage, entry.entry, STGTY_STREAM)
            if not handle:
                raise self._error("the stream cannot be opened", entry.path)
            self._streams.add(handle)
            return handle

    def _close_stream(self, handle):
        with self._lock:
            if handle in self._streams:
                self._streams.discard(handle)
                self._lib.qelCloseStream(handle)

    def _check_open(self):
        if not self._root:
            raise ValueError("the document is closed")

    @property
    def closed(self):
        return not self._root

    def close(self):
        with self._lock:
            self._close_locked()

    def _close_locked(self):
        # Streams, then storages (deepest last opened first), then the root
        # and the container: each needs the one it came from.
        for handle in self._streams:
            self._lib.qelCloseStream(handle)
        self._streams.clear()
        for handle in reversed(list(self._storages.values())):
            self._lib.qelCloseStorage(handle)
        self._storages.clear()
        if self._root:
            self._lib.qelCloseStorage(self._root)
            self._root = 0
        if self._container:
            self._lib.qelClose(self._container)
            self._container = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_lock", None) is not None:
            self.close()


class _RawStream(io.RawIOBase):
    """One stream, read through its library handle under the document's lock."""

    def __init__(self, document, entry):
        super().__init__()
        self._document = document
        self._entry = entry
        self._size = entry.size
        self._position = 0
        self._handle = document._open_stream(entry)
        self._handle_position = 0  # where the library's handle stands
        self._damage = None  # (offset, kuvet.Error) once a read came back short
        self.name = "/".join(entry.path)

    def readable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        self._check()
        return self._position

    def seek(self, offset, whence=io.SEEK_SET):
        self._check()
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._position, io.SEEK_END: self._size}.get(whence)
        if base is None:
            raise ValueError("invalid whence (%r)" % whence)
        if base + offset < 0:
            raise OSError(22, "negative seek position %d" % (base + offset))
        self._position = base + offset
        return self._position

    def readinto(self, buffer):
        """Reads what the stream holds from here.  Where its sectors cannot
        be followed further, the bytes before that point come first and the
        next read raises kuvet.Error: a damaged stream never reads as a
        shorter, whole one."""
        self._check()
        view = memoryview(buffer).cast("B")
        wanted = min(len(view), max(0, self._size - self._position))
        if wanted and self._damage is not None and self._position >= self._damage[0]:
            raise self._damage[1]
        done = 0
        document = self._document
        with document._lock:
            document._check_open()
            lib = document._lib
            if self._handle_position != self._position:
                if lib.qelSeekStream64 is not None:
                    lib.qelSeekStream64(self._handle, self._position, _SEEK_SET)
                else:
                    lib.qelSeek(self._handle, self._position, _SEEK_SET)
                self._handle_position = self._position
            while done < wanted:
                piece = min(wanted - done, _READ_PIECE)
                target = (ctypes.c_char * piece).from_buffer(view[done:done + piece])
                got = max(lib.qelRead(self._handle, target, piece), 0)
                document._raise_input_error()
                done += got
                self._handle_position += got
                if got < piece:
                    at = self._position + done
                    # The library's read may have moved past the piece.
                    self._handle_position = -1
                    error = document._error(
                        "the stream ends at byte %d of its %d: its sectors cannot be followed "
                        "further" % (at, self._size), self._entry.path)
                    self._damage = (at, error)
                    if done == 0:
                        raise error
                    break
        self._position += done
        return done

    def readall(self):
        self._check()
        data = bytearray(max(0, self._size - self._position))
        got = self.readinto(data)
        del data[got:]
        return bytes(data)

    def close(self):
        if not self.closed and self._handle:
            self._document._close_stream(self._handle)
            self._handle = 0
        super().close()

    def _check(self):
        if self.closed:
            raise ValueError("I/O operation on closed stream")
