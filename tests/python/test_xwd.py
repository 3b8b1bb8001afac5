"""kuvet.xwd under Pillow: every decode case of the corpus equal to its
reference and to kuvet convert, the header read alone by Image.open, modes
and palettes, the accept rule, refusals as kuvet.Error with the library's
sentence, and decoding on two threads at once."""
import io
import threading

import pytest
from PIL import Image, UnidentifiedImageError

import desktop_support as support
import kuvet
import kuvet.xwd


def rgb_of(image):
    return image.convert("RGB").tobytes()


def expected_mode(case):
    header = case["header"]
    if header["visual_class"] in (0, 1, 2, 3) and header["pixmap_depth"] <= 8:
        return "L" if header["visual_class"] in (0, 1) else "P"
    return "RGB"


def decode_case_names():
    try:
        return [c["name"] for c in support.decode_cases()]
    except Exception:  # the corpus is absent: one test that skips
        return ["(corpus absent)"]


def case_named(name):
    cases = {c["name"]: c for c in support.decode_cases()}
    if name not in cases:
        pytest.skip("the shared corpus is not at %s" % support.CORPUS)
    return cases[name]


@pytest.mark.parametrize("name", decode_case_names())
def test_every_decode_case_equals_its_reference(name):
    case = case_named(name)
    with Image.open(support.case_path(case)) as image:
        assert image.format == "XWD"
        assert image.mode == expected_mode(case)
        image.load()
        width, height = image.size
        rgb = rgb_of(image)
    best = min(support.max_difference(rgb, ref[2]) for ref in support.references(case))
    assert (width, height) == support.references(case)[0][:2]
    assert best <= case["tolerance"], "%s: off the reference by %d" % (name, best)
    assert support.converted(case) == (width, height, rgb), "not the pixels of kuvet convert"


def test_indexed_dumps_keep_their_indices_and_palette():
    case = case_named("xvfb_d8_pseudo_z")
    with Image.open(support.case_path(case)) as image:
        assert image.mode == "P"
        indices = image.tobytes()
        palette = image.getpalette()
        rgb = rgb_of(image)
    # The pixels are the palette's entries at the indices, not a conversion.
    looked_up = bytes(c for i in indices for c in palette[3 * i:3 * i + 3])
    assert looked_up == rgb
    assert len(set(indices)) > 2


def test_grey_dumps_are_grey_levels():
    case = case_named("netpbm_pgm_33x17")
    with Image.open(support.case_path(case)) as image:
        assert image.mode == "L"
        levels = image.tobytes()
    ref = support.references(case)[0][2]
    assert levels == ref[0::3]


def test_a_hand_made_dump_from_a_file_object():
    data, rgb = support.small_truecolor_dump(5, 3)
    with Image.open(io.BytesIO(data)) as image:
        assert (image.size, image.mode) == ((5, 3), "RGB")
        assert image.tobytes() == rgb


def test_the_size_comes_from_the_header_alone():
    """A dump whose raster is missing opens with its size and mode; only
    load() finds the raster gone, with the library's sentence."""
    data, _ = support.small_truecolor_dump(40, 30)
    with Image.open(io.BytesIO(data[:100])) as image:
        assert (image.size, image.mode) == ((40, 30), "RGB")
        with pytest.raises(kuvet.Error) as caught:
            image.load()
    assert caught.value.status != 0 and str(caught.value)


class CountingFile(io.BytesIO):
    def __init__(self, data):
        super().__init__(data)
        self.bytes_read = 0

    def readinto(self, buffer):
        got = super().readinto(buffer)
        self.bytes_read += got
        return got

    def read(self, size=-1):
        data = super().read(size)
        self.bytes_read += len(data)
        return data


def test_opening_reads_no_further_than_the_header():
    data, _ = support.small_truecolor_dump(300, 200)
    source = CountingFile(data)
    with Image.open(source) as image:
        assert image.size == (300, 200)
        assert source.bytes_read < 16 * 1024 < len(data)
        image.load()
        assert source.bytes_read >= len(data) - 100


def test_registered_by_name_extension_and_mime_type():
    assert Image.MIME["XWD"] == "image/x-xwindowdump"
    assert Image.registered_extensions()[".xwd"] == "XWD"
    assert "kuvet_xwd" in Image.DECODERS


@pytest.mark.parametrize("prefix,accepted", [
    (bytes([0, 0, 0, 100, 0, 0, 0, 7]), True),
    (bytes([1, 0, 0, 100, 0, 0, 0, 7]), False),   # header size far too large: not a dump
    (bytes([0, 0, 0, 100, 7, 0, 0, 0]), False),   # little-endian version: xwd never writes it
    (bytes([0, 0, 0, 100, 0, 0, 0, 6]), False),
    (bytes([0, 0, 0, 100, 0, 0, 0]), False),      # too short to tell
])
def test_accepts_by_the_desktop_mime_rule(prefix, accepted):
    assert kuvet.xwd._accept(prefix) is accepted


def test_a_dump_is_known_by_its_content_not_its_name(work):
    data, rgb = support.small_truecolor_dump()
    path = work / "screen-dump"
    path.write_bytes(data)
    with Image.open(path) as image:
        assert image.format == "XWD" and image.tobytes() == rgb
    png = work / "not-a-dump.xwd"
    Image.new("RGB", (2, 2)).save(png, format="PNG")
    with Image.open(png) as image:
        assert image.format == "PNG"


def test_refusals_carry_the_library_sentence(work):
    """What kuvet info says of a refused header is what the exception says."""
    import json
    import subprocess
    header = support.xwd_header(40, 30, 24, 32, 4, masks=(0xFF0000, 0xFF00, 0xFF),
                                bytes_per_line=3)  # rows shorter than their pixels
    path = work / "short-rows.xwd"
    path.write_bytes(header + bytes(400))
    with pytest.raises(kuvet.Error) as caught:
        Image.open(path)
    listing = json.loads(subprocess.run([support.KUVET, "info", "--json", str(path)],
                                        capture_output=True, text=True).stdout)
    sentence = caught.value.strerror or caught.value.args[0]
    assert caught.value.status == listing[0]["status"] == -24
    assert sentence and sentence in listing[0]["error"]
    assert str(path) in str(caught.value)


def test_malformed_and_damaged_files_end_in_an_error_or_a_picture():
    sources = support.damaged_sources()
    cases = [c for c in support.corpus_cases() if c["expect"] != "decode"]
    inputs = [(c["name"], support.read_bytes(support.case_path(c))) for c in cases]
    for data in sources:
        inputs += support.damaged_variants(data)
    outcomes = set()
    for label, data in inputs:
        try:
            with Image.open(io.BytesIO(data)) as image:
                image.load()
                assert image.size[0] > 0 and image.size[1] > 0
            outcomes.add("picture")
        except kuvet.Error as e:
            assert str(e), label
            outcomes.add("refused")
        except UnidentifiedImageError:
            outcomes.add("not a dump")  # the accept test turned it away
        except Image.DecompressionBombError:
            outcomes.add("bomb")  # Pillow's own limit on the claimed size
    assert "refused" in outcomes


def test_an_exception_of_the_file_object_comes_through():
    data, _ = support.small_truecolor_dump(64, 64)

    class Failing(io.BytesIO):
        def readinto(self, buffer):
            if self.tell() > 200:
                raise OSError(5, "the disk went away")
            return super().readinto(buffer)

    with Image.open(Failing(data)) as image:
        with pytest.raises(OSError, match="the disk went away"):
            image.load()


def test_two_threads_decode_at_once():
    names = ["xvfb_d24_true_z", "xvfb_d8_pseudo_z", "netpbm_pgm_33x17", "ffmpeg_argb_33x17"]
    cases = [case_named(n) for n in names if n in decode_case_names()]
    expected = {}
    for case in cases:
        with Image.open(support.case_path(case)) as image:
            expected[case["name"]] = rgb_of(image)
    failures = []

    def work(order):
        try:
            for _ in range(5):
                for case in order:
                    with Image.open(support.case_path(case)) as image:
                        if rgb_of(image) != expected[case["name"]]:
                            failures.append(case["name"])
        except Exception as e:
            failures.append(repr(e))

    threads = [threading.Thread(target=work, args=(order,)) for order in (cases, cases[::-1])]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
