"""kuvet.cfb's editor: what is put, moved and removed reads back the same
through olefile at its strictest and through kuvet.cfb (names beyond ASCII,
sizes around the 4096-byte mini-stream cutoff), refusals raise and leave
the document as it was, a block left by an exception changes nothing, and
one editor takes calls from two threads at once."""
import datetime
import io
import os
import subprocess
import sys
import threading

import olefile
import pytest

import kuvet
import kuvet.cfb

CUTOFF = 4096
STRICT = olefile.DEFECT_POTENTIAL  # whatever olefile finds odd raises


def packed(work, files, name="doc.cfb"):
    """A document kuvet cfb pack makes of files {path: bytes}."""
    folder = work / (name + ".tree")
    for path, data in files.items():
        target = folder / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    out = work / name
    subprocess.run([os.environ["KUVET_CLI"], "cfb", "pack", str(folder), str(out)], check=True)
    return out


def pattern(size, seed=0):
    return bytes((i * 131 + seed * 7 + (i >> 8)) & 0xFF for i in range(size))


def olefile_view(path):
    """{path: bytes of a stream, None for a storage} as strict olefile reads it."""
    ole = olefile.OleFileIO(str(path), raise_defects=STRICT)
    try:
        view = {}
        for entry in ole.listdir(streams=True, storages=True):
            is_stream = ole.get_type(entry) == olefile.STGTY_STREAM
            view["/".join(entry)] = ole.openstream(entry).read() if is_stream else None
        return view
    finally:
        ole.close()


def kuvet_view(path):
    with kuvet.cfb.open(str(path)) as doc:
        assert not doc.damaged
        return {"/".join(e.path): doc.openstream(e.path).read() if e.is_stream else None
                for e in doc}


def assert_reads_as(path, expected):
    assert olefile_view(path) == expected
    assert kuvet_view(path) == expected


START = {"Alpha": b"alpha", "Store/Inner": pattern(5000), "Store/Small": b"s" * 64}


def start_view():
    return {"Alpha": b"alpha", "Store": None, "Store/Inner": pattern(5000),
            "Store/Small": b"s" * 64}


class Unseekable(io.RawIOBase):
    """A pipe's file object: reads, never seeks."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, buffer):
        return self._data.readinto(buffer)


# Names beyond ASCII (a surrogate pair is two of the 31 units), each with a
# size about the cutoff, handed over in each form put takes.
NAMES_AND_SIZES = [
    ("plain", 0, bytes),
    ("Ünïcødé", CUTOFF - 1, bytes),
    ("日本語のストリーム", CUTOFF, bytearray),
    ("emoji 😀 pair", CUTOFF + 1, memoryview),
    ("\x05SummaryInformation", 1, bytes),
    ("x" * 31, 3 * CUTOFF + 17, io.BytesIO),
    ("Ελληνικά", 2 * CUTOFF, Unseekable),
    ("30 units and a pair " + "y" * 9 + "😀", 64, bytes),
]


def test_what_is_put_reads_back_the_same(work):
    path = packed(work, START)
    expected = start_view()
    with kuvet.cfb.edit(path) as doc:
        doc.makedirs("Neu/Ünter")
        expected.update({"Neu": None, "Neu/Ünter": None})
        for i, (name, size, form) in enumerate(NAMES_AND_SIZES):
            data = pattern(size, i)
            for where in ([name], ["Neu", "Ünter", name]):
                doc.put(where, form(data))
                assert doc.read(where) == data, where  # the editor's own view first
                assert doc.get_size(where) == size
                expected["/".join(where)] = data
    assert_reads_as(path, expected)


@pytest.mark.parametrize("sizes", [
    (100, CUTOFF, CUTOFF - 1),        # small, regular, small again
    (CUTOFF + 1, 10, 50000, 0),
    (CUTOFF - 1, CUTOFF + 1),
])
def test_a_stream_replaced_and_resized_across_the_cutoff(work, sizes):
    path = packed(work, START)
    expected = start_view()
    for step, size in enumerate(sizes):
        data = pattern(size, step)
        with kuvet.cfb.edit(path) as doc:
            doc.put("Store/Inner", data)
            doc.put("Alpha", b"a" * size)
        expected["Store/Inner"], expected["Alpha"] = data, b"a" * size
        assert_reads_as(path, expected)
    for size in (CUTOFF + 5, CUTOFF - 5, 0, 7):
        kept = expected["Store/Inner"][:size]
        with kuvet.cfb.edit(path) as doc:
            doc.resize("Store/Inner", size)
        expected["Store/Inner"] = kept + bytes(size - len(kept))
        assert_reads_as(path, expected)


def test_deletes_moves_and_storages(work):
    path = packed(work, dict(START, **{"Deep/A/B/c": b"c", "Deep/d": b"d" * 9000}))
    with kuvet.cfb.open(path, "r+") as doc:
        doc.delete("Alpha")
        doc.delete("Deep", recursive=True)
        doc.mkdir("Empty")
        doc.mkdir("Gone")
        doc.delete("Gone")  # an empty storage goes without recursive
        doc.makedirs("Store", exist_ok=True)
        doc.rename("Store/Small", "Klein")  # renamed and moved to the root
        doc.rename("Store", "Empty/Lager")  # a storage moves with what it holds
        doc.rename("empty/lager/inner", "Empty/Lager/Innen")  # found case-blind
        assert doc.get_type("Empty/Lager") == kuvet.cfb.STGTY_STORAGE
        assert doc.get_type("Store") is False and not doc.exists("Alpha")
        assert not doc.exists("x" * 32) and not doc.exists("Klein/below")
    assert_reads_as(path, {"Klein": b"s" * 64, "Empty": None, "Empty/Lager": None,
                           "Empty/Lager/Innen": pattern(5000)})


def test_class_ids_state_bits_and_times(work):
    path = packed(work, START)
    clsid = "00020906-0000-0000-C000-000000000046"
    mtime = datetime.datetime(2024, 2, 29, 12, 30, 15, 123456)
    ctime = datetime.datetime(1999, 12, 31, 23, 59, 59, tzinfo=datetime.timezone(
        datetime.timedelta(hours=2)))
    with kuvet.cfb.edit(path) as doc:
        doc.set_clsid("Store", clsid)
        doc.set_clsid("", "{64818D10-4F9B-11CF-86EA-00AA00B929E8}")
        doc.set_state_bits("Store", 0x80000001)
        doc.set_times("Store", ctime=ctime, mtime=mtime)
        doc.set_times("Store", ctime=ctime)  # mtime stays
        entry = doc.stat("Store")
        assert (entry.clsid, entry.state_bits, entry.mtime) == (clsid, 0x80000001, mtime)
    ole = olefile.OleFileIO(str(path), raise_defects=STRICT)
    assert ole.getclsid("Store") == clsid
    assert ole.root.clsid == "64818D10-4F9B-11CF-86EA-00AA00B929E8"
    assert ole.getmtime("Store") == mtime
    assert ole.getctime("Store") == datetime.datetime(1999, 12, 31, 21, 59, 59)
    assert ole.direntries[ole._find("Store")].dwUserFlags == 0x80000001
    ole.close()
    with kuvet.cfb.edit(path) as doc:
        doc.set_clsid("Store", "")
        doc.set_times("Store", ctime=None, mtime=None)
    with kuvet.cfb.open(path) as doc:
        assert doc.getclsid("Store") == "" and doc.getmtime("Store") is None
        assert doc.getctime("Store") is None


class FailingReader(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, buffer):
        raise RuntimeError("the source broke")


# Each refusal, with what it raises.  Run one after another on one editor,
# every one must leave the document as it was.
REFUSALS = [
    (lambda d: d.delete("Missing"), kuvet.Error, "no such entry"),
    (lambda d: d.delete("Store"), kuvet.Error, "not empty"),
    (lambda d: d.delete(""), kuvet.Error, "root"),
    (lambda d: d.rename("Missing", "Other"), kuvet.Error, "no such entry"),
    (lambda d: d.rename("Alpha", "store/INNER"), kuvet.Error, "exists"),
    (lambda d: d.rename("Store", "Store/Under"), kuvet.Error, "inside"),
    (lambda d: d.rename("Alpha", "Nowhere/Alpha"), kuvet.Error, "no storage"),
    (lambda d: d.mkdir("Store"), kuvet.Error, "exists"),
    (lambda d: d.makedirs("Store"), kuvet.Error, "exists"),
    (lambda d: d.makedirs("Alpha/Below"), kuvet.Error, "a stream"),
    (lambda d: d.put("Nowhere/s", b"x"), kuvet.Error, "no storage"),
    (lambda d: d.put("Store", b"x"), kuvet.Error, "a storage"),
    (lambda d: d.put("x" * 32, b"x"), kuvet.Error, "not an entry name"),
    (lambda d: d.put("Alpha", io.BytesIO(b"short"), size=6000), kuvet.Error, "ended"),
    (lambda d: d.put("Alpha", FailingReader()), RuntimeError, "broke"),
    (lambda d: d.put("Alpha", "text"), TypeError, "str"),
    (lambda d: d.put(["a/b"], b"x"), ValueError, "'/'"),
    (lambda d: d.put("lone \udc00", b"x"), ValueError, "surrogate"),
    (lambda d: d.resize("Store", 5), kuvet.Error, "a storage"),
    (lambda d: d.resize("Alpha", -1), ValueError, "negative"),
    (lambda d: d.read("Store"), kuvet.Error, "a storage"),
    (lambda d: d.stat("Missing"), kuvet.Error, "no such entry"),
    (lambda d: d.set_clsid("Missing", ""), kuvet.Error, "no such entry"),
    (lambda d: d.set_clsid("Store", "not-a-class-id"), ValueError, "class id"),
]


def test_a_refusal_raises_and_changes_nothing(work):
    path = packed(work, START)
    with kuvet.cfb.edit(path) as doc:
        for i, (call, kind, words) in enumerate(REFUSALS):
            with pytest.raises(kind, match=words):
                call(doc)
            assert doc.read("Alpha") == b"alpha", i
            assert doc.read("Store/Inner") == pattern(5000), i
            assert doc.get_type("Store/Small") == kuvet.cfb.STGTY_STREAM, i
    assert_reads_as(path, start_view())
    assert olefile_view(path) == olefile_view(packed(work, START, "again.cfb"))


def test_a_block_left_by_an_exception_changes_nothing(work):
    path = packed(work, START)
    before = path.read_bytes()
    with pytest.raises(KeyError):
        with kuvet.cfb.edit(path) as doc:
            doc.put("Alpha", pattern(9000))
            doc.delete("Store", recursive=True)
            raise KeyError("stop")
    assert doc.closed and path.read_bytes() == before
    doc = kuvet.cfb.edit(path)
    doc.put("Alpha", b"kept")
    doc.commit()
    doc.put("Alpha", b"forgotten")
    doc.discard()
    assert doc.read("Alpha") == b"kept"
    doc.put("Beta", b"forgotten too")
    doc.close()  # closing discards too
    with pytest.raises(ValueError, match="closed"):
        doc.put("Alpha", b"x")
    assert_reads_as(path, dict(start_view(), Alpha=b"kept"))


def test_opening_for_update_refuses_what_it_cannot_lock_or_change(work):
    path = packed(work, START)
    with kuvet.cfb.edit(path):
        with pytest.raises(kuvet.Error, match="open for update"):
            kuvet.cfb.edit(path)
        with kuvet.cfb.open(path) as reader:  # readers are not locked out
            assert reader.openstream("Alpha").read() == b"alpha"
    kuvet.cfb.edit(path).close()  # unlocked when closed
    (work / "plain").write_bytes(b"no document" * 100)
    for target, words in ((work / "missing.cfb", "cannot be opened"),
                          (work, "directory"), (work / "plain", "")):
        with pytest.raises(kuvet.Error, match=words):
            kuvet.cfb.edit(target)
    with pytest.raises(ValueError):
        kuvet.cfb.open(path, "w")
    for source in (io.BytesIO(path.read_bytes()), path.read_bytes()):
        with pytest.raises(TypeError, match="at its path"):
            kuvet.cfb.open(source, "r+")


def test_a_compact_copy_holds_the_changes(work):
    path = packed(work, dict(START, Big=pattern(200000)))
    target = work / "compact.cfb"
    with kuvet.cfb.edit(path) as doc:
        doc.delete("Big")
        doc.put("New", b"n" * 100)
        doc.compact_to(target)
        with pytest.raises(FileExistsError):
            doc.compact_to(target)  # never over an existing file
    expected = dict(start_view(), New=b"n" * 100)
    assert_reads_as(target, expected)
    assert_reads_as(path, expected)
    assert target.stat().st_size < 100000


def test_two_threads_edit_one_document(work):
    path = packed(work, START)
    problems = []
    barrier = threading.Barrier(2)

    def writer(tag):
        try:
            barrier.wait()
            for i in range(40):
                doc.makedirs("Shared/Deep %d" % (i % 5), exist_ok=True)  # both make them
                data = pattern(CUTOFF - 20 + i, i) + tag.encode()
                doc.put("%s %d" % (tag, i), data)
                assert doc.read("%s %d" % (tag, i)) == data
                if i % 3 == 0:
                    doc.rename("%s %d" % (tag, i), "Store/%s %d" % (tag, i))
        except BaseException as error:
            problems.append(error)

    with kuvet.cfb.edit(path) as doc:
        threads = [threading.Thread(target=writer, args=(tag,)) for tag in ("α", "β")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert not problems
    expected = dict(start_view(), Shared=None, **{"Shared/Deep %d" % i: None for i in range(5)})
    for tag in ("α", "β"):
        for i in range(40):
            where = ("Store/%s %d" if i % 3 == 0 else "%s %d") % (tag, i)
            expected[where] = pattern(CUTOFF - 20 + i, i) + tag.encode()
    assert_reads_as(path, expected)


FULL_DISK = """
import resource, signal, sys
import kuvet, kuvet.cfb
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
limit = int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
try:
    with kuvet.cfb.edit(sys.argv[1]) as doc:
        doc.put("Alpha", b"x" * 100000)
        doc.put("Store/Inner", b"y" * 3000)
except kuvet.Error as error:
    print("refused:", error)
"""


def test_a_full_disk_leaves_the_last_committed_version(work):
    """Files may grow only so far (RLIMIT_FSIZE, in a child process): a put
    or the commit is refused, and the file still reads as it was."""
    path = packed(work, START)
    original = path.read_bytes()
    seen = set()
    for limit in range(len(original), len(original) + 112 * 1024, 4096):
        path.write_bytes(original)
        run = subprocess.run([sys.executable, "-c", FULL_DISK, str(path), str(limit)],
                             capture_output=True, text=True, check=True)
        if "refused" in run.stdout:
            assert "could not be written" in run.stdout, run.stdout
            assert_reads_as(path, start_view())
            seen.add("refused")
        else:
            assert_reads_as(path, dict(start_view(), Alpha=b"x" * 100000,
                                       **{"Store/Inner": b"y" * 3000}))
            seen.add("written")
    assert seen == {"refused", "written"}
