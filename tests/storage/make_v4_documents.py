#!/usr/bin/python3
"""Writes version-4 compound documents (4096-byte sectors) with libgsf, through
GObject introspection (gir1.2-gsf-1, python3-gi; run with /usr/bin/python3),
each beside the folder of files it holds:

    make_v4_documents.py OUTDIR     makes OUTDIR/SHAPE.cfb and OUTDIR/SHAPE/

Exits 77 when libgsf's introspection data is not installed."""
import os
import sys

try:
    import gi
    gi.require_version('Gsf', '1')
    from gi.repository import Gsf
except (ImportError, ValueError):
    sys.exit(77)


def pattern(size, seed):
    return bytes((i * 7 + seed * 13 + (i >> 8)) & 0xFF for i in range(size))


def shapes():
    yield 'Small', [('Data', pattern(100, 1))]
    yield 'Mini4095', [('Data', pattern(4095, 2))]
    yield 'Regular4096', [('Data', pattern(4096, 3))]
    yield 'Regular4097', [('Data', pattern(4097, 4))]
    yield 'Nested', [('top', pattern(100, 5)),
                     ('Level1', [('small', pattern(3000, 6)),
                                 ('Level2', [('Level3', [('deep', pattern(9000, 7))])]),
                                 ('empty', b'')]),
                     ('EmptyStorage', [])]
    # libgsf's version-4 writer makes files that no reader opens from about
    # 1 MB on (1,000,000 bytes in one stream already), so these stay below.
    yield 'ManyStreams', [('Items', [('i%04d' % i, pattern(i * 53 % 3000, i))
                                     for i in range(300)])]
    yield 'Large', [('Big', pattern(500000, 8)), ('s', pattern(300, 9))]


def write(path, tree):
    ole = Gsf.OutfileMSOle.new_full(Gsf.OutputStdio.new(path), 4096, 64)

    def add(parent, nodes):
        for name, value in nodes:
            child = parent.new_child(name, isinstance(value, list))
            if isinstance(value, list):
                add(child, value)
            elif value:
                child.write(value)
            child.close()
    add(ole, tree)
    ole.close()


def unfold(folder, tree):
    os.makedirs(folder, exist_ok=True)
    for name, value in tree:
        if isinstance(value, list):
            unfold(os.path.join(folder, name), value)
        else:
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(value)


def main():
    out = sys.argv[1]
    for name, tree in shapes():
        write(os.path.join(out, name + '.cfb'), tree)
        unfold(os.path.join(out, name), tree)
        print(name)


if __name__ == '__main__':
    main()
