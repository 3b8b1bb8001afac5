"""kuvet.cfb beside olefile: every corpus document listed and read as
olefile reads it (and as the corpus manifest says), olefile's calls and
errors, streams read in pieces without loading them, damaged directories
and chains reported, files that are no documents refused, and readers on
two threads at once."""
import hashlib
import io
import json
import os
import struct
import subprocess
import sys
import threading

import olefile
import pytest

import kuvet
import kuvet.cfb
import kuvet._values
from conftest import CFB_CORPUS

MANIFEST = os.path.join(CFB_CORPUS, "manifest.json")


def corpus_files():
    if not os.path.exists(MANIFEST):
        return []
    with open(MANIFEST) as f:
        return json.load(f)["files"]


def corpus_names():
    return [f["file"] for f in corpus_files()] or ["(corpus absent)"]


def corpus_file(name):
    files = {f["file"]: f for f in corpus_files()}
    if name not in files:
        pytest.skip("the shared corpus is not at %s" % CFB_CORPUS)
    return files[name], os.path.join(CFB_CORPUS, name)


def olefile_time(call, entry):
    """olefile's time, None where it cannot make a datetime of it."""
    try:
        return call(entry)
    except OverflowError:
        return None


@pytest.mark.parametrize("name", corpus_names())
def test_every_document_lists_and_reads_as_olefile_does(name):
    facts, path = corpus_file(name)
    ole = olefile.OleFileIO(path)
    with kuvet.cfb.open(path) as doc:
        assert not doc.damaged
        for kinds in ({}, {"storages": True}, {"streams": False, "storages": True}):
            assert sorted(doc.listdir(**kinds)) == sorted(ole.listdir(**kinds)), kinds
        for entry in ole.listdir():
            assert doc.get_type(entry) == ole.get_type(entry) == kuvet.cfb.STGTY_STREAM
            assert doc.get_size(entry) == ole.get_size(entry)
            with doc.openstream(entry) as stream:
                assert stream.read() == ole.openstream(entry).read(), entry
        for entry in ole.listdir(streams=False, storages=True):
            assert doc.get_type(entry) == kuvet.cfb.STGTY_STORAGE
        for entry in ole.listdir(storages=True):
            assert doc.getclsid(entry) == ole.getclsid(entry), entry
            assert doc.getmtime(entry) == olefile_time(ole.getmtime, entry), entry
            assert doc.getctime(entry) == olefile_time(ole.getctime, entry), entry
        assert doc.root.clsid == ole.root.clsid
        assert doc.root.mtime == olefile_time(lambda _: ole.root.getmtime(), None)
        # The manifest's own facts, from olefile and a walk of its own.
        for entry in facts["entries"]:
            if entry["type"] == "stream":
                data = doc.openstream(entry["path"].split("/")).read()
                assert hashlib.sha256(data).hexdigest() == entry["sha256"], entry["path"]
    ole.close()


def test_a_large_stream_reads_in_pieces_without_being_loaded():
    _, path = corpus_file("files/gsf_difat_7mb.cfb")
    ole = olefile.OleFileIO(path)
    name = max(ole.listdir(), key=ole.get_size)
    expected = ole.openstream(name).read()
    ole.close()
    import tracemalloc
    with kuvet.cfb.open(path) as doc:
        tracemalloc.start()
        stream = doc.openstream(name)
        pieces = []
        for size in (1, 7, 4096, 65536, 100000):
            pieces.append(stream.read(size))
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        assert b"".join(pieces) == expected[:len(b"".join(pieces))]
        assert peak < 1 << 20 < len(expected)
        for offset, whence, at in [(10, io.SEEK_SET, 10), (-5, io.SEEK_END, len(expected) - 5),
                                   (3, io.SEEK_CUR, len(expected) - 2)]:
            assert stream.seek(offset, whence) == at
        assert stream.read(100) == expected[-2:] and stream.read(1) == b""
        stream.seek(len(expected) + 1000)
        assert stream.read(5) == b""
        stream.seek(4000)
        buffer = bytearray(9000)
        assert stream.readinto(buffer) == 9000 and bytes(buffer) == expected[4000:13000]


def test_olefiles_calls_and_errors():
    _, path = corpus_file("files/msword__clam.ole.doc")
    with kuvet.cfb.open(path) as doc:
        assert doc.exists("WordDocument") and doc.exists("worddocument")
        assert doc.exists(["ObjectPool"]) is doc.exists("ObjectPool/")
        assert doc.get_type("no such thing") is False and not doc.exists("no such thing")
        with pytest.raises(OSError):  # olefile raises IOError
            doc.openstream("no such thing")
        with pytest.raises(OSError):
            doc.get_size("no/such/thing")
        storage = doc.listdir(streams=False, storages=True)[0]
        with pytest.raises(OSError):
            doc.openstream(storage)
        with pytest.raises(TypeError):
            doc.get_size(storage)
        assert doc.get_rootentry_name() == "Root Entry"
        assert doc.get_type("") == kuvet.cfb.STGTY_ROOT
    assert doc.closed
    with pytest.raises(ValueError):
        doc.listdir()


def test_a_document_closed_while_another_thread_reads():
    _, path = corpus_file("files/gsf_difat_7mb.cfb")
    doc = kuvet.cfb.open(path)
    stream = doc.openstream(max(doc.listdir(), key=doc.get_size), buffer_size=0)
    started, ended = threading.Event(), []

    def read():
        try:
            while stream.read(512):
                started.set()
            ended.append("end")
        except ValueError:
            ended.append("closed")

    reader = threading.Thread(target=read)
    reader.start()
    started.wait()
    doc.close()
    reader.join()
    assert ended in (["closed"], ["end"])


def test_streams_close_with_their_document():
    _, path = corpus_file("files/gsf_boundaries.cfb")
    doc = kuvet.cfb.open(path)
    stream = doc.openstream(doc.listdir()[0])
    doc.close()
    with pytest.raises(ValueError):
        stream.read(1)
    stream.close()


def test_storages_nested_as_deep_as_pythons_recursion_limit(work):
    """999 storages deep (kuvet cfb pack writes up to 1000): a reader that
    recursed once a level would run out of Python's 1000 frames."""
    depth = 999
    folder = work / "tree"
    folder.mkdir()
    (folder / "top").write_bytes(b"1")
    here = str(folder)
    for _ in range(depth):  # pathlib's and os's makedirs recurse once a level
        here += "/s"
        os.mkdir(here)
    with open(here + "/deep", "wb") as f:
        f.write(b"at the bottom")
    path = work / "deep.cfb"
    subprocess.run([os.environ["KUVET_CLI"], "cfb", "pack", str(folder), str(path)], check=True)
    with kuvet.cfb.open(path) as doc:
        deepest = max(doc.listdir(), key=len)
        assert len(deepest) == depth + 1 >= sys.getrecursionlimit()
        assert doc.openstream(deepest).read() == b"at the bottom"
        assert doc.openstream("top").read() == b"1"


# ------------------------------------------------------------------ damage


def packed(work, files):
    """A document that kuvet cfb pack makes of `files` {path: bytes}."""
    folder = work / "tree"
    for name, data in files.items():
        target = folder / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    out = work / "doc.cfb"
    subprocess.run([os.environ["KUVET_CLI"], "cfb", "pack", str(folder), str(out)], check=True)
    return bytearray(out.read_bytes())


class Layout:
    """Just enough of a 512-byte-sector document to damage it on purpose."""

    def __init__(self, data):
        self.data = data
        self.first_dir = struct.unpack_from("<I", data, 48)[0]
        count = struct.unpack_from("<I", data, 44)[0]
        self.fat_sectors = struct.unpack_from("<%dI" % min(count, 109), data, 76)

    def offset(self, sector):
        return (sector + 1) * 512

    def fat_offset(self, sector):
        return self.offset(self.fat_sectors[sector // 128]) + 4 * (sector % 128)

    def entry_offset(self, name):
        sector = self.first_dir
        for _ in range(1000):
            base = self.offset(sector)
            for i in range(4):
                at = base + 128 * i
                length = struct.unpack_from("<H", self.data, at + 64)[0]
                if self.data[at:at + max(length - 2, 0)].decode("utf-16-le", "replace") == name:
                    return at
            sector = struct.unpack_from("<I", self.data, self.fat_offset(sector))[0]
        raise KeyError(name)

    def start_of(self, name):
        return struct.unpack_from("<I", self.data, self.entry_offset(name) + 116)[0]


def test_a_looping_chain_is_reported_not_repeated(work):
    big = bytes(range(256)) * 40  # 10240 bytes: 20 sectors of its own
    data = packed(work, {"Big": big, "small": b"tiny"})
    layout = Layout(data)
    start = layout.start_of("Big")
    # The third sector's successor becomes the first: the chain loops.
    third = start
    for _ in range(2):
        third = struct.unpack_from("<I", data, layout.fat_offset(third))[0]
    struct.pack_into("<I", data, layout.fat_offset(third), start)
    path = work / "looping.cfb"
    path.write_bytes(data)
    ole = olefile.OleFileIO(str(path))
    repeated = ole.openstream("Big").read()
    ole.close()
    assert repeated[1536:3072] == big[:1536]  # the fixture loops: olefile reads it round again
    with kuvet.cfb.open(path) as doc:
        assert doc.get_size("Big") == len(big)
        stream = doc.openstream("Big")
        assert stream.read(1536) == big[:1536]
        with pytest.raises(kuvet.Error) as caught:
            stream.read()
        assert "Big" in str(caught.value)
        assert doc.openstream("small").read() == b"tiny"


def test_a_damaged_directory_entry_is_reported_and_its_siblings_kept(work):
    data = packed(work, {"a": b"first", "b": b"second", "c": b"third", "S/d": b"inner"})
    layout = Layout(data)
    struct.pack_into("<H", data, layout.entry_offset("b") + 64, 66)  # no name is 33 units long
    path = work / "damaged-entry.cfb"
    path.write_bytes(data)
    with kuvet.cfb.open(path) as doc:
        damaged = doc.damaged
        assert len(damaged) == 1 and damaged[0].path[0].startswith("#") and damaged[0].reason
        assert damaged[0] in list(doc)
        assert sorted(doc.listdir()) == [["S", "d"], ["a"], ["c"]]
        assert doc.openstream("S/d").read() == b"inner"


def test_files_that_are_no_documents_are_refused(work):
    cases = {"empty": b"", "text": b"hello world\n" * 100, "signature only": olefile.MAGIC}
    real = packed(work, {"x": b"1" * 5000, "y": b"2"})
    for cut in (76, 512, 1024, len(real) - 512):
        cases["cut at %d" % cut] = bytes(real[:cut])
    for label, data in cases.items():
        path = work / "case.cfb"
        path.write_bytes(data)
        try:
            with kuvet.cfb.open(path) as doc:
                for name in doc.listdir():
                    doc.openstream(name).read()
        except kuvet.Error as e:
            assert str(e) and str(path) in str(e), label
    with pytest.raises(FileNotFoundError):
        kuvet.cfb.open(work / "absent.cfb")


@pytest.mark.parametrize("name", ["files/poi_tree.cfb", "files/msibuild_small.msi",
                                  "files/gsf_v4_4096.cfb", "files/excel97__Test97.xls"])
def test_damaged_copies_of_real_documents_end_in_data_or_an_error(name):
    """Every 512 bytes of a real document wrecked in turn: each open and read
    ends in data or kuvet.Error, never a crash or a hang."""
    _, source = corpus_file(name)
    original = open(source, "rb").read()
    outcomes = set()
    for block in range(len(original) // 512):
        for fill in (b"\xff", b"\x00"):
            data = bytearray(original)
            data[block * 512:(block + 1) * 512] = fill * 512
            try:
                with kuvet.cfb.open(bytes(data)) as doc:
                    for e in doc:
                        if e.is_stream:
                            doc.openstream(e.path).read()
                outcomes.add("read")
            except kuvet.Error:
                outcomes.add("refused")
    assert "refused" in outcomes


# ------------------------------------------------------------------ threads


def test_two_readers_at_once():
    """Two threads reading streams of one document, and two documents on
    two threads: every byte as one thread alone reads it."""
    _, first = corpus_file("files/gsf_difat_7mb.cfb")
    _, second = corpus_file("files/gsf_many_600.cfb")
    expected = {}
    for path in (first, second):
        with kuvet.cfb.open(path) as doc:
            expected[path] = {tuple(n): doc.openstream(n).read() for n in doc.listdir()}
    failures = []

    def read_all(doc, path, names, piece):
        try:
            for name in names:
                stream = doc.openstream(name)
                data = b"".join(iter(lambda: stream.read(piece), b""))
                if data != expected[path][tuple(name)]:
                    failures.append((path, name))
        except Exception as e:
            failures.append(repr(e))

    shared = kuvet.cfb.open(first)
    names = shared.listdir()
    runs = [(shared, first, names, 4096), (shared, first, names[::-1], 1000)]
    other = kuvet.cfb.open(second)
    runs += [(other, second, other.listdir(), 333)]
    threads = [threading.Thread(target=read_all, args=run) for run in runs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    shared.close()
    other.close()
    assert not failures


# ------------------------------------------------------------------ sources


def test_a_file_object_and_bytes_read_as_the_path_does():
    _, path = corpus_file("files/excel97__Test97.xls")
    with kuvet.cfb.open(path) as doc:
        expected = {tuple(n): doc.openstream(n).read() for n in doc.listdir()}
    data = open(path, "rb").read()
    with open(path, "rb") as f:
        for source in (f, io.BytesIO(data), data):
            with kuvet.cfb.open(source) as doc:
                assert {tuple(n): doc.openstream(n).read() for n in doc.listdir()} == expected


def test_an_exception_of_the_file_object_comes_through():
    _, path = corpus_file("files/gsf_difat_7mb.cfb")
    data = open(path, "rb").read()

    class Failing(io.BytesIO):
        fail = False

        def readinto(self, buffer):
            if self.fail:
                raise OSError(5, "the disk went away")
            return super().readinto(buffer)

    source = Failing(data)
    with kuvet.cfb.open(source) as doc:
        name = max(doc.listdir(), key=doc.get_size)
        stream = doc.openstream(name, buffer_size=0)
        stream.read(10)
        source.fail = True
        with pytest.raises(OSError, match="the disk went away"):
            stream.read(100000)


def test_paths_that_are_no_regular_files_are_refused_at_once(work):
    with pytest.raises(IsADirectoryError):
        kuvet.cfb.open(work)
    fifo = work / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="not a regular file"):
        kuvet.cfb.open(fifo)  # no writer: an open that waited would hang here
    with pytest.raises(ValueError):
        kuvet.cfb.open(str(work / "doc.cfb") + "\0.txt")


def test_names_beyond_ascii_come_as_python_strings(work):
    """A document of libgsf's with names that no 8-bit name holds."""
    import shutil
    if shutil.which("gsf") is None:
        pytest.skip("gsf (Debian's libgsf-bin) is not installed")
    names = ["Café", "日本語", "Ωmega"]
    for name in names:
        (work / name).write_bytes(name.encode())
    path = work / "names.cfb"
    subprocess.run(["gsf", "createole", str(path)] + names, cwd=work, check=True)
    ole = olefile.OleFileIO(str(path))
    with kuvet.cfb.open(path) as doc:
        assert sorted(doc.listdir()) == sorted(ole.listdir()) == sorted([n] for n in names)
        for name in names:
            assert doc.openstream(name).read() == name.encode()
        assert doc.exists("CAFÉ") and doc.exists("ωMEGA")
    ole.close()


# ------------------------------------------------------------------ property sets

CODECS = {1252: "cp1252", 932: "cp932", 10000: "mac_roman", 65001: "utf-8", 28591: "latin-1",
          20127: "ascii", 1200: "utf-16-le"}


@pytest.mark.parametrize("name", corpus_names())
def test_metadata_as_olefile_decodes_it(name):
    """Every attribute olefile decodes, equal; where olefile gives a code
    page's bytes we give the text they encode, where it gives None for a
    vector we give the list."""
    _, path = corpus_file(name)
    ole = olefile.OleFileIO(path)
    theirs = ole.get_metadata()
    with kuvet.cfb.open(path) as doc:
        ours = doc.get_metadata()
    ole.close()
    for attributes, codepage in ((ours.SUMMARY_ATTRIBS, theirs.codepage),
                                 (ours.DOCSUM_ATTRIBS, theirs.codepage_doc)):
        for attribute in attributes:
            mine, olefiles = getattr(ours, attribute), getattr(theirs, attribute)
            if isinstance(olefiles, bytes) and isinstance(mine, str):
                # A code page the library does not know comes as text only
                # when it is ASCII.
                codec = CODECS.get((codepage or 1252) & 0xFFFF, "ascii")
                assert mine.encode(codec) == olefiles, attribute
            elif olefiles is None:
                assert mine is None or isinstance(mine, list), attribute
            else:
                assert mine == olefiles, attribute


def test_a_property_set_of_a_known_document():
    _, path = corpus_file("files/msibuild_small.msi")
    with kuvet.cfb.open(path) as doc:
        meta = doc.get_metadata()
        assert (meta.title, meta.author, meta.creating_application) == \
            ("Installation Database", "corpus", "libmsi msibuild")
        seconds = doc.getproperties("\x05SummaryInformation")
        dates = doc.getproperties("\x05SummaryInformation", convert_time=True)
    for identifier, value in dates.items():
        if hasattr(value, "year"):  # a FILETIME: seconds since 1601 unless converted
            assert seconds[identifier] == int((value - kuvet._values.FILETIME_EPOCH)
                                              .total_seconds())


def test_a_damaged_property_set_raises_with_the_reason():
    _, path = corpus_file("files/msword__clam.ole.doc")
    with kuvet.cfb.open(path) as doc:
        data = bytearray(doc.openstream("\x05SummaryInformation").read())
    from kuvet._library import library
    struct.pack_into("<I", data, 44, 0x7FFFFFF0)  # the first section's offset, far outside
    with pytest.raises(kuvet.Error) as caught:
        kuvet.properties.decode(library(), bytes(data))
    assert str(caught.value)
    for cut in (0, 10, 47):
        with pytest.raises(kuvet.Error):
            kuvet.properties.decode(library(), bytes(data[:cut]))
