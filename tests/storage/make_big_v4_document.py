#!/usr/bin/python3
"""Writes a version-4 compound document (4096-byte sectors) holding one
stream of SIZE bytes, as a sparse file: only the header, the directory, the
FAT and DIFAT sectors, and 16 marker bytes at the stream's start, middle and
end are written.

    make_big_v4_document.py FILE SIZE

The markers are bytes 0x10 + i (i = 0..15) at offset 0, 0x40 + i at SIZE // 2
and 0x70 + i at SIZE - 16.  The stream, named Big, holds sectors 0 .. N-1 in
order; the directory follows in sector N, then the FAT, then the DIFAT."""
import struct
import sys

SECTOR = 4096
PER_TABLE = SECTOR // 4
FREE, END, FATSECT, DIFSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC


def entry(name, kind, child, start, size):
    units = name.encode('utf-16-le')
    raw = units + b'\0' * (64 - len(units))
    return (raw + struct.pack('<HBBIII', len(units) + 2, kind, 1, FREE, FREE, child) +
            b'\0' * 36 + struct.pack('<IQ', start, size))


def main():
    path, size = sys.argv[1], int(sys.argv[2])
    n = (size + SECTOR - 1) // SECTOR
    dir_sector = n
    fat = difat = 0
    while True:  # the tables cover every sector, their own included
        needed_fat = (n + 1 + fat + difat + PER_TABLE - 1) // PER_TABLE
        needed_difat = max(0, (needed_fat - 109 + PER_TABLE - 2) // (PER_TABLE - 1))
        if (needed_fat, needed_difat) == (fat, difat):
            break
        fat, difat = needed_fat, needed_difat
    first_fat = n + 1
    first_difat = first_fat + fat
    with open(path, 'wb') as f:
        header = struct.pack('<8s16sHHHHH6sIIIIIIIII', bytes.fromhex('D0CF11E0A1B11AE1'),
                             b'\0' * 16, 0x3E, 4, 0xFFFE, 12, 6, b'\0' * 6, 1, fat, dir_sector,
                             0, 4096, END, 0, first_difat if difat else END, difat)
        listed = [first_fat + i for i in range(min(fat, 109))]
        header += struct.pack('<109I', *(listed + [FREE] * (109 - len(listed))))
        f.write(header + b'\0' * (SECTOR - len(header)))

        def at(sector, data):
            f.seek((sector + 1) * SECTOR)
            f.write(data)

        def marker(offset, base):
            f.seek(SECTOR + offset)
            f.write(bytes(base + i for i in range(16)))

        marker(0, 0x10)
        marker(size // 2, 0x40)
        marker(size - 16, 0x70)
        directory = entry('Root Entry', 5, 1, END, 0) + entry('Big', 2, FREE, 0, size)
        directory += (b'\0' * 64 + struct.pack('<HBBIII', 0, 0, 0, FREE, FREE, FREE) +
                      b'\0' * 52) * 30
        at(dir_sector, directory)
        # The FAT, a table sector at a time: the stream's chain, the
        # directory's end, the marks of the FAT and DIFAT sectors.
        for t in range(fat):
            values = []
            for s in range(t * PER_TABLE, (t + 1) * PER_TABLE):
                if s < n - 1:
                    values.append(s + 1)
                elif s == n - 1 or s == dir_sector:
                    values.append(END)
                elif first_fat <= s < first_difat:
                    values.append(FATSECT)
                elif first_difat <= s < first_difat + difat:
                    values.append(DIFSECT)
                else:
                    values.append(FREE)
            at(first_fat + t, struct.pack('<%dI' % PER_TABLE, *values))
        rest = [first_fat + i for i in range(109, fat)]
        for d in range(difat):
            part = rest[d * (PER_TABLE - 1):(d + 1) * (PER_TABLE - 1)]
            part += [FREE] * (PER_TABLE - 1 - len(part))
            following = first_difat + d + 1 if d + 1 < difat else END
            at(first_difat + d, struct.pack('<%dI' % PER_TABLE, *(part + [following])))


if __name__ == '__main__':
    main()
