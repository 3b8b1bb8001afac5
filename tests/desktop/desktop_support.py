"""What the desktop-client tests share: the corpus's decode cases, reference
pictures, kuvet convert's pixels for the same file, small hand-made dumps,
damaged variants of real ones, and a skip that says which package is
missing.  Run by Debian's own /usr/bin/python3, where python3-gi,
python3-pyqt5 and python3-pyqt6 are installed."""

import json
import os
import struct
import subprocess
import sys
import unittest

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


def _run_under_sanitizers():
    """In a sanitizer build the modules need the sanitizer runtimes loaded
    first, which an uninstrumented python3 does not do: start again with
    them preloaded.  Python frees little at exit, so leaks are not checked
    here (the C++ tests check the driver's)."""
    preload = os.environ.get("KUVET_SANITIZER_PRELOAD", "")
    if not preload or os.environ.get("LD_PRELOAD") == preload:
        return
    env = dict(os.environ, LD_PRELOAD=preload)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    os.execve(sys.executable, [sys.executable] + sys.argv, env)


_run_under_sanitizers()

SHARED = os.environ.get("KUVET_SHARED_DIR", "")
CORPUS = os.path.join(SHARED, "corpus", "xwd")
KUVET = os.environ.get("KUVET_CLI", "")
WORK = os.environ.get("KUVET_WORK_DIR", "/tmp/kuvet-desktop-tests")


def skip(message):
    print("SKIPPED: " + message, flush=True)
    sys.exit(SKIP)


def work_dir(name):
    path = os.path.join(WORK, name)
    os.makedirs(path, exist_ok=True)
    return path


def main():
    """unittest's main, but a run whose every test skipped exits SKIP, so
    ctest shows it skipped and not passed."""
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP if result.testsRun and len(result.skipped) == result.testsRun else 0)


def corpus_cases():
    """Every case of the corpus; the test skips when the corpus is absent."""
    manifest = os.path.join(CORPUS, "manifest.json")
    if not os.path.exists(manifest):
        raise unittest.SkipTest("the shared corpus is not at %s" % CORPUS)
    with open(manifest) as f:
        return json.load(f)["cases"]


def decode_cases():
    return [c for c in corpus_cases() if c["expect"] == "decode"]


def malformed_cases():
    return [c for c in corpus_cases() if c["expect"] != "decode"]


def case_path(case):
    return os.path.join(CORPUS, case["file"])


def link_without_extension(case, folder):
    """A link named "screen-dump" to the case's file: a name that says
    nothing, while the corpus stays where it is."""
    link = os.path.join(folder, "screen-dump")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(case_path(case), link)
    return link


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_ppm(path):
    """(width, height, RGB bytes) of a binary P6 file of maxval 255."""
    data = read_bytes(path)
    fields, pos = [], 2
    assert data[:2] == b"P6", path
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    width, height, maxval = fields
    assert maxval == 255, path
    pos += 1
    return width, height, data[pos:pos + width * height * 3]


def references(case):
    """The reference pictures the case accepts (ref, then alt)."""
    names = [case["reference"]] + ([case["alt_reference"]] if case.get("alt_reference") else [])
    return [read_ppm(os.path.join(CORPUS, n)) for n in names]


_converted = {}


def converted(case):
    """kuvet convert's reading of the case, as (width, height, RGB)."""
    name = case["name"]
    if name not in _converted:
        out = os.path.join(work_dir("convert"), "%s.%d.ppm" % (name, os.getpid()))
        subprocess.run([KUVET, "convert", case_path(case), out], check=True)
        _converted[name] = read_ppm(out)
        os.unlink(out)
    return _converted[name]


def max_difference(a, b):
    return max((abs(x - y) for x, y in zip(a, b)), default=0)


class PictureChecks(unittest.TestCase):
    """Checks a client's decoding against the references and kuvet convert."""

    def assertDecodesLikeTheReference(self, case, width, height, rgb):
        self.assertEqual((width, height), references(case)[0][:2], case["name"])
        self.assertEqual(len(rgb), width * height * 3)
        best = min(max_difference(rgb, ref[2]) for ref in references(case))
        self.assertLessEqual(best, case["tolerance"],
                             "%s: off the reference by %d" % (case["name"], best))
        cw, ch, crgb = converted(case)
        self.assertEqual((cw, ch), (width, height))
        self.assertTrue(crgb == rgb, "%s: not the pixels of kuvet convert" % case["name"])


def xwd_header(width, height, depth, bits_per_pixel, visual_class, ncolors=0,
               bytes_per_line=None, masks=(0, 0, 0), name=b"", version=7):
    """A 100-byte big-endian header (and window name) as xwd writes it."""
    if bytes_per_line is None:
        bytes_per_line = (width * bits_per_pixel + 31) // 32 * 4
    size = 100 + len(name)
    words = [size, version, 2, depth, width, height, 0, 1, 32, 1, 32, bits_per_pixel,
             bytes_per_line, visual_class, masks[0], masks[1], masks[2], 8, ncolors, ncolors,
             width, height, 0, 0, 0]
    return struct.pack(">25I", *words) + name


def small_truecolor_dump(width=5, height=3):
    """A 24-bit TrueColor ZPixmap with a known picture: (bytes, RGB)."""
    header = xwd_header(width, height, 24, 32, 4, masks=(0xFF0000, 0xFF00, 0xFF))
    rows, rgb = b"", b""
    for y in range(height):
        for x in range(width):
            r, g, b = (x * 50) & 255, (y * 90) & 255, (x * y * 30 + 7) & 255
            rows += bytes([0, r, g, b])  # MSBFirst: pad byte, red, green, blue
            rgb += bytes([r, g, b])
    return header + rows, rgb


def huge_claim():
    """A header that claims a 32767 x 32767 TrueColor picture (3 GB as RGB)
    ahead of eight rows: the raster ends long before the picture."""
    header = xwd_header(32767, 32767, 24, 32, 4, masks=(0xFF0000, 0xFF00, 0xFF))
    return header + bytes(4 * 32767 * 8)


# Touching the whole picture of huge_claim() costs 3 GB; AddressSanitizer's
# shadow of the untouched allocation alone is 400 MB.
HUGE_CLAIM_MB_AT_MOST = 1024


def peak_rss_growth_mb(load):
    """How far the process's peak resident size rises while load() runs."""
    import resource
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    load()
    return (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024


def damaged_sources():
    """Small files to damage: a hand-made dump and real ones of three kinds
    (indexed ZPixmap, 16-bit XY planes, 1-bit)."""
    sources = [small_truecolor_dump()[0]]
    for name in ("xvfb_d8_pseudo_z", "xvfb_d16_true_odd_xy", "netpbm_pbm_33x17"):
        case = next(c for c in decode_cases() if c["name"] == name)
        sources.append(read_bytes(case_path(case)))
    return sources


def damaged_variants(data):
    """Ways real files arrive broken: cut anywhere, header words wrecked."""
    variants = [("empty", b""), ("signature only", data[:8]), ("header cut", data[:60]),
                ("header only", data[:100])]
    for fraction in (0.3, 0.6, 0.99):
        variants.append(("cut at %d%%" % (fraction * 100), data[:int(len(data) * fraction)]))
    for word, value in [(0, 0xFFFFFFFF), (3, 0), (3, 99), (4, 0xFFFFFFFF), (5, 0x7FFFFFFF),
                        (11, 0), (11, 64), (12, 1), (13, 9), (18, 0xFFFFFFFF)]:
        wrecked = bytearray(data[:])
        wrecked[word * 4:word * 4 + 4] = struct.pack(">I", value)
        variants.append(("word %d = %#x" % (word, value), bytes(wrecked)))
    return variants
