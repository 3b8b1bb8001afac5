#!/usr/bin/python3
"""One timed run in a process of its own, for compare.py: prints the
seconds the work took (after the imports), the bytes it handled and how
far the resident size rose above what the process held before it began
(the peak, reset at the start, minus the size then, from /proc/self), in kB.

    measure.py xwd-pillow FILE         Image.open(FILE).load() through kuvet.xwd
    measure.py cfb-list-kuvet FILE     open and list every entry
    measure.py cfb-list-olefile FILE
    measure.py cfb-read-kuvet FILE     open, list and read every stream (1 MB pieces)
    measure.py cfb-big-kuvet FILE      read the largest stream (1 MB pieces), the document
                                       opened before the clock starts
    measure.py cfb-big-kuvet-two-threads FILE   the same on two threads at once
    measure.py cfb-read-olefile FILE   the same through olefile (it reads each stream whole)
"""
import sys
import time

PIECE = 1 << 20


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def xwd_pillow(path):
    from PIL import Image
    import kuvet.xwd  # noqa: F401  (registers the plugin)
    image = Image.open(path)
    image.load()
    return image.size[0] * image.size[1] * 3


def cfb_list_kuvet(path):
    import kuvet.cfb
    with kuvet.cfb.open(path) as doc:
        return len(doc.listdir(storages=True))


def cfb_list_olefile(path):
    import olefile
    ole = olefile.OleFileIO(path)
    count = len(ole.listdir(storages=True))
    ole.close()
    return count


def cfb_read_kuvet(path):
    import kuvet.cfb
    total = 0
    buffer = bytearray(PIECE)
    with kuvet.cfb.open(path) as doc:
        for name in doc.listdir():
            with doc.openstream(name, buffer_size=0) as stream:
                while True:
                    got = stream.readinto(buffer)
                    if not got:
                        break
                    total += got
    return total


def _read_big(doc, name, barrier, times):
    stream = doc.openstream(name, buffer_size=0)
    buffer = bytearray(PIECE)
    total = 0
    barrier.wait()
    start = time.perf_counter()
    while True:
        got = stream.readinto(buffer)
        if not got:
            times.append((start, time.perf_counter()))
            return total
        total += got


def _big_on_threads(path, count):
    """The largest stream read in 1 MB pieces on `count` threads at once,
    each with a document of its own, opened before the clock starts:
    (bytes, seconds from the first start to the last end)."""
    import threading
    import kuvet.cfb
    docs = [kuvet.cfb.open(path) for _ in range(count)]
    name = max(docs[0].listdir(), key=docs[0].get_size)
    barrier = threading.Barrier(count)
    totals, times = [], []
    threads = [threading.Thread(target=lambda d=d: totals.append(_read_big(d, name, barrier,
                                                                           times)))
               for d in docs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for d in docs:
        d.close()
    return sum(totals), max(end for _, end in times) - min(start for start, _ in times)


def cfb_big_kuvet(path):
    return _big_on_threads(path, 1)


def cfb_big_kuvet_two_threads(path):
    """About the time of one thread when the library's reads run outside the GIL."""
    return _big_on_threads(path, 2)


def cfb_read_olefile(path):
    import olefile
    total = 0
    ole = olefile.OleFileIO(path)
    for name in ole.listdir():
        total += len(ole.openstream(name).read())
    ole.close()
    return total


def main():
    mode, path = sys.argv[1], sys.argv[2]
    work = globals()[mode.replace("-", "_")]
    # The imports are made before the clock starts: they are not the work.
    import PIL.Image  # noqa: F401
    import olefile  # noqa: F401
    import kuvet._library
    kuvet._library.library()
    sys.setrecursionlimit(100000)
    try:  # start the peak again from here (Linux 4.0 on)
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    before = status_kb("VmRSS")
    start = time.perf_counter()
    handled = work(path)
    seconds = time.perf_counter() - start
    if isinstance(handled, tuple):  # the work timed the part that counts itself
        handled, seconds = handled
    print("%.6f %d %d" % (seconds, handled, status_kb("VmHWM") - before))


if __name__ == "__main__":
    main()
