#!/usr/bin/python3
"""Checks a compound document against the folder it was written from, with an
independent reader: every folder must be a storage, every file a stream with
exactly the file's bytes, and nothing else may be listed.

    peer_check.py olefile FILE DIR    (python3-olefile; run with /usr/bin/python3)
    peer_check.py gsf FILE DIR        (libgsf-bin: `gsf list` and `gsf cat`)
    peer_check.py 7zip FILE DIR       (7zip: `7zz l` and `7zz x`)
    peer_check.py libolecf FILE DIR   (libolecf-utils: `olecfinfo` and `olecfexport`)

Prints "OK" and exits 0, or prints what differs and exits 1.  Any warning of
the reader (olefile at its strictest defect level, anything gsf prints on
standard error, any warning or error 7-Zip reports, anything libolecf's tools
print on standard error) counts as a difference."""
import os
import re
import subprocess
import sys
import tempfile


def expected_tree(root):
    streams, storages = {}, set()
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        prefix = '' if rel == '.' else rel.replace(os.sep, '/') + '/'
        for d in dirs:
            storages.add(prefix + d)
        for f in files:
            with open(os.path.join(folder, f), 'rb') as fh:
                streams[prefix + f] = fh.read()
    return streams, storages


def check_olefile(path, streams, storages):
    import olefile
    problems = []
    # DEFECT_POTENTIAL: whatever olefile finds odd raises, down to what it
    # would only log.
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_POTENTIAL)
    for _, message in getattr(ole, 'parsing_issues', []):
        problems.append('olefile parsing issue: %s' % message)
    seen_streams, seen_storages = set(), set()
    for entry in ole.listdir(streams=True, storages=True):
        name = '/'.join(entry)
        kind = ole.get_type(entry)
        if kind == olefile.STGTY_STORAGE:
            seen_storages.add(name)
        elif kind == olefile.STGTY_STREAM:
            seen_streams.add(name)
            data = ole.openstream(entry).read()
            if name not in streams:
                continue
            if ole.get_size(entry) != len(streams[name]):
                problems.append('%s: size %d, expected %d' %
                                (name, ole.get_size(entry), len(streams[name])))
            if data != streams[name]:
                problems.append('%s: %d bytes read differ from the %d expected' %
                                (name, len(data), len(streams[name])))
        else:
            problems.append('%s: object type %d' % (name, kind))
    problems += compare_sets('stream', seen_streams, set(streams))
    problems += compare_sets('storage', seen_storages, storages)
    ole.close()
    return problems


def run(args):
    p = subprocess.run(args, capture_output=True)
    return p.returncode, p.stdout, p.stderr


def check_gsf(path, streams, storages):
    problems = []
    rc, out, err = run(['gsf', 'list', path])
    if rc != 0 or err:
        return ['gsf list: exit %d: %s' % (rc, err.decode('utf8', 'replace').strip()[:300])]
    seen_streams, seen_storages = {}, set()
    for line in out.decode('utf8', 'surrogateescape').splitlines()[1:]:
        m = re.match(r'^([fd])\s+(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)?\s+(\d+) (.*)$', line)
        if not m:
            problems.append('gsf list: unexpected line %r' % line)
            continue
        kind, size, name = m.group(1), int(m.group(2)), m.group(3)
        if name == '*root*':
            continue
        # gsf shows a storage without children as an empty file
        if kind == 'd' or (name in storages and size == 0):
            seen_storages.add(name)
        else:
            seen_streams[name] = size
    problems += compare_sets('stream', set(seen_streams), set(streams))
    problems += compare_sets('storage', seen_storages, storages)
    for name, size in sorted(seen_streams.items()):
        if name not in streams:
            continue
        if size != len(streams[name]):
            problems.append('%s: gsf size %d, expected %d' % (name, size, len(streams[name])))
        rc, data, err = run(['gsf', 'cat', path, name])
        if rc != 0 or err:
            problems.append('gsf cat %s: exit %d: %s' %
                            (name, rc, err.decode('utf8', 'replace').strip()[:300]))
        elif data != streams[name]:
            problems.append('%s: gsf cat gives %d bytes that differ from the %d expected' %
                            (name, len(data), len(streams[name])))
    return problems


def quoted(err):
    return err.decode('utf8', 'replace').strip()[-300:]


def sevenzip_listing(out):
    """The items of `7zz l -slt`: name -> size (None for a storage)."""
    items = {}
    text = out.decode('utf8', 'surrogateescape')
    body = text.split('\n----------\n', 1)
    if len(body) != 2:
        return None
    for block in body[1].split('\n\n'):
        fields = dict(line.split(' = ', 1) for line in block.splitlines() if ' = ' in line)
        if 'Path' not in fields:
            continue
        size = fields.get('Size', '')
        items[fields['Path']] = int(size) if size else None
    return items


def check_7zip(path, streams, storages):
    rc, out, err = run(['7zz', 'l', '-slt', path])
    if rc != 0 or err or re.search(rb'(?i)warning|error', out):
        return ['7zz l: exit %d: %s' % (rc, quoted(err + out))]
    items = sevenzip_listing(out)
    if items is None:
        return ['7zz l: no listing']
    problems = compare_sets('stream', {n for n, s in items.items() if s is not None}, set(streams))
    problems += compare_sets('storage', {n for n, s in items.items() if s is None}, storages)
    for name, size in sorted(items.items()):
        if size is not None and name in streams and size != len(streams[name]):
            problems.append('%s: 7zz size %d, expected %d' % (name, size, len(streams[name])))
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run(['7zz', 'x', '-y', '-o' + folder, path])
        if rc != 0 or err or re.search(rb'(?i)warning|error', out):
            return problems + ['7zz x: exit %d: %s' % (rc, quoted(err + out))]
        got_streams, got_storages = expected_tree(folder)
        problems += compare_sets('extracted file', set(got_streams), set(streams))
        problems += compare_sets('extracted folder', got_storages, storages)
        for name, data in sorted(got_streams.items()):
            if name in streams and data != streams[name]:
                problems.append('%s: 7zz x gives %d bytes that differ from the %d expected' %
                                (name, len(data), len(streams[name])))
    return problems


def olecfinfo_items(out):
    """The items `olecfinfo` lists below the root: path -> size.  Each level
    is indented two spaces more than its parent."""
    lines = out.decode('utf8', 'surrogateescape').splitlines()
    if 'No storage and stream items' in lines:
        return {}
    if 'Storage and stream items:' not in lines:
        return None
    items, stack = {}, []
    for line in lines[lines.index('Storage and stream items:') + 2:]:
        m = re.match(r'^( *)(.*) \((\d+) bytes\)$', line)
        if not m:
            break
        depth = len(m.group(1)) // 2
        del stack[depth - 1:]
        stack.append(m.group(2))
        items['/'.join(stack)] = int(m.group(3))
    return items


def check_libolecf(path, streams, storages):
    rc, out, err = run(['olecfinfo', path])
    if rc != 0 or err:
        return ['olecfinfo: exit %d: %s' % (rc, quoted(err))]
    items = olecfinfo_items(out)
    if items is None:
        return ['olecfinfo: no listing']
    problems = compare_sets('item', set(items), set(streams) | storages)
    for name, size in sorted(items.items()):
        if name in streams and size != len(streams[name]):
            problems.append('%s: olecfinfo size %d, expected %d' % (name, size, len(streams[name])))
    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, 'out')
        rc, out, err = run(['olecfexport', '-t', target, path])
        if rc != 0 or err:
            return problems + ['olecfexport: exit %d: %s' % (rc, quoted(err))]
        # Every item is a folder of its own; a stream's bytes are its
        # StreamData.bin.
        exported = os.path.join(target + '.export')
        for name, data in sorted(streams.items()):
            where = os.path.join(exported, *name.split('/'), 'StreamData.bin')
            if not os.path.exists(where):
                problems.append('%s: olecfexport wrote no data' % name)
                continue
            with open(where, 'rb') as fh:
                got = fh.read()
            if got != data:
                problems.append('%s: olecfexport gives %d bytes that differ from the %d expected' %
                                (name, len(got), len(data)))
    return problems


CHECKS = {'olefile': check_olefile, 'gsf': check_gsf, '7zip': check_7zip,
          'libolecf': check_libolecf}


def compare_sets(what, seen, expected):
    problems = ['%s %s listed but not expected' % (what, n) for n in sorted(seen - expected)]
    problems += ['%s %s expected but not listed' % (what, n) for n in sorted(expected - seen)]
    return problems


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CHECKS:
        print(__doc__)
        return 2
    streams, storages = expected_tree(sys.argv[3])
    check = CHECKS[sys.argv[1]]
    try:
        problems = check(sys.argv[2], streams, storages)
    except Exception as e:  # the reader refused the file
        problems = ['%s refused the file: %s: %s' % (sys.argv[1], type(e).__name__, e)]
    for p in problems[:40]:
        print(p)
    if not problems:
        print('OK')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
