#!/usr/bin/python3
"""Reads every stream of a compound document with olefile in 4 KiB reads and
prints the seconds it took (interpreter start and import excluded) and the
bytes read.  olefile walks the sibling tree recursively, so the recursion
limit is raised for the 1000-deep chains libgsf writes."""
import sys
import threading
import time

import olefile


def read_all(path, result):
    start = time.perf_counter()
    total = 0
    ole = olefile.OleFileIO(path)
    for entry in ole.listdir(streams=True, storages=False):
        stream = ole.openstream(entry)
        while True:
            piece = stream.read(4096)
            if not piece:
                break
            total += len(piece)
    ole.close()
    result.append((time.perf_counter() - start, total))


def main():
    sys.setrecursionlimit(1000000)
    threading.stack_size(512 * 1024 * 1024)
    result = []
    worker = threading.Thread(target=read_all, args=(sys.argv[1], result))
    worker.start()
    worker.join()
    if not result:
        sys.exit(1)
    print("%.6f %d" % result[0])


if __name__ == "__main__":
    main()
