"""X Window Dumps in Pillow: after ``import kuvet.xwd``,
``PIL.Image.open("shot.xwd")`` opens a dump as Pillow opens any picture.

- Opening reads the header only (the filter's header description,
  GetFileInfoEx), so ``size`` and ``mode`` are there before anything is
  decoded: "P" with the file's colours as the palette for indexed dumps
  (StaticColor, PseudoColor), "L" for grey ones (StaticGray, GrayScale),
  "RGB" for the others (TrueColor, DirectColor, and indexed pixels deeper
  than 8 bits).
- ``load()`` decodes through the output driver's in-memory output: each
  band of rows goes straight into the picture's memory, so a load needs the
  picture and one band, never a second copy of it.  The file object is read
  where the filter asks, never whole.
- What the library refuses (a header that cannot describe a picture, a file
  that ends inside its raster) raises kuvet.Error with the library's
  sentence, from ``Image.open`` or from ``load()``.

Every dump that ``kuvet convert`` reads is read (the extended formats
included).  Decoding runs outside the GIL but for the moments the rows are
stored, and any number of pictures may be decoded at once on other threads,
each through a setup block of its own."""

import ctypes

from PIL import Image, ImageFile, ImagePalette

from kuvet._file_input import FileInput
from kuvet._library import (DRVMEMORYOUTPUT, HOSTSTATUS, INTERPRETSTRUCT, MEMORY_BEGIN,
                            MEMORY_ROWS, XWDINFO, library)
from kuvet.errors import Error

FORMAT = "XWD"
MIME = "image/x-xwindowdump"
EXTENSIONS = (".xwd",)
DECODER = "kuvet_xwd"

_INFO_EXTENDED_FORMATS = 0x1
_OPTION_HOST_IO = 81
_OPTION_EXTENDED_FORMATS = 83
_OPTION_LENGTH = 4
_MEMORY_OUTPUT = b"memory"

_GREY_CLASSES = (0, 1)          # StaticGray, GrayScale
_INDEXED_CLASSES = (0, 1, 2, 3)  # read through a colour table


def _accept(prefix):
    """The desktop hosts' MIME rule: file version 7, big-endian, at offset 4,
    and a zero first byte (the high byte of a header size far below 2^24)."""
    return len(prefix) >= 8 and prefix[0] == 0 and prefix[4:8] == b"\0\0\0\x07"


def _library_error(lib, status, filename=None):
    code, _, errno, sentence = lib.reason()
    if not sentence:
        sentence = "the XWD file could not be read (status %d)" % status
    return Error(sentence, status=status, reason=code, errno=errno, filename=filename)


def describe(fp, filename=None):
    """The header of the dump `fp` stands at, as the import judges it: an
    XWDINFO record, or kuvet.Error with the library's reason."""
    lib = library()
    source = FileInput(fp)
    info = XWDINFO()
    info.lSize = ctypes.sizeof(info)
    status = lib.GetFileInfoEx(b"", ctypes.byref(info), 1, source.procedure,
                               _INFO_EXTENDED_FORMATS)
    source.raise_error()
    if status != 0:
        raise _library_error(lib, status, filename)
    return info


def mode_of(info):
    """The Pillow mode a dump decodes to."""
    if info.nVisualClass in _INDEXED_CLASSES and info.nDepth <= 8:
        return "L" if info.nVisualClass in _GREY_CLASSES else "P"
    return "RGB"


class _Rows:
    """The driver's callbacks, storing each band into the core image."""

    def __init__(self, im, mode):
        self.im = im
        self.mode = mode
        self.width, self.height = im.size
        self.table = None
        self.lut = None
        self.error = None

    def begin(self, _context, picture):
        try:
            p = picture.contents
            self.bytes_per_pixel = 3 if self.mode == "RGB" else 1
            if (p.nWidth, p.nHeight) != (self.width, self.height) or \
                    p.nBytesPerPixel != self.bytes_per_pixel:
                raise Error("the decoded picture (%dx%d, %d bytes a pixel) is not the one "
                            "its header describes" % (p.nWidth, p.nHeight, p.nBytesPerPixel))
            if p.nColors > 0 and p.lpColorTable:
                self.table = ctypes.string_at(p.lpColorTable, 3 * min(p.nColors, 256))
            if self.mode == "L":
                self.lut = self._grey_levels()
            return 0
        except BaseException as e:  # nothing may unwind through the library
            self.error = e
            return 1

    def _grey_levels(self):
        """Index -> grey level.  A grey dump's entries are grey; one that is
        not is taken at its luma, as Pillow converts colour to "L"."""
        table = self.table or b""
        levels = bytearray(256)
        for i in range(min(256, len(table) // 3)):
            r, g, b = table[3 * i:3 * i + 3]
            levels[i] = r if r == g == b else (r * 299 + g * 587 + b * 114 + 500) // 1000
        return bytes(levels)

    def rows(self, _context, first, count, address, stride):
        try:
            if count <= 0 or first < 0 or first + count > self.height:
                raise Error("the driver sent rows %d to %d of a picture of %d rows"
                            % (first, first + count, self.height))
            row = self.width * self.bytes_per_pixel
            size = (count - 1) * stride + row
            if self.lut is not None:
                data = ctypes.string_at(address, size).translate(self.lut)
            else:
                data = (ctypes.c_char * size).from_address(address)
            rawmode = "RGB" if self.mode == "RGB" else self.mode
            decoder = Image._getdecoder(self.mode, "raw", (rawmode, stride, 1))
            decoder.setimage(self.im, (0, first, self.width, first + count))
            consumed, code = decoder.decode(data)
            if consumed >= 0 or code != 0:
                raise Error("rows %d to %d could not be stored" % (first, first + count))
            return 0
        except BaseException as e:
            self.error = e
            return 1


def decode_into(fp, im, mode, filename=None):
    """Decodes the dump `fp` stands at into the core image `im` of `mode`;
    returns the colour table (RGB triples) of an indexed dump, or None."""
    lib = library()
    source = FileInput(fp)
    sink = _Rows(im, mode)
    setup = lib.xCreateSetup(0, 0, 0, 0)
    if not setup:
        raise MemoryError("no memory for a setup block")
    try:
        extended = ctypes.c_uint32(1)
        lib.xEscapeSetup(setup, _OPTION_EXTENDED_FORMATS, _OPTION_LENGTH,
                         ctypes.addressof(extended), 0, 0)
        lib.xEscapeSetup(setup, _OPTION_HOST_IO, _OPTION_LENGTH,
                         ctypes.cast(source.procedure, ctypes.c_void_p).value, 0, 0)
        output = DRVMEMORYOUTPUT(ctypes.sizeof(DRVMEMORYOUTPUT), None, MEMORY_BEGIN(sink.begin),
                                 MEMORY_ROWS(sink.rows))
        host = HOSTSTATUS()  # no status procedure: nothing to show, nothing to cancel
        interpret = INTERPRETSTRUCT()
        interpret.hSetup = setup
        interpret.dwDeviceParam = ctypes.addressof(output)
        interpret.lpHostStatus = ctypes.pointer(host)
        interpret.dwIOSource = 1
        status = lib.ImportFile(0, _MEMORY_OUTPUT, b"", b"", ctypes.byref(interpret))
        failure = None if status == 0 else _library_error(lib, status, filename)
    finally:
        lib.xDestroySetup(setup)
    # The cause first: a file object's or a callback's exception made the
    # import fail, and says more than the status it failed with.
    source.raise_error()
    if sink.error is not None:
        raise sink.error
    if failure is not None:
        raise failure
    return sink.table if mode == "P" else None


class XwdDecoder(ImageFile.PyDecoder):
    """Pillow's decoder for the tile XwdImageFile sets: reads the file
    itself (it pulls the file object) and fills the whole picture at once."""

    _pulls_fd = True

    def decode(self, buffer):
        (image,) = self.args
        table = decode_into(self.fd, self.im, self.mode, image.filename or None)
        if table is not None:
            image.palette = ImagePalette.raw("RGB", table)
        return -1, 0


class XwdImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "X Window Dump"

    def _open(self):
        start = self.fp.tell()
        info = describe(self.fp, getattr(self, "filename", None) or None)
        self._size = (info.nWidth, info.nHeight)
        _set_mode(self, mode_of(info))
        self.info["depth"] = info.nDepth
        self.info["visual_class"] = info.nVisualClass
        self.tile = [(DECODER, (0, 0) + self._size, start, (self,))]


def _set_mode(image, mode):
    # Pillow 10.1 made mode a read-only property over _mode.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


Image.register_open(FORMAT, XwdImageFile, _accept)
Image.register_decoder(DECODER, XwdDecoder)
Image.register_extensions(FORMAT, list(EXTENSIONS))
Image.register_mime(FORMAT, MIME)
