#!/usr/bin/python3
"""Finds every entry of a compound document by a binary search of its
parent's sibling tree, in the published order of names: shorter names
first, then unit by unit the simple uppercase of each UTF-16 code unit.
Names that order calls the same (A and a) are told apart by their units.

    tree_order_check.py FILE...

Reads the file itself (header, FAT, directory chain; 512- or 4096-byte
sectors).  Prints "OK" and exits 0 when every entry is found from its
parent's child link, or prints each entry that is not and exits 1."""
import struct
import sys

FREE, END = 0xFFFFFFFF, 0xFFFFFFFE


def upper_unit(unit):
    # Simple uppercase of one unit: Python's mapping when it gives a single
    # character of the BMP, the unit itself otherwise (full mappings such as
    # U+00DF -> "SS" are not simple ones; surrogates stay as they are).
    if 0xD800 <= unit <= 0xDFFF:
        return unit
    u = chr(unit).upper()
    return ord(u) if len(u) == 1 and ord(u) <= 0xFFFF else unit


def key(units):
    return (len(units), [upper_unit(u) for u in units])


def entries_of(data):
    shift = struct.unpack_from('<H', data, 30)[0]
    size = 1 << shift
    fat_count, first_dir = struct.unpack_from('<II', data, 44)
    difat = list(struct.unpack_from('<109I', data, 76))[:fat_count]
    first_difat, difat_count = struct.unpack_from('<II', data, 68)
    s = first_difat
    for _ in range(difat_count):
        if s >= END:
            break
        words = struct.unpack_from('<%dI' % (size // 4), data, (s + 1) * size)
        difat += words[:-1]
        s = words[-1]
    difat = difat[:fat_count]
    fat = []
    for sector in difat:
        fat += struct.unpack_from('<%dI' % (size // 4), data, (sector + 1) * size)
    entries, s, seen = [], first_dir, set()
    while s < len(fat) and s not in seen:
        seen.add(s)
        base = (s + 1) * size
        for i in range(size // 128):
            raw = data[base + 128 * i: base + 128 * (i + 1)]
            length = struct.unpack_from('<H', raw, 64)[0]
            units = list(struct.unpack_from('<%dH' % max(length // 2 - 1, 0), raw, 0))
            kind = raw[66]
            left, right, child = struct.unpack_from('<III', raw, 68)
            entries.append((units, kind, left, right, child))
        s = fat[s]
    return entries


def check(path):
    with open(path, 'rb') as f:
        data = f.read()
    entries = entries_of(data)
    problems = []

    def members(start):
        out, stack, seen = [], [start], set()
        while stack:
            i = stack.pop()
            if i >= len(entries) or i in seen:
                continue
            seen.add(i)
            out.append(i)
            stack += [entries[i][2], entries[i][3]]
        return out

    def search(start, units):
        # A reader stops at the first entry of the same name by the rule;
        # names the rule calls the same (A, a) may lie on either side of
        # each other, so past such an entry both sides are searched.
        i, steps = start, 0
        while i < len(entries) and steps <= len(entries):
            here = entries[i][0]
            if here == units:
                return True
            if key(units) == key(here):
                return search(entries[i][2], units) or search(entries[i][3], units)
            i = entries[i][2] if key(units) < key(here) else entries[i][3]
            steps += 1
        return False

    storages = [0]
    done = set()
    while storages:
        storage = storages.pop()
        if storage in done:
            continue
        done.add(storage)
        start = entries[storage][4]
        for i in members(start):
            units, kind = entries[i][0], entries[i][1]
            if not search(start, units):
                name = ''.join(chr(u) for u in units)
                problems.append('%s: entry %d (%r) is not found by a binary search' %
                                (path, i, name))
            if kind == 1:
                storages.append(i)
    return problems


def main():
    problems = []
    for path in sys.argv[1:]:
        problems += check(path)
    for p in problems:
        print(p)
    if problems:
        return 1
    print('OK')
    return 0


if __name__ == '__main__':
    sys.exit(main())
