// qelDecodePropertySet on sets built here byte by byte (every kind of value,
// the dictionary, the code page, the layouts Word and Excel write, damage),
// and kuvet cfb props compared with libgsf, olefile and msiinfo on the
// corpus (props_check.py).
#include "../cli/run_kuvet.h"
#include "corpus.h"

#include <kuvet/status.h>
#include <kuvet/storage.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kv::test::cfbCorpusDir;
using kv::test::CorpusFile;
using kv::test::loadCfbCorpus;

using Bytes = std::vector<uint8_t>;

// Appends the low byte first, so the sets come out little-endian on any host: 0xFFFE becomes FE
// FF.
void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes &b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}
// Counts from the start of b itself, so the result is aligned in the stream only if b is later
// placed at a multiple of 4. A size that is already a multiple, zero included, gets no bytes.
void pad(Bytes &b) {
    while (b.size() % 4 != 0)
        b.push_back(0);
}

const uint8_t kFmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                            0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};

// A stream of one section holding the given (id, typed value) pairs.
Bytes propertySet(const std::vector<std::pair<uint32_t, Bytes>> &properties) {
    Bytes section;
    put32(section, 0); // size, filled in below
    put32(section, static_cast<uint32_t>(properties.size()));
    // Offsets count from the start of the section: 8 bytes of size and count, then 8 for each (id,
    // offset) pair. With two properties the first value lies at 24. The values must come padded,
    // as typed() leaves them, or the later offsets stop being multiples of 4.
    uint32_t offset = 8 + 8 * static_cast<uint32_t>(properties.size());
    for (const auto &[id, value] : properties) {
        put32(section, id);
        put32(section, offset);
        offset += static_cast<uint32_t>(value.size());
    }
    // The values follow in the order of the pairs above, which is what makes the running offsets
    // true.
    for (const auto &p : properties)
        section.insert(section.end(), p.second.begin(), p.second.end());
    const auto size = static_cast<uint32_t>(section.size());
    // The size counts its own four bytes too. Copying the integer as it lies in memory relies on a
    // little-endian host, unlike put32.
    std::memcpy(section.data(), &size, 4);
    Bytes stream;
    put16(stream, 0xFFFE);
    put16(stream, 0);
    put32(stream, 0x00020006);
    stream.insert(stream.end(), 16, 0);
    put32(stream, 1);
    stream.insert(stream.end(), kFmtid, kFmtid + 16);
    // The section begins right after this field: 2 + 2 + 4 + 16 + 4 + 16 + 4 = 48. The damage
    // cases below address bytes by this layout, so a change to the header moves all their
    // positions.
    put32(stream, 48);
    stream.insert(stream.end(), section.begin(), section.end());
    return stream;
}

// The type takes two bytes and two zero bytes follow it, so the value starts four bytes in. The
// padding afterwards keeps the next property's offset a multiple of 4.
Bytes typed(uint16_t type, const Bytes &value) {
    Bytes b;
    put16(b, type);
    put16(b, 0);
    b.insert(b.end(), value.begin(), value.end());
    pad(b);
    return b;
}
Bytes i32(uint32_t v) {
    Bytes b;
    put32(b, v);
    return b;
}
Bytes lpstr(const std::string &s, bool padded = true) {
    Bytes b;
    // The length counts the terminating zero but not the padding: "one" gives 4, "Titolo" gives 7.
    put32(b, static_cast<uint32_t>(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    if (padded)
        pad(b);
    return b;
}

// A copy of one visit of the decoder's callback, kept so that a test can look at the whole
// sequence after the call has returned.
struct Seen {
    uint32_t id, type, index, count;
    int32_t kind;
    std::string value; // text, or the number printed
    std::string name;
};

// Collects one Seen for each visit and passes the decoder's own return value out through result.
// The tests expect that value to be the number of visits, or -1 for a damaged set. The lambda
// captures nothing, so that it converts to a plain function pointer; the vector reaches it through
// context.
std::vector<Seen> decode(const Bytes &set, int32_t *result) {
    std::vector<Seen> out;
    *result = qelDecodePropertySet(
        set.data(), static_cast<uint32_t>(set.size()),
        [](void *context, const QELPROPERTY *p) {
            // A property without a name comes with a null pointer, which std::string must not be
            // given, so it is kept as an empty name.
            Seen s{p->id, p->type, p->index, p->count, p->kind, "", p->name ? p->name : ""};
            switch (p->kind) {
            case QEL_PROP_TEXT:
            case QEL_PROP_NAME:
                // Text is taken by its length, so a zero byte inside it or left at its end would
                // show in the comparison.
                s.value.assign(p->text, p->textLength);
                break;
            case QEL_PROP_INT:
            case QEL_PROP_BOOL:
                s.value = std::to_string(p->integer);
                break;
            case QEL_PROP_UINT:
            case QEL_PROP_FILETIME:
                s.value = std::to_string(p->unsignedValue);
                break;
            case QEL_PROP_REAL:
                s.value = std::to_string(p->real);
                break;
            // Class ids, blobs, unknown types and empty values are kept as raw bytes; an empty
            // value gives an empty string.
            default:
                s.value.assign(reinterpret_cast<const char *>(p->bytes), p->byteLength);
            }
            static_cast<std::vector<Seen> *>(context)->push_back(s);
            // Zero lets the decoder go on to the next value.
            return int32_t{0};
        },
        &out);
    return out;
}

TEST(PropertySet, EveryKindOfValueIsDecoded) {
    Bytes ft;
    // The low half comes first, so the two words read together as 0x01C8F5A29A3B1C00.
    put32(ft, 0x9A3B1C00);
    put32(ft, 0x01C8F5A2);
    Bytes vecI2;
    put32(vecI2, 3);
    put16(vecI2, 1);
    put16(vecI2, 0xFFFF);
    put16(vecI2, 7);
    Bytes clsid(16);
    for (size_t i = 0; i < 16; ++i)
        clsid[i] = static_cast<uint8_t>(i);
    Bytes blob;
    put32(blob, 3);
    blob.insert(blob.end(), {'a', 'b', 'c'});
    Bytes wide;
    // The length counts UTF-16 units with the terminator: two letters and a zero make 3. The
    // explicit length given to u16string is what keeps that zero in the data.
    put32(wide, 3);
    for (char16_t c : std::u16string(u"Ωé\0", 3))
        put16(wide, static_cast<uint16_t>(c));
    Bytes r8(8);
    const double half = 0.5;
    std::memcpy(r8.data(), &half, 8);
    int32_t result = 0;
    const std::vector<Seen> seen =
        decode(propertySet({{1, typed(0x02, {0xE4, 0x04})},          // code page 1252
                            {2, typed(0x1E, lpstr("caf\xE9 \x80"))}, // Windows-1252 text
                            {3, typed(0x1F, wide)},
                            {4, typed(0x40, ft)},
                            {5, typed(0x0B, {0xFF, 0xFF})},
                            {6, typed(0x03, i32(0xFFFFFFFE))},
                            {7, typed(0x13, i32(0xFFFFFFFE))},
                            {8, typed(0x1002, vecI2)},
                            {9, typed(0x48, clsid)},
                            {10, typed(0x41, blob)},
                            {11, typed(0x05, r8)},
                            {12, typed(0x00, {})},
                            {13, typed(0x7777, {1, 2, 3, 4})}}),
               &result);
    // Thirteen properties give fifteen visits, because the vector of three is visited once for
    // each element. Stopping here keeps the loop below from indexing past a shorter result.
    ASSERT_EQ(result, 15);
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {QEL_PROP_INT, "1252"},
        {QEL_PROP_TEXT, "café €"},
        {QEL_PROP_TEXT, "Ωé"},
        {QEL_PROP_FILETIME, std::to_string(0x01C8F5A29A3B1C00ull)},
        {QEL_PROP_BOOL, "1"},
        {QEL_PROP_INT, "-2"},
        {QEL_PROP_UINT, "4294967294"},
        {QEL_PROP_INT, "1"},
        {QEL_PROP_INT, "-1"},
        {QEL_PROP_INT, "7"},
        {QEL_PROP_CLSID, std::string(clsid.begin(), clsid.end())},
        {QEL_PROP_BYTES, "abc"},
        {QEL_PROP_REAL, "0.500000"},
        {QEL_PROP_EMPTY, ""},
        {QEL_PROP_BYTES, std::string("\x01\x02\x03\x04", 4)},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].kind, expected[i].first) << i;
        EXPECT_EQ(seen[i].value, expected[i].second) << i;
    }
    // Properties 1 to 7 fill places 0 to 6 and the vector fills 7 to 9, so seen[8] is its second
    // element. Its type is still that of the whole vector, not of the element.
    EXPECT_EQ(seen[8].index, 1u);
    EXPECT_EQ(seen[8].count, 3u);
    EXPECT_EQ(seen[8].type, 0x1002u);
}

TEST(PropertySet, VectorsOfStringsAsWordWritesThemAndAsTheFormatPadsThem) {
    // Word and Excel write the strings of a vector one after the other;
    // writers that follow the format pad each to a word.  Both read.
    for (const bool padded : {false, true}) {
        // A vector of variants: the count, then each element with its own type word, two zero
        // bytes and value. Unpadded, "Titolo" takes 4 + 7 = 11 bytes, so the next element's type
        // starts at an odd offset; padded, it takes 12.
        Bytes variants;
        put32(variants, 2);
        put16(variants, 0x1E);
        put16(variants, 0);
        const Bytes title = lpstr("Titolo", padded);
        variants.insert(variants.end(), title.begin(), title.end());
        put16(variants, 0x03);
        put16(variants, 0);
        put32(variants, 1);
        Bytes names;
        put32(names, 2);
        for (const char *n : {"arts", "other"}) {
            const Bytes s = lpstr(n, padded);
            names.insert(names.end(), s.begin(), s.end());
        }
        int32_t result = 0;
        const std::vector<Seen> seen = decode(
            propertySet({{12, typed(0x100C, variants)}, {13, typed(0x101E, names)}}), &result);
        // Two elements from each of the two vectors.
        ASSERT_EQ(result, 4) << padded;
        EXPECT_EQ(seen[0].value, "Titolo");
        EXPECT_EQ(seen[1].value, "1");
        EXPECT_EQ(seen[2].value, "arts");
        EXPECT_EQ(seen[3].value, "other");
    }
}

TEST(PropertySet, TheDictionaryNamesPropertiesInTheSetsCodePage) {
    for (const bool utf16 : {false, true}) {
        // Property 0 has no type word in front, which is why it does not go through typed(): it
        // starts with the number of names, then gives an id, a length and the name for each.
        Bytes dictionary;
        put32(dictionary, 1);
        put32(dictionary, 2);
        const std::u16string name = u"Größe";
        // The length counts characters with the terminator, not bytes: it is 6 in both passes,
        // though the name takes 12 bytes in UTF-16 and 6 in Windows-1252.
        put32(dictionary, static_cast<uint32_t>(name.size() + 1));
        if (utf16) {
            for (char16_t c : name)
                put16(dictionary, static_cast<uint16_t>(c));
            put16(dictionary, 0);
            pad(dictionary);
        } else {
            // Each letter of this name has the same value in Windows-1252 as in Unicode, so
            // dropping the high byte encodes it.
            for (char16_t c : name)
                dictionary.push_back(static_cast<uint8_t>(c));
            dictionary.push_back(0);
        }
        pad(dictionary);
        Bytes text;
        if (utf16) {
            // Here the length counts bytes, unlike the one in the dictionary: one letter and its
            // terminator, two bytes each.
            put32(text, 4);
            put16(text, 'h');
            put16(text, 0);
        } else {
            text = lpstr("h");
        }
        int32_t result = 0;
        const std::vector<Seen> seen =
            decode(propertySet({{0, dictionary},
                                {1, typed(0x02, utf16 ? Bytes{0xB0, 0x04} : Bytes{0xE4, 0x04})},
                                {2, typed(0x1E, text)}}),
                   &result);
        ASSERT_EQ(result, 3) << utf16;
        EXPECT_EQ(seen[0].kind, QEL_PROP_NAME);
        // The dictionary stands before the code page in the set, so the decoder has to find
        // property 1 before it can turn the name into UTF-8.
        EXPECT_EQ(seen[0].value, "Größe");
        EXPECT_EQ(seen[2].name, "Größe") << "the dictionary's name of property 2";
        EXPECT_EQ(seen[2].value, "h");
    }
}

TEST(PropertySet, DamagedSetsEndWithAReason) {
    // The section starts at 48, its pairs at 56 and 64, and the values at 72 and 84; the whole set
    // is 92 bytes long.
    const Bytes good = propertySet({{2, typed(0x1E, lpstr("one"))}, {3, typed(0x03, i32(5))}});
    struct Case {
        const char *what;
        size_t at; // byte to change, or the length to cut to when value < 0
        int value;
        int32_t visitedBefore;
    } cases[] = {
        {"cut inside the header", 20, -1, 0},
        {"byte order mark", 0, 0x00, 0},
        {"three sections", 24, 3, 0},
        {"section past the end", 44, 0x7F, 0},
        {"property count too large", 52, 0xFF, 0},
        {"property offset outside", 68, 0xFF, 1},
        {"string longer than the section", 77, 0x10, 0},
    };
    // Each case damages a fresh copy in one place. Byte 68 is the second property's offset, 36,
    // which becomes 255 in a section of 44 bytes; the first property has been visited by then.
    // Byte 77 is the second byte of the string's length, so 4 becomes 0x1004 and nothing is
    // visited.
    for (const Case &c : cases) {
        Bytes bad = good;
        if (c.value < 0)
            bad.resize(c.at);
        else
            bad[c.at] = static_cast<uint8_t>(c.value);
        int32_t result = 0;
        const std::vector<Seen> seen = decode(bad, &result);
        EXPECT_EQ(result, -1) << c.what;
        EXPECT_EQ(static_cast<int32_t>(seen.size()), c.visitedBefore) << c.what;
        KUVETREASON reason{};
        GetLastReason(&reason);
        EXPECT_EQ(reason.nReason, KUVET_REASON_STORAGE_DAMAGED) << c.what;
        EXPECT_NE(std::string(reason.szText).find("property set"), std::string::npos) << c.what;
    }
    // A vector that claims more elements than bytes.
    Bytes huge;
    // The count is all there is: no element follows it, so the decoder must check it against the
    // bytes left.
    put32(huge, 0x7FFFFFFF);
    int32_t result = 0;
    decode(propertySet({{8, typed(0x1003, huge)}}), &result);
    EXPECT_EQ(result, -1);
}

TEST(PropertySet, CfbPropsAgreesWithLibgsfOlefileAndMsiinfo) {
    const std::string dir = cfbCorpusDir();
    if (dir.empty())
        GTEST_SKIP() << "the shared corpus (../shared/corpus/cfb) is absent";
    // The script gets the kuvet program first and then the corpus files whose v4Opens is set.
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     KUVET_SOURCE_DIR "/tests/storage/props_check.py",
                                     KUVET_BIN_DIR "/kuvet"};
    for (const CorpusFile &f : loadCfbCorpus())
        if (f.v4Opens)
            argv.push_back(f.file);
    const KuvetRun run = runProgram(argv);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The output must match exactly, so any further line fails the test even when the exit code is
    // 0.
    EXPECT_EQ(run.out, "OK\n") << run.err;
}

} // namespace
