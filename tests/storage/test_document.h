// Builds small compound documents in memory for tests, with full control
// over where every sector goes, so a test can then damage exactly one link.
#ifndef KUVET_TESTS_STORAGE_TEST_DOCUMENT_H
#define KUVET_TESTS_STORAGE_TEST_DOCUMENT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kv::test {

inline void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

inline uint32_t get32be(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
           uint32_t{b[at + 3]};
}

// Bytes that differ at every position, so data read from a wrong place shows.
inline std::vector<uint8_t> patternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 8) * 17) & 0xFF);
    return out;
}

class TestDocument {
  public:
    static constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatMark = 0xFFFFFFFD;
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    struct Entry {
        std::string name;
        uint8_t type;
        uint32_t start = kEnd;
        uint32_t size = 0;
        uint32_t left = kNone, right = kNone, child = kNone;
        uint16_t nameLength = 0; // 0: (chars + 1) * 2
    };

    TestDocument() { entries_.push_back(Entry{"Root Entry", 5}); }

    // Appends data as regular sectors chained in the order given by order
    // (indexes into the data's sectors; default: in order). Returns the start.
    uint32_t addRegular(const std::vector<uint8_t> &data, std::vector<size_t> order = {}) {
        const size_t n = (data.size() + 511) / 512;
        fillInOrder(&order, n);
        // The k-th 512-byte piece of the data goes to sector base + order[k].
        const uint32_t base = static_cast<uint32_t>(sectors_.size());
        sectors_.resize(base + n, std::vector<uint8_t>(512, 0));
        fat_.resize(base + n, kFree);
        for (size_t k = 0; k < n; ++k) {
            const uint32_t at = base + static_cast<uint32_t>(order[k]);
            std::memcpy(sectors_[at].data(), data.data() + k * 512,
                        std::min<size_t>(512, data.size() - k * 512));
            fat_[at] = k + 1 < n ? base + static_cast<uint32_t>(order[k + 1]) : kEnd;
        }
        return n == 0 ? kEnd : base + static_cast<uint32_t>(order[0]);
    }

    // Appends data to the mini stream as mini sectors chained in the order
    // given (indexes into its mini sectors). Returns the first mini sector.
    uint32_t addMini(const std::vector<uint8_t> &data, std::vector<size_t> order = {}) {
        const size_t n = (data.size() + 63) / 64;
        fillInOrder(&order, n);
        const uint32_t base = static_cast<uint32_t>(miniFat_.size());
        mini_.resize((base + n) * 64, 0);
        miniFat_.resize(base + n, kFree);
        for (size_t k = 0; k < n; ++k) {
            const size_t len = std::min<size_t>(64, data.size() - k * 64);
            std::memcpy(mini_.data() + (base + order[k]) * 64, data.data() + k * 64, len);
            miniFat_[base + order[k]] =
                k + 1 < n ? base + static_cast<uint32_t>(order[k + 1]) : kEnd;
        }
        return n == 0 ? kEnd : base + static_cast<uint32_t>(order[0]);
    }

    uint32_t addEntry(Entry e) {
        entries_.push_back(e);
        return static_cast<uint32_t>(entries_.size() - 1);
    }
    Entry &entry(uint32_t i) { return entries_[i]; }

    // Adds a stream entry of that size whose data starts where start says (a
    // chain built by hand, or none at all) and returns it.
    uint32_t addStreamAt(const std::string &name, uint32_t size, uint32_t start) {
        Entry e{name, 2};
        e.size = size;
        e.start = start;
        return addEntry(e);
    }

    // Adds a stream (small or regular by its size) and returns its entry.
    uint32_t addStream(const std::string &name, const std::vector<uint8_t> &data) {
        return addStreamAt(name, static_cast<uint32_t>(data.size()),
                           data.empty()         ? kEnd
                           : data.size() < 4096 ? addMini(data)
                                                : addRegular(data));
    }

    // Hangs children under parent as one chain of right siblings.
    void hang(uint32_t parent, const std::vector<uint32_t> &children) {
        if (children.empty())
            return;
        entries_[parent].child = children[0];
        for (size_t i = 0; i + 1 < children.size(); ++i)
            entries_[children[i]].right = children[i + 1];
    }

    // Lays out mini stream, directory, MiniFAT and FAT after the data
    // sectors and returns the whole file.
    std::vector<uint8_t> build() {
        std::vector<std::vector<uint8_t>> sectors = sectors_;
        std::vector<uint32_t> fat = fat_;
        auto append = [&](const std::vector<uint8_t> &bytes) {
            const uint32_t first = static_cast<uint32_t>(sectors.size());
            const size_t n = std::max<size_t>(1, (bytes.size() + 511) / 512);
            for (size_t i = 0; i < n; ++i) {
                std::vector<uint8_t> s(512, 0);
                if (i * 512 < bytes.size())
                    std::memcpy(s.data(), bytes.data() + i * 512,
                                std::min<size_t>(512, bytes.size() - i * 512));
                sectors.push_back(s);
                fat.push_back(i + 1 < n ? first + static_cast<uint32_t>(i) + 1 : kEnd);
            }
            return first;
        };
        Entry &root = entries_[0];
        root.size = static_cast<uint32_t>(mini_.size());
        root.start = mini_.empty() ? kEnd : append(mini_);
        std::vector<uint8_t> dir((entries_.size() + 3) / 4 * 512, 0);
        for (size_t i = 0; i < entries_.size(); ++i)
            encodeEntry(entries_[i], dir, i * 128);
        for (size_t i = entries_.size(); i % 4 != 0; ++i) { // free slots in the published form
            put32(dir, i * 128 + 68, kNone);
            put32(dir, i * 128 + 72, kNone);
            put32(dir, i * 128 + 76, kNone);
        }
        dirStart = append(dir);
        miniFatStart = kEnd;
        miniFatCount = 0;
        if (!miniFat_.empty()) {
            std::vector<uint8_t> mf((miniFat_.size() + 127) / 128 * 512, 0xFF);
            for (size_t i = 0; i < miniFat_.size(); ++i)
                put32(mf, i * 4, miniFat_[i]);
            miniFatCount = static_cast<uint32_t>(mf.size() / 512);
            miniFatStart = append(mf);
        }
        uint32_t fatCount = 1;
        while ((sectors.size() + fatCount) > fatCount * 128)
            ++fatCount;
        fatSectors.clear();
        for (uint32_t i = 0; i < fatCount; ++i) {
            fatSectors.push_back(static_cast<uint32_t>(sectors.size()));
            sectors.push_back(std::vector<uint8_t>(512, 0));
            fat.push_back(kFatMark);
        }
        fat.resize(fatCount * 128, kFree);
        for (uint32_t i = 0; i < fatCount; ++i)
            for (uint32_t j = 0; j < 128; ++j)
                putRaw32(sectors[fatSectors[i]], j * 4, fat[i * 128 + j]);

        std::vector<uint8_t> out(512 + sectors.size() * 512, 0);
        const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::memcpy(out.data(), sig, 8);
        put16(out, 24, 0x3E);
        put16(out, 26, 3);
        put16(out, 28, 0xFFFE);
        put16(out, 30, 9);
        put16(out, 32, 6);
        put32(out, 44, fatCount);
        put32(out, 48, dirStart);
        put32(out, 56, 4096);
        put32(out, 60, miniFatStart);
        put32(out, 64, miniFatCount);
        put32(out, 68, kEnd);
        put32(out, 72, 0);
        for (uint32_t i = 0; i < 109; ++i)
            put32(out, 76 + i * 4, i < fatCount ? fatSectors[i] : kFree);
        for (size_t i = 0; i < sectors.size(); ++i)
            std::memcpy(out.data() + 512 + i * 512, sectors[i].data(), 512);
        return out;
    }

    // Where build() put things.
    uint32_t dirStart = kEnd, miniFatStart = kEnd, miniFatCount = 0;
    std::vector<uint32_t> fatSectors;

    // Rewrites FAT entry sector of a built file.
    void setFat(std::vector<uint8_t> &file, uint32_t sector, uint32_t value) const {
        put32(file, 512 + fatSectors[sector / 128] * 512 + (sector % 128) * 4, value);
    }
    // Rewrites MiniFAT entry m of a built file (MiniFAT sectors are contiguous).
    void setMiniFat(std::vector<uint8_t> &file, uint32_t m, uint32_t value) const {
        put32(file, 512 + (miniFatStart + m / 128) * 512 + (m % 128) * 4, value);
    }
    // Offset of directory entry i in a built file (directory sectors are contiguous).
    size_t entryOffset(uint32_t i) const { return 512 + (dirStart + i / 4) * 512 + (i % 4) * 128; }

  private:
    // An order left empty is the pieces in order.
    static void fillInOrder(std::vector<size_t> *order, size_t n) {
        if (order->empty())
            for (size_t i = 0; i < n; ++i)
                order->push_back(i);
    }

    static void putRaw32(std::vector<uint8_t> &b, size_t at, uint32_t v) { put32(b, at, v); }

    static void encodeEntry(const Entry &e, std::vector<uint8_t> &dir, size_t at) {
        for (size_t i = 0; i < e.name.size() && i < 32; ++i)
            dir[at + 2 * i] = static_cast<uint8_t>(e.name[i]);
        put16(dir, at + 64,
              e.nameLength != 0 ? e.nameLength : static_cast<uint16_t>((e.name.size() + 1) * 2));
        dir[at + 66] = e.type;
        dir[at + 67] = 1;
        put32(dir, at + 68, e.left);
        put32(dir, at + 72, e.right);
        put32(dir, at + 76, e.child);
        put32(dir, at + 116, e.start);
        put32(dir, at + 120, e.size);
    }

    std::vector<std::vector<uint8_t>> sectors_;
    std::vector<uint32_t> fat_;
    std::vector<uint8_t> mini_;
    std::vector<uint32_t> miniFat_;
    std::vector<Entry> entries_;
};

} // namespace kv::test

#endif
