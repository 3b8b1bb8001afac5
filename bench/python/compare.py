#!/usr/bin/python3
"""The Python package beside its peers, interleaved rounds, medians:

- XWD: PIL.Image.open(x).load() through kuvet.xwd on a 4000x3000
  TrueColor dump (32 bits a pixel, as xwd -root writes one), beside
  ImageMagick's convert-im6.q16 x.xwd ppm:/dev/null;
- compound documents: a 308 MB document of one 200 MB stream and 7,000
  small ones (made with kuvet cfb pack), listed, and every stream read, by
  kuvet.cfb and by olefile.

Usage: compare.py BUILD_DIR WORK_DIR [ROUNDS]   (run.sh passes them)."""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
IMAGEMAGICK = "convert-im6.q16"


def make_xwd(work):
    """A 4000x3000 TrueColor dump of ImageMagick's plasma (fixed seed)."""
    path = os.path.join(work, "true4000x3000.xwd")
    if os.path.exists(path):
        return path
    ppm = os.path.join(work, "plasma.ppm")
    subprocess.run([IMAGEMAGICK, "-seed", "1", "-size", "4000x3000", "plasma:fractal",
                    "-depth", "8", ppm], check=True)
    with open(ppm, "rb") as f:
        data = f.read()
    rgb = data[-4000 * 3000 * 3:]
    import struct
    name = b"plasma\0"
    words = [100 + len(name), 7, 2, 24, 4000, 3000, 0, 1, 32, 1, 32, 32, 16000, 4, 0xFF0000,
             0xFF00, 0xFF, 8, 0, 0, 4000, 3000, 0, 0, 0]
    pixels = bytearray(4000 * 3000 * 4)
    for c in range(3):  # MSBFirst: pad, red, green, blue
        pixels[c + 1::4] = rgb[c::3]
    with open(path, "wb") as f:
        f.write(struct.pack(">25I", *words) + name + pixels)
    os.unlink(ppm)
    return path


def make_document(build, work):
    """308 MB: one 200 MB stream and 7,000 streams of 15,400 bytes in one storage."""
    path = os.path.join(work, "doc308.cfb")
    if os.path.exists(path):
        return path
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "Items"), exist_ok=True)
    with open(os.path.join(tree, "Big"), "wb") as f:
        for _ in range(200):
            f.write(os.urandom(1 << 20))
    for i in range(7000):
        with open(os.path.join(tree, "Items", "i%04d" % i), "wb") as f:
            f.write(os.urandom(15400))
    subprocess.run([os.path.join(build, "bin", "kuvet"), "cfb", "pack", tree, path], check=True)
    subprocess.run(["rm", "-rf", tree], check=True)
    return path


def timed(command, env):
    """(wall seconds, max RSS kB) of one process."""
    start = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: %s" % " ".join(command))
    return wall, usage.ru_maxrss, out.decode()


def main():
    if sys.argv[1] == "--make-inputs":
        make_xwd(sys.argv[3])
        make_document(sys.argv[2], sys.argv[3])
        return
    build, work = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "lib", "python3", "dist-packages"))
    # The inputs are made by a process of their own: a child's peak RSS
    # counts what its parent held when it forked.
    subprocess.run([PYTHON, os.path.abspath(__file__), "--make-inputs", build, work], check=True)
    xwd = make_xwd(work)
    doc = make_document(build, work)
    measure = [PYTHON, os.path.join(HERE, "measure.py")]
    runs = {
        "xwd kuvet.xwd": measure + ["xwd-pillow", xwd],
        "xwd ImageMagick": [IMAGEMAGICK, xwd, "ppm:/dev/null"],
        "list kuvet.cfb": measure + ["cfb-list-kuvet", doc],
        "list olefile": measure + ["cfb-list-olefile", doc],
        "read kuvet.cfb": measure + ["cfb-read-kuvet", doc],
        "read olefile": measure + ["cfb-read-olefile", doc],
        "big kuvet.cfb": measure + ["cfb-big-kuvet", doc],
        "big kuvet.cfb x2": measure + ["cfb-big-kuvet-two-threads", doc],
    }
    results = {name: [] for name in runs}
    for _ in range(rounds):  # interleaved: each round runs every command once
        for name, command in runs.items():
            wall, rss, out = timed(command, env)
            fields = out.split()
            inner = float(fields[0]) if fields else wall
            growth = int(fields[2]) if len(fields) > 2 else rss
            results[name].append((wall, inner, rss, growth))

    def median(name, i):
        return statistics.median(r[i] for r in results[name])

    print("load average %.1f, %d rounds, medians; work = seconds after the imports "
          "(the whole process for ImageMagick); growth = peak RSS rise during the work"
          % (os.getloadavg()[0], rounds))
    print("%-18s %9s %9s %9s %10s" % ("run", "process s", "work s", "max RSS MB", "growth MB"))
    for name in runs:
        print("%-18s %9.3f %9.3f %9.1f %10.1f" % (name, median(name, 0), median(name, 1),
                                                  median(name, 2) / 1024, median(name, 3) / 1024))
    picture_mb = 4000 * 3000 * 4 / 2**20
    print()
    print("XWD: kuvet.xwd work %.3f s (whole process %.3f s) vs ImageMagick %.3f s: %s" % (
        median("xwd kuvet.xwd", 1), median("xwd kuvet.xwd", 0), median("xwd ImageMagick", 0),
        "met" if median("xwd kuvet.xwd", 0) <= median("xwd ImageMagick", 0) else "NOT met"))
    print("XWD memory: growth %.1f MB for a picture Pillow holds in %.1f MB (4 bytes a pixel)"
          % (median("xwd kuvet.xwd", 3) / 1024, picture_mb))
    for what in ("list", "read"):
        ours, theirs = median("%s kuvet.cfb" % what, 1), median("%s olefile" % what, 1)
        print("cfb %s: kuvet.cfb %.4f s, olefile %.4f s: %.1fx faster (target 10x: %s); "
              "growth %.1f MB vs %.1f MB" % (
                  what, ours, theirs, theirs / ours, "met" if theirs >= 10 * ours else "NOT met",
                  median("%s kuvet.cfb" % what, 3) / 1024, median("%s olefile" % what, 3) / 1024))
    print("cfb: the 200 MB stream read on two threads at once, a document each: %.4f s for "
          "twice the work of one thread's %.4f s (%.2fx the time: the reads run outside the GIL)"
          % (median("big kuvet.cfb x2", 1), median("big kuvet.cfb", 1),
             median("big kuvet.cfb x2", 1) / median("big kuvet.cfb", 1)))


if __name__ == "__main__":
    main()
