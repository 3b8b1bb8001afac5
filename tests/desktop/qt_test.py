"""The Qt image plugin driven by the real QtGui through PyQt5 (Qt 5) or
PyQt6 (Qt 6), on the
offscreen platform: discovery by name and by content, size and format
before reading, the pictures themselves, and damaged input.  The plugin is
found through QT_PLUGIN_PATH in the build tree."""

import os
import sys
import unittest

import desktop_support as support

PLUGINS = os.environ.get("KUVET_QT_PLUGIN_PATH", "")
BINDING = os.environ.get("KUVET_QT_BINDING", "PyQt5")  # PyQt5 for Qt 5, PyQt6 for Qt 6
if not os.path.isdir(os.path.join(PLUGINS, "imageformats")):
    support.skip("the Qt image plugin for %s was not built (Qt development files missing?)"
                 % BINDING)
os.environ["QT_PLUGIN_PATH"] = PLUGINS
os.environ["QT_QPA_PLATFORM"] = "offscreen"
os.environ.setdefault("XDG_RUNTIME_DIR", support.work_dir("qt-runtime"))
os.chmod(os.environ["XDG_RUNTIME_DIR"], 0o700)
try:
    if BINDING == "PyQt6":
        from PyQt6.QtCore import QBuffer, QByteArray, QIODevice
        from PyQt6.QtGui import QGuiApplication, QImage, QImageReader
        READ_ONLY, FORMATS = QIODevice.OpenModeFlag.ReadOnly, QImage.Format
    else:
        from PyQt5.QtCore import QBuffer, QByteArray, QIODevice
        from PyQt5.QtGui import QGuiApplication, QImage, QImageReader
        READ_ONLY, FORMATS = QIODevice.ReadOnly, QImage
except ImportError as e:
    support.skip("python3-%s missing: %s" % (BINDING.lower(), e))
INDEXED8, RGB888 = FORMATS.Format_Indexed8, FORMATS.Format_RGB888

app = QGuiApplication(sys.argv[:1])
WORK = support.work_dir("qt-%d" % os.getpid())

INDEXED_CLASSES = ("StaticGray", "GrayScale", "StaticColor", "PseudoColor")


def expected_format(case):
    header = case["header"]
    indexed = header["visual_class_name"] in INDEXED_CLASSES and header["pixmap_depth"] <= 8
    return INDEXED8 if indexed else RGB888


def rgb_of(image):
    """The image's pixels as tight RGB rows."""
    rgb = image.convertToFormat(RGB888)
    width, height, stride = rgb.width(), rgb.height(), rgb.bytesPerLine()
    data = rgb.constBits().asstring(stride * height)
    return b"".join(data[y * stride:y * stride + width * 3] for y in range(height))


def reader_on(data, fmt=b""):
    buffer = QBuffer()
    buffer.setData(QByteArray(data))
    buffer.open(READ_ONLY)
    reader = QImageReader(buffer, QByteArray(fmt))
    return reader, buffer


class Discovery(unittest.TestCase):
    def test_the_plugin_declares_the_format_and_mime_type(self):
        self.assertIn(b"xwd", [bytes(f) for f in QImageReader.supportedImageFormats()])
        self.assertIn(b"image/x-xwindowdump",
                      [bytes(m) for m in QImageReader.supportedMimeTypes()])

    def test_can_read_by_signature(self):
        data, _ = support.small_truecolor_dump()
        reader, buffer = reader_on(data)
        self.assertTrue(reader.canRead())
        self.assertEqual(bytes(reader.format()), b"xwd")
        for what, other in [("version 6", data[:7] + b"\x06" + data[8:]),
                            ("little-endian header", data[:4] + b"\x07\0\0\0" + data[8:]),
                            ("too short", data[:7]), ("text", b"hello, world, not a dump")]:
            with self.subTest(what):
                reader, buffer = reader_on(other)
                self.assertNotEqual(bytes(reader.format()), b"xwd")

    def test_size_and_format_come_from_the_header_alone(self):
        # The raster is cut off: nothing can be decoded, yet the header
        # answers both questions.
        for name in ("xvfb_d8_pseudo_z", "xvfb_d24_true_z"):
            case = next(c for c in support.decode_cases() if c["name"] == name)
            with self.subTest(name):
                header = support.read_bytes(support.case_path(case))[:case["header"]["header_size"]]
                reader, buffer = reader_on(header)
                size = reader.size()
                self.assertEqual((size.width(), size.height()), support.references(case)[0][:2])
                self.assertEqual(reader.imageFormat(), expected_format(case))
                self.assertTrue(reader.read().isNull())

    def test_a_dump_without_the_extension_is_read_by_its_content(self):
        case = support.decode_cases()[0]
        link = support.link_without_extension(case, WORK)
        image = QImage(link)
        self.assertFalse(image.isNull())
        self.assertEqual((image.width(), image.height()), support.references(case)[0][:2])


class Pictures(support.PictureChecks):
    def test_qimagereader_reads_every_case(self):
        for case in support.decode_cases():
            with self.subTest(case["name"]):
                reader = QImageReader(support.case_path(case))
                self.assertEqual(bytes(reader.format()), b"xwd")
                # Size and format come from the header, before any decoding.
                width, height = support.references(case)[0][:2]
                self.assertEqual((reader.size().width(), reader.size().height()), (width, height))
                self.assertEqual(reader.imageFormat(), expected_format(case))
                image = reader.read()
                self.assertFalse(image.isNull(), reader.errorString())
                self.assertEqual(image.format(), expected_format(case))
                if image.format() == INDEXED8:
                    self.assertGreater(image.colorCount(), 0)
                self.assertDecodesLikeTheReference(case, image.width(), image.height(),
                                                   rgb_of(image))

    def test_qimage_from_a_file_name_and_from_bytes(self):
        for case in support.decode_cases()[::5]:
            with self.subTest(case["name"]):
                image = QImage(support.case_path(case))
                self.assertDecodesLikeTheReference(case, image.width(), image.height(),
                                                   rgb_of(image))
                image = QImage.fromData(support.read_bytes(support.case_path(case)), "xwd")
                self.assertDecodesLikeTheReference(case, image.width(), image.height(),
                                                   rgb_of(image))

    def test_a_hand_made_dump(self):
        data, rgb = support.small_truecolor_dump()
        reader, buffer = reader_on(data, b"xwd")
        image = reader.read()
        self.assertEqual(image.format(), RGB888)
        self.assertEqual(rgb_of(image), rgb)


class Damaged(unittest.TestCase):
    def test_malformed_files_end_in_an_error_or_a_picture(self):
        for case in support.malformed_cases():
            with self.subTest(case["name"]):
                reader = QImageReader(support.case_path(case), b"xwd")
                image = reader.read()
                self.assertTrue(image.isNull() or image.width() > 0)

    def test_damaged_input_ends_in_an_error_or_a_picture(self):
        for source in support.damaged_sources():
            for what, data in support.damaged_variants(source):
                with self.subTest(what):
                    reader, buffer = reader_on(data, b"xwd")
                    reader.size()
                    reader.imageFormat()
                    image = reader.read()
                    self.assertTrue(image.isNull() or image.width() > 0)

    def test_a_huge_claim_costs_only_the_rows_read(self):
        reader, buffer = reader_on(support.huge_claim(), b"xwd")
        growth = support.peak_rss_growth_mb(lambda: self.assertTrue(reader.read().isNull()))
        self.assertLess(growth, support.HUGE_CLAIM_MB_AT_MOST)


if __name__ == "__main__":
    support.main()
