#!/usr/bin/python3
"""Prints what olefile (python3-olefile) reads of a compound document, one
line per entry, sorted: its path (names joined by '/', as repr), type,
class id, state bits, creation and modification time, size and the SHA-256
of its bytes; the root first.  Two documents that hold the same entries
with the same names, class ids, state bits, times and bytes print the same.

    ole_dump.py FILE"""
import hashlib
import sys

import olefile


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    root = ole.root
    print('root', root.clsid, root.dwUserFlags, root.createTime, root.modifyTime)
    lines = []
    for path in ole.listdir(streams=True, storages=True):
        entry = ole.direntries[ole._find(path)]
        data = b''
        if entry.entry_type == olefile.STGTY_STREAM:
            data = ole.openstream(path).read()
        lines.append('%r %d %s %d %d %d %d %s' % (
            '/'.join(path), entry.entry_type, entry.clsid, entry.dwUserFlags, entry.createTime,
            entry.modifyTime, len(data), hashlib.sha256(data).hexdigest()[:16]))
    for line in sorted(lines):
        print(line)
    return 0


if __name__ == '__main__':
    sys.exit(main())
