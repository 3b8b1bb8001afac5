"""The gdk-pixbuf loader module driven by the real gdk-pixbuf: files by
name and by content, the incremental loader in chunks, threads, and the
thumbnailer.  The loaders cache and the MIME database live in the build
tree; nothing is written to system folders."""

import os
import re
import shutil
import subprocess
import sys
import threading
import unittest

import desktop_support as support

LOADER = os.environ.get("KUVET_PIXBUF_LOADER", "")
QUERY_LOADERS = os.environ.get("KUVET_QUERY_LOADERS", "")
MIME_XML = os.environ.get("KUVET_MIME_XML", "")
WORK = support.work_dir("gdk-pixbuf-%d" % os.getpid())
CACHE = os.path.join(WORK, "loaders.cache")


def prepare_environment():
    """Our loader alone in a cache, our MIME rule in a database of its own;
    both must be in the environment before gdk-pixbuf and GIO start."""
    if not os.path.exists(LOADER):
        support.skip("the gdk-pixbuf loader was not built (libgdk-pixbuf-2.0-dev missing?)")
    if not QUERY_LOADERS or not os.access(QUERY_LOADERS, os.X_OK):
        support.skip("gdk-pixbuf-query-loaders not found (libgdk-pixbuf2.0-bin missing?)")
    cache = subprocess.run([QUERY_LOADERS, LOADER], check=True, capture_output=True, text=True)
    with open(CACHE, "w") as f:
        f.write(cache.stdout)
    os.environ["GDK_PIXBUF_MODULE_FILE"] = CACHE
    if shutil.which("update-mime-database") is None:
        support.skip("update-mime-database not found (shared-mime-info missing?)")
    mime = os.path.join(WORK, "share", "mime")
    os.makedirs(os.path.join(mime, "packages"), exist_ok=True)
    shutil.copy(MIME_XML, os.path.join(mime, "packages"))
    subprocess.run(["update-mime-database", mime], check=True)
    os.environ["XDG_DATA_HOME"] = os.path.join(WORK, "share")
    os.environ["XDG_DATA_DIRS"] = os.path.join(WORK, "share") + ":/usr/share"


prepare_environment()
try:
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, Gio, GLib
except (ImportError, ValueError) as e:
    support.skip("python3-gi or gir1.2-gdkpixbuf-2.0 missing: %s" % e)


def rgb_of(pixbuf):
    """The pixbuf's pixels as tight RGB rows."""
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    channels = pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    out = bytearray()
    for y in range(height):
        row = data[y * stride:y * stride + width * channels]
        if channels == 3:
            out += row
        else:
            out += bytes(b for i, b in enumerate(row) if i % channels < 3)
    return bytes(out)


class Feeding:
    """A PixbufLoader fed in chunks, recording its signals and their thread."""

    def __init__(self, data, chunk, size=None):
        self.events = []
        self.threads = set()
        loader = GdkPixbuf.PixbufLoader.new_with_type("xwd")
        loader.connect("size-prepared", self.on_size)
        loader.connect("area-prepared", lambda l: self.note(("prepared",)))
        loader.connect("area-updated", lambda l, x, y, w, h: self.note(("updated", x, y, w, h)))
        if size:
            loader.set_size(*size)
        self.error = None
        try:
            for start in range(0, len(data), chunk):
                loader.write(data[start:start + chunk])
            loader.close()
        except GLib.Error as e:
            self.error = e
            try:
                loader.close()
            except GLib.Error:
                pass
        self.pixbuf = loader.get_pixbuf() if self.error is None else None

    def note(self, event):
        self.threads.add(threading.get_ident())
        self.events.append(event)

    def on_size(self, loader, width, height):
        self.note(("size", width, height))


class FilesByName(support.PictureChecks):
    def test_new_from_file_decodes_every_case(self):
        for case in support.decode_cases():
            with self.subTest(case["name"]):
                pixbuf = GdkPixbuf.Pixbuf.new_from_file(support.case_path(case))
                self.assertDecodesLikeTheReference(case, pixbuf.get_width(), pixbuf.get_height(),
                                                   rgb_of(pixbuf))

    def test_new_from_file_at_size_scales_to_the_box(self):
        for case in support.decode_cases():
            with self.subTest(case["name"]):
                width, height = support.references(case)[0][:2]
                pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(support.case_path(case), 64, 64)
                scale = min(64 / width, 64 / height)
                self.assertLessEqual(pixbuf.get_width(), 64)
                self.assertLessEqual(pixbuf.get_height(), 64)
                self.assertTrue(pixbuf.get_width() == 64 or pixbuf.get_height() == 64)
                self.assertAlmostEqual(pixbuf.get_width(), width * scale, delta=1)
                self.assertAlmostEqual(pixbuf.get_height(), height * scale, delta=1)

    def test_file_info_gives_the_size_without_the_pixels(self):
        for case in support.decode_cases()[:10]:
            with self.subTest(case["name"]):
                fmt, width, height = GdkPixbuf.Pixbuf.get_file_info(support.case_path(case))
                self.assertEqual(fmt.get_name(), "xwd")
                self.assertEqual((width, height), support.references(case)[0][:2])

    def test_file_info_needs_the_header_alone(self):
        case = next(c for c in support.decode_cases() if c["name"] == "xvfb_d24_true_z")
        path = os.path.join(WORK, "header-only.xwd")
        with open(path, "wb") as f:
            f.write(support.read_bytes(support.case_path(case))[:case["header"]["header_size"]])
        fmt, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
        self.assertEqual((fmt.get_name(), width, height), ("xwd", 320, 200))
        with self.assertRaises(GLib.Error):
            GdkPixbuf.Pixbuf.new_from_file(path)

    def test_a_dump_without_the_extension_is_known_by_its_magic(self):
        case = support.decode_cases()[0]
        link = support.link_without_extension(case, WORK)
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(link)
        self.assertDecodesLikeTheReference(case, pixbuf.get_width(), pixbuf.get_height(),
                                           rgb_of(pixbuf))
        data, rgb = support.small_truecolor_dump()
        plain = os.path.join(WORK, "made-here")
        with open(plain, "wb") as f:
            f.write(data)
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(plain)
        self.assertEqual(rgb_of(pixbuf), rgb)

    def test_the_mime_rule_knows_a_dump_by_its_header(self):
        data, _ = support.small_truecolor_dump()
        for what, content, expected in [
                ("hand-made dump", data, True),
                ("real dump", support.read_bytes(support.case_path(support.decode_cases()[0])),
                 True),
                # 00 00 00 07 at offset 4 alone is not enough
                ("header_size high byte set", b"\x01" + data[1:], False),
                ("version 6", data[:7] + b"\x06" + data[8:], False)]:
            with self.subTest(what):
                guess, uncertain = Gio.content_type_guess(None, content)
                self.assertEqual(guess == "image/x-xwindowdump", expected, guess)
                if expected:
                    self.assertFalse(uncertain)

    def test_refusals_are_errors_with_the_library_reason(self):
        # The library's sentence names the value it refused.
        data, _ = support.small_truecolor_dump()
        wide = support.xwd_header(40000, 3, 24, 32, 4, masks=(0xFF0000, 0xFF00, 0xFF))
        for name, bytes_ in [("wide.xwd", wide + data[100:]), ("short.xwd", data[:50])]:
            with self.subTest(name):
                path = os.path.join(WORK, name)
                with open(path, "wb") as f:
                    f.write(bytes_)
                with self.assertRaises(GLib.Error) as caught:
                    GdkPixbuf.Pixbuf.new_from_file(path)
                self.assertEqual(caught.exception.domain, "gdk-pixbuf-error-quark")
                self.assertIn("XWD: ", caught.exception.message)
                if name == "wide.xwd":
                    self.assertIn("40000", caught.exception.message)
                feed = Feeding(bytes_, 7)
                self.assertIsNotNone(feed.error)
                self.assertEqual(feed.events, [], "no size before the header is judged")

    def test_malformed_files_end_in_an_error_or_a_picture(self):
        for case in support.malformed_cases():
            with self.subTest(case["name"]):
                try:
                    pixbuf = GdkPixbuf.Pixbuf.new_from_file(support.case_path(case))
                    self.assertGreater(pixbuf.get_width(), 0)
                except GLib.Error as e:
                    self.assertIn("XWD: ", e.message)


class Incremental(support.PictureChecks):
    def check_feeding(self, case, data, chunk):
        feed = Feeding(data, chunk)
        self.assertIsNone(feed.error, "%s: %s" % (case["name"], feed.error))
        pixbuf = feed.pixbuf
        self.assertDecodesLikeTheReference(case, pixbuf.get_width(), pixbuf.get_height(),
                                           rgb_of(pixbuf))
        # The real size first, then the pixbuf, then every band, top down,
        # covering every row once; all on this thread.
        self.assertEqual(feed.events[0], ("size", pixbuf.get_width(), pixbuf.get_height()))
        self.assertEqual(feed.events[1], ("prepared",))
        updates = feed.events[2:]
        self.assertTrue(updates and all(e[0] == "updated" for e in updates))
        self.assertEqual([e[2] for e in updates],
                         [sum(e[4] for e in updates[:i]) for i in range(len(updates))])
        self.assertEqual(sum(e[4] for e in updates), pixbuf.get_height())
        self.assertTrue(all(e[1] == 0 and e[3] == pixbuf.get_width() for e in updates))
        self.assertEqual(feed.threads, {threading.get_ident()})

    def test_chunks_of_7_bytes_and_64_kib(self):
        for case in support.decode_cases():
            data = support.read_bytes(support.case_path(case))
            for chunk in (7, 64 * 1024):
                with self.subTest(case=case["name"], chunk=chunk):
                    self.check_feeding(case, data, chunk)

    def test_chunks_of_1_byte(self):
        for case in support.decode_cases():
            with self.subTest(case["name"]):
                self.check_feeding(case, support.read_bytes(support.case_path(case)), 1)

    def test_set_size_scales_the_result(self):
        case = next(c for c in support.decode_cases() if c["name"] == "xvfb_d8_pseudo_z")
        data = support.read_bytes(support.case_path(case))
        feed = Feeding(data, 4096, size=(80, 50))
        self.assertIsNone(feed.error)
        self.assertEqual((feed.pixbuf.get_width(), feed.pixbuf.get_height()), (80, 50))

    def test_damaged_input_ends_in_an_error_or_a_picture(self):
        for source in support.damaged_sources():
            for what, data in support.damaged_variants(source):
                with self.subTest(what):
                    feed = Feeding(data, 4096)
                    if feed.error is None:
                        self.assertGreater(feed.pixbuf.get_width(), 0)
                    else:
                        self.assertTrue(feed.error.message)


    def test_a_huge_claim_costs_only_the_rows_read(self):
        # The pixbuf of the header's size is made before the raster is read;
        # rows not drawn yet must cost no memory.
        path = os.path.join(WORK, "huge.xwd")
        with open(path, "wb") as f:
            f.write(support.huge_claim())

        def refused():
            with self.assertRaises(GLib.Error) as caught:
                GdkPixbuf.Pixbuf.new_from_file(path)
            self.assertIn("XWD: ", caught.exception.message)
        self.assertLess(support.peak_rss_growth_mb(refused), support.HUGE_CLAIM_MB_AT_MOST)


class LoadersCache(unittest.TestCase):
    """What gdk-pixbuf-query-loaders wrote about the module."""

    def test_the_cache_marks_the_loader_thread_safe(self):
        with open(CACHE) as f:
            lines = f.read().splitlines()
        line = next(l for l in lines if l.startswith('"xwd" '))
        flags = int(line.split()[1])
        THREADSAFE = 1 << 2  # GDK_PIXBUF_FORMAT_THREADSAFE
        self.assertTrue(flags & THREADSAFE, line)

    def test_the_cache_signature_matches_every_dump_and_little_else(self):
        # gdk-pixbuf builds that do not ask GIO pick loaders by this pattern.
        with open(CACHE) as f:
            lines = f.read().splitlines()
        start = lines.index(next(l for l in lines if l.startswith('"xwd" ')))
        fields = re.findall(r'"((?:[^"\\]|\\.)*)"', lines[start + 3])
        prefix = fields[0].encode("latin-1").decode("unicode_escape").encode("latin-1")
        mask = fields[1]

        def matches(data):
            if len(data) < len(mask):
                return False
            rules = {" ": lambda b, p: b == p, "!": lambda b, p: b != p,
                     "x": lambda b, p: True, "z": lambda b, p: b == 0, "n": lambda b, p: b != 0}
            return all(rules[m](data[i], prefix[i]) for i, m in enumerate(mask))

        for case in support.decode_cases():
            self.assertTrue(matches(support.read_bytes(support.case_path(case))), case["name"])
        data, _ = support.small_truecolor_dump()
        for other in (b"\x01" + data[1:], data[:7] + b"\x06" + data[8:], b"\x89PNG\r\n\x1a\n"):
            self.assertFalse(matches(other), other[:8])

class Threads(support.PictureChecks):
    def test_two_loads_on_two_threads_at_once(self):
        names = ["xvfb_d24_true_z", "xvfb_d16_true_odd_xy"]
        cases = [c for c in support.decode_cases() if c["name"] in names]
        results, errors = {}, []
        start = threading.Barrier(len(cases))

        def load(case):
            try:
                start.wait()
                for _ in range(5):
                    pixbuf = GdkPixbuf.Pixbuf.new_from_file(support.case_path(case))
                    results.setdefault(case["name"], []).append(
                        (pixbuf.get_width(), pixbuf.get_height(), rgb_of(pixbuf)))
            except Exception as e:  # reported below, on the main thread
                errors.append(e)

        threads = [threading.Thread(target=load, args=(c,)) for c in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        for case in cases:
            for width, height, rgb in results[case["name"]]:
                self.assertDecodesLikeTheReference(case, width, height, rgb)


class LibrarySearch(unittest.TestCase):
    def test_the_library_is_never_found_by_a_bare_name_or_in_the_current_folder(self):
        # A copy of the module alone in a folder: libkuvet.so is neither
        # beside it nor (on a machine without an install) in the prefix,
        # but it is on LD_LIBRARY_PATH, where a bare name would find it,
        # and a fake one waits in the current folder.
        fixed = os.path.join(os.environ.get("KUVET_INSTALL_LIBDIR", "/nonexistent"), "libkuvet.so")
        if os.path.exists(fixed):
            self.skipTest("%s is installed: the module would rightly load it" % fixed)
        alone = os.path.join(WORK, "alone")
        planted = os.path.join(WORK, "planted")
        os.makedirs(alone, exist_ok=True)
        os.makedirs(planted, exist_ok=True)
        module = os.path.join(alone, os.path.basename(LOADER))
        shutil.copy(LOADER, module)
        with open(os.path.join(planted, "libkuvet.so"), "wb") as f:
            f.write(b"not a library")
        cache = subprocess.run([QUERY_LOADERS, module], check=True, capture_output=True,
                               text=True).stdout
        with open(os.path.join(alone, "loaders.cache"), "w") as f:
            f.write(cache)
        dump = os.path.join(WORK, "small.xwd")
        with open(dump, "wb") as f:
            f.write(support.small_truecolor_dump()[0])
        script = ("import gi; gi.require_version('GdkPixbuf', '2.0')\n"
                  "from gi.repository import GdkPixbuf, GLib\n"
                  "try:\n GdkPixbuf.Pixbuf.new_from_file(%r); print('loaded')\n"
                  "except GLib.Error as e:\n print(e.message)\n" % dump)
        env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=os.path.join(alone, "loaders.cache"),
                   LD_LIBRARY_PATH=os.path.dirname(LOADER) + ":" + planted)
        out = subprocess.run([sys.executable, "-c", script], cwd=planted, env=env,
                             capture_output=True, text=True, check=True).stdout
        self.assertIn("cannot find libkuvet.so beside " + alone, out)


THUMBNAILER_FILE = os.path.join(os.path.dirname(MIME_XML), "kuvet-xwd.thumbnailer")


class Thumbnailer(unittest.TestCase):
    def test_gdk_pixbuf_thumbnailer_writes_a_png(self):
        tool = shutil.which("gdk-pixbuf-thumbnailer")
        if tool is None:
            self.skipTest("gdk-pixbuf-thumbnailer not found (libgdk-pixbuf2.0-bin missing?)")
        for name in ("xvfb_d24_true_z", "xvfb_d8_pseudo_odd_xy", "netpbm_pbm_255x3"):
            case = next(c for c in support.decode_cases() if c["name"] == name)
            with self.subTest(name):
                out = os.path.join(WORK, name + ".png")
                subprocess.run([tool, "-s", "128", support.case_path(case), out], check=True)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                thumb = GdkPixbuf.Pixbuf.new_from_file(out)
                width, height = support.references(case)[0][:2]
                self.assertEqual(max(thumb.get_width(), thumb.get_height()),
                                 min(128, max(width, height)))
                # The thumbnail shows the picture: its mean colour is the
                # picture's, scaled the way gdk-pixbuf scales.
                full = GdkPixbuf.Pixbuf.new_from_file(support.case_path(case))
                expected = full.scale_simple(thumb.get_width(), thumb.get_height(),
                                             GdkPixbuf.InterpType.BILINEAR)
                a, b = rgb_of(thumb), rgb_of(expected)
                self.assertLess(abs(sum(a) - sum(b)) / len(a), 4)

    def test_the_thumbnailer_file_makes_the_thumbnail(self):
        # What a file manager runs: the Exec line with its size, input URI
        # and output, for the MIME type the file declares.
        entry = {}
        with open(THUMBNAILER_FILE) as f:
            for line in f:
                if "=" in line:
                    key, value = line.strip().split("=", 1)
                    entry[key] = value
        self.assertIn("image/x-xwindowdump", entry["MimeType"].split(";"))
        if not os.access(entry["TryExec"], os.X_OK):
            self.skipTest("%s not found (libgdk-pixbuf2.0-bin missing?)" % entry["TryExec"])
        case = next(c for c in support.decode_cases() if c["name"] == "xvfb_d24_true_z")
        out = os.path.join(WORK, "from-entry.png")
        uri = Gio.File.new_for_path(support.case_path(case)).get_uri()
        words = [{"%s": "96", "%u": uri, "%o": out}.get(w, w) for w in entry["Exec"].split()]
        subprocess.run(words, check=True)
        thumb = GdkPixbuf.Pixbuf.new_from_file(out)
        self.assertEqual((thumb.get_width(), thumb.get_height()), (96, 60))


if __name__ == "__main__":
    support.main()
