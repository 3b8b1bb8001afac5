// qelDecodePropertySet: the property-set format of "\005SummaryInformation"
// and its kin.  A stream header (byte order mark, version, system id,
// class id, section count), then per section a format id and an offset;
// a section is its size, a property count, (identifier, offset) pairs and
// the typed values they point at, offsets counting from the section's
// start.  Property 1 names the code page of the section's 8-bit strings,
// property 0 is a dictionary of names for the other identifiers.
//
// Every offset, size and count comes from the file and is checked against
// the bytes there before it is used.
#include "port/last_reason.h"
#include "storage/code_page.h"
#include "storage/reasons.h"
#include "storage/records.h"
#include "storage/utf8.h"

#include <kuvet/storage.h>

#include <cstdlib>
#include <cstring>

namespace kv::storage {

namespace {

constexpr uint32_t kStreamHeaderSize = 28;
constexpr uint32_t kSectionEntrySize = 20; // format id and offset
constexpr uint32_t kMaxSections = 2;
constexpr uint32_t kDictionaryId = 0;
constexpr uint32_t kCodePageId = 1;
constexpr uint32_t kTypeArray = 0x2000;

enum : uint16_t {
    kVtEmpty = 0x00,
    kVtNull = 0x01,
    kVtI2 = 0x02,
    kVtI4 = 0x03,
    kVtR4 = 0x04,
    kVtR8 = 0x05,
    kVtCy = 0x06,
    kVtDate = 0x07,
    kVtBstr = 0x08,
    kVtError = 0x0A,
    kVtBool = 0x0B,
    kVtVariant = 0x0C,
    kVtDecimal = 0x0E,
    kVtI1 = 0x10,
    kVtUi1 = 0x11,
    kVtUi2 = 0x12,
    kVtUi4 = 0x13,
    kVtI8 = 0x14,
    kVtUi8 = 0x15,
    kVtInt = 0x16,
    kVtUint = 0x17,
    kVtLpstr = 0x1E,
    kVtLpwstr = 0x1F,
    kVtFiletime = 0x40,
    kVtBlob = 0x41,
    kVtStream = 0x42,
    kVtStorage = 0x43,
    kVtStreamedObject = 0x44,
    kVtStoredObject = 0x45,
    kVtBlobObject = 0x46,
    kVtCf = 0x47,
    kVtClsid = 0x48,
};

uint64_t le64(const uint8_t *p) {
    return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
}

size_t padded(size_t n) {
    return (n + 3) & ~size_t{3};
}

struct Name {
    uint32_t id;
    char *text; // UTF-8, NUL-terminated
};

// A section's bytes and what its properties 0 and 1 say.
struct Section {
    uint32_t index;
    const uint8_t *fmtid;
    const uint8_t *bytes;
    size_t size;
    uint32_t codePage = kCodePageWindowsLatin1;
    Name *names = nullptr;
    size_t nameCount = 0;

    const char *nameOf(uint32_t id) const {
        for (size_t i = 0; i < nameCount; ++i)
            if (names[i].id == id)
                return names[i].text;
        return nullptr;
    }
    ~Section() {
        for (size_t i = 0; i < nameCount; ++i)
            std::free(names[i].text);
        std::free(names);
    }
};

// A decoded value, and the buffer its text lives in.
struct Value {
    QELPROPERTY p{};
    char *text = nullptr;
    ~Value() { std::free(text); }
};

class Decoder {
  public:
    Decoder(QELPROPERTYPROC visit, void *context) : visit_(visit), context_(context) {}
    int32_t visited = 0;
    bool stopped = false;

    bool damaged(const Section &s, const char *what, size_t at) {
        return failBecause(StorageReason::kPropertySetSection, s.index, what, at);
    }

    // Decodes one section; false when it is damaged (reason set).
    bool section(Section &s) {
        if (s.size < 8)
            return damaged(s, "shorter than its own header", 0);
        const uint32_t count = le32(s.bytes + 4);
        if (count > (s.size - 8) / 8)
            return damaged(s, "more properties than the section can hold", 4);
        if (!readCodePage(s, count) || !readDictionary(s, count))
            return false;
        for (uint32_t i = 0; i < count && !stopped; ++i) {
            const uint32_t id = le32(s.bytes + 8 + 8 * i);
            const uint32_t offset = le32(s.bytes + 12 + 8 * i);
            if (id == kDictionaryId) {
                visitNames(s);
                continue;
            }
            if (offset > s.size || s.size - offset < 4)
                return damaged(s, "a property's offset lies outside the section", 12 + 8 * i);
            if (!property(s, id, offset))
                return false;
        }
        return true;
    }

  private:
    QELPROPERTYPROC visit_;
    void *context_;

    bool deliver(Value &v) {
        ++visited;
        if (visit_ != nullptr && visit_(context_, &v.p) != 0)
            stopped = true;
        return true;
    }

    // Where property id's value starts, or 0 when the section lacks it.
    static size_t find(const Section &s, uint32_t count, uint32_t id) {
        for (uint32_t i = 0; i < count; ++i)
            if (le32(s.bytes + 8 + 8 * i) == id) {
                const uint32_t offset = le32(s.bytes + 12 + 8 * i);
                return offset <= s.size && s.size - offset >= 8 ? offset : 0;
            }
        return 0;
    }

    bool readCodePage(Section &s, uint32_t count) {
        const size_t at = find(s, count, kCodePageId);
        if (at != 0 && le16(s.bytes + at) == kVtI2)
            s.codePage = le16(s.bytes + at + 4); // stored signed: 65001 reads as -535
        return true;
    }

    // A text of the section (8-bit in its code page, or UTF-16 when that is
    // 1200) as UTF-8 in a new buffer; null when it cannot be converted.
    static char *convert(const Section &s, const uint8_t *p, size_t bytes, bool utf16,
                         size_t *length) {
        char *out = static_cast<char *>(std::malloc(bytes * 4 + 1));
        if (out == nullptr)
            return nullptr;
        bool ok = true;
        if (utf16) {
            size_t units = bytes / 2;
            uint16_t *u = static_cast<uint16_t *>(std::malloc(units * 2 + 2));
            ok = u != nullptr;
            if (ok) {
                for (size_t i = 0; i < units; ++i)
                    u[i] = le16(p + 2 * i);
                while (units > 0 && u[units - 1] == 0)
                    --units; // the terminator, and padding some writers count
                for (size_t i = 0; i < units; ++i)
                    if (u[i] == 0)
                        units = i; // a text ends at its first NUL
                *length = utf16ToUtf8(u, units, out, bytes * 4);
            }
            std::free(u);
        } else {
            size_t n = 0;
            while (n < bytes && p[n] != 0)
                ++n;
            ok = codePageToUtf8(s.codePage, p, n, out, length);
        }
        if (!ok) {
            std::free(out);
            return nullptr;
        }
        out[*length] = '\0';
        return out;
    }

    bool readDictionary(Section &s, uint32_t count) {
        const size_t at = find(s, count, kDictionaryId);
        if (at == 0)
            return true;
        const uint32_t entries = le32(s.bytes + at);
        if (entries > (s.size - at - 4) / 8)
            return damaged(s, "the dictionary holds more names than fit", at);
        s.names = static_cast<Name *>(std::calloc(entries + 1, sizeof(Name)));
        if (s.names == nullptr) {
            noteNoMemory((entries + 1) * sizeof(Name));
            return false;
        }
        const bool utf16 = s.codePage == kCodePageUtf16;
        size_t p = at + 4;
        for (uint32_t i = 0; i < entries; ++i) {
            if (p > s.size || s.size - p < 8)
                return damaged(s, "the dictionary ends inside an entry", p);
            const uint32_t id = le32(s.bytes + p);
            const uint32_t length = le32(s.bytes + p + 4);
            const size_t bytes = utf16 ? size_t{length} * 2 : length;
            p += 8;
            if (bytes > s.size - p)
                return damaged(s, "a dictionary name runs past the section", p - 4);
            size_t n = 0;
            char *text = convert(s, s.bytes + p, bytes, utf16, &n);
            if (text == nullptr)
                text = static_cast<char *>(std::calloc(1, 1)); // a name not in a known code page
            if (text == nullptr)
                return false;
            s.names[s.nameCount++] = Name{id, text};
            p += utf16 ? padded(bytes) : bytes;
        }
        return true;
    }

    void visitNames(const Section &s) {
        for (size_t i = 0; i < s.nameCount && !stopped; ++i) {
            Value v;
            start(v, s, kDictionaryId, 0, 0);
            v.p.kind = QEL_PROP_NAME;
            v.p.unsignedValue = s.names[i].id;
            v.p.text = s.names[i].text;
            v.p.textLength = static_cast<uint32_t>(std::strlen(s.names[i].text));
            deliver(v);
        }
    }

    static void start(Value &v, const Section &s, uint32_t id, uint32_t type, uint32_t count) {
        v.p.section = s.index;
        std::memcpy(v.p.fmtid, s.fmtid, 16);
        v.p.id = id;
        v.p.name = s.nameOf(id);
        v.p.type = type;
        v.p.elementType = type & 0x0FFF;
        v.p.count = count;
        v.p.codePage = s.codePage;
    }

    bool property(const Section &s, uint32_t id, size_t at) {
        const uint16_t type = le16(s.bytes + at);
        const uint8_t *end = s.bytes + s.size;
        const uint8_t *p = s.bytes + at + 4;
        if ((type & QEL_VT_VECTOR) == 0 && (type & kTypeArray) == 0) {
            Value v;
            start(v, s, id, type, 1);
            size_t used = 0;
            if (!scalar(s, v, type, p, end, false, &used))
                return damaged(s, "a value runs past the section", at);
            return deliver(v);
        }
        if ((type & kTypeArray) != 0 || (type & 0x0FFF) <= kVtNull) {
            Value v; // arrays are not decoded: their bytes, to the section's end
            start(v, s, id, type, 1);
            v.p.kind = QEL_PROP_BYTES;
            v.p.bytes = p;
            v.p.byteLength = static_cast<uint32_t>(end - p);
            return deliver(v);
        }
        if (end - p < 4)
            return damaged(s, "a vector's length runs past the section", at);
        const uint32_t count = le32(p);
        p += 4;
        if (count > static_cast<size_t>(end - p))
            return damaged(s, "a vector holds more elements than fit", at);
        const uint16_t element = type & 0x0FFF;
        for (uint32_t i = 0; i < count && !stopped; ++i) {
            Value v;
            start(v, s, id, type, count);
            v.p.index = i;
            uint16_t own = element;
            if (element == kVtVariant) {
                if (end - p < 4)
                    return damaged(s, "a vector's element runs past the section", at);
                own = le16(p);
                v.p.elementType = own;
                p += 4;
            }
            size_t used = 0;
            // Elements of 1 and 2 bytes are packed, all others take whole words.
            // An element of no value (VT_EMPTY in a vector of variants) takes
            // only its type; one of a type not decoded here has no known size.
            if (!scalar(s, v, own, p, end, element != kVtVariant, &used) ||
                (used == 0 && (element != kVtVariant || v.p.kind != QEL_PROP_EMPTY)))
                return damaged(s, "a vector's element cannot be read", at);
            p += isString(own)           ? stringPadding(p, end, used)
                 : element == kVtVariant ? padded(used)
                                         : used;
            if (p > end)
                return damaged(s, "a vector runs past the section", at);
            deliver(v);
        }
        return true;
    }

    static bool isString(uint16_t type) {
        return type == kVtLpstr || type == kVtBstr || type == kVtLpwstr ||
               (type >= kVtStream && type <= kVtStoredObject);
    }

    // The bytes a string element of a vector takes.  The format pads each
    // to a word, but Word and Excel write them one after the other: the
    // padding is skipped only when it is there, as zero bytes (the next
    // element's first byte, a length's or a type's low byte, is not zero
    // in what they write).
    static size_t stringPadding(const uint8_t *p, const uint8_t *end, size_t used) {
        const size_t pad = padded(used) - used;
        if (static_cast<size_t>(end - p) < used + pad)
            return used;
        for (size_t i = 0; i < pad; ++i)
            if (p[used + i] != 0)
                return used;
        return used + pad;
    }

    // A counted string (VT_LPSTR, VT_BSTR, indirect names): its size in
    // bytes, then the bytes; *used counts no padding.
    bool counted(const Section &s, Value &v, const uint8_t *p, const uint8_t *end, size_t *used) {
        if (end - p < 4)
            return false;
        const uint32_t bytes = le32(p);
        if (bytes > static_cast<size_t>(end - p - 4))
            return false;
        *used = 4 + size_t{bytes};
        return text(s, v, p + 4, bytes, s.codePage == kCodePageUtf16);
    }

    bool text(const Section &s, Value &v, const uint8_t *p, size_t bytes, bool utf16) {
        size_t length = 0;
        v.text = convert(s, p, bytes, utf16, &length);
        if (v.text == nullptr) { // a code page not known here: the bytes
            v.p.kind = QEL_PROP_BYTES;
            v.p.bytes = p;
            size_t n = 0;
            while (n < bytes && p[n] != 0)
                ++n;
            v.p.byteLength = static_cast<uint32_t>(n);
            return true;
        }
        v.p.kind = QEL_PROP_TEXT;
        v.p.text = v.text;
        v.p.textLength = static_cast<uint32_t>(length);
        return true;
    }

    // One value of type at p; *used is the bytes it takes (before padding
    // to a word, for the 1- and 2-byte types when packed).
    bool scalar(const Section &s, Value &v, uint16_t type, const uint8_t *p, const uint8_t *end,
                bool packed, size_t *used) {
        const size_t room = static_cast<size_t>(end - p);
        auto fixed = [&](size_t n) {
            *used = packed ? n : padded(n);
            return room >= n;
        };
        switch (type) {
        case kVtEmpty:
        case kVtNull:
            v.p.kind = QEL_PROP_EMPTY;
            *used = 0;
            return true;
        case kVtI1:
            v.p.kind = QEL_PROP_INT;
            return fixed(1) && (v.p.integer = static_cast<int8_t>(p[0]), true);
        case kVtUi1:
            v.p.kind = QEL_PROP_UINT;
            return fixed(1) && (v.p.unsignedValue = p[0], true);
        case kVtI2:
            v.p.kind = QEL_PROP_INT;
            return fixed(2) && (v.p.integer = static_cast<int16_t>(le16(p)), true);
        case kVtUi2:
            v.p.kind = QEL_PROP_UINT;
            return fixed(2) && (v.p.unsignedValue = le16(p), true);
        case kVtBool:
            v.p.kind = QEL_PROP_BOOL;
            return fixed(2) && (v.p.integer = le16(p) != 0 ? 1 : 0, true);
        case kVtI4:
        case kVtInt:
            v.p.kind = QEL_PROP_INT;
            return fixed(4) && (v.p.integer = static_cast<int32_t>(le32(p)), true);
        case kVtUi4:
        case kVtUint:
        case kVtError:
            v.p.kind = QEL_PROP_UINT;
            return fixed(4) && (v.p.unsignedValue = le32(p), true);
        case kVtR4: {
            v.p.kind = QEL_PROP_REAL;
            if (!fixed(4))
                return false;
            const uint32_t bits = le32(p);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            v.p.real = f;
            return true;
        }
        case kVtR8:
        case kVtDate: {
            v.p.kind = QEL_PROP_REAL;
            if (!fixed(8))
                return false;
            const uint64_t bits = le64(p);
            std::memcpy(&v.p.real, &bits, sizeof v.p.real);
            return true;
        }
        case kVtCy:
            v.p.kind = QEL_PROP_REAL;
            return fixed(8) &&
                   (v.p.real = static_cast<double>(static_cast<int64_t>(le64(p))) / 10000.0, true);
        case kVtI8:
            v.p.kind = QEL_PROP_INT;
            return fixed(8) && (v.p.integer = static_cast<int64_t>(le64(p)), true);
        case kVtUi8:
            v.p.kind = QEL_PROP_UINT;
            return fixed(8) && (v.p.unsignedValue = le64(p), true);
        case kVtFiletime:
            v.p.kind = QEL_PROP_FILETIME;
            return fixed(8) && (v.p.unsignedValue = le64(p), true);
        case kVtClsid:
            v.p.kind = QEL_PROP_CLSID;
            v.p.bytes = p;
            v.p.byteLength = 16;
            return fixed(16);
        case kVtDecimal:
            v.p.kind = QEL_PROP_BYTES;
            v.p.bytes = p;
            v.p.byteLength = 16;
            return fixed(16);
        case kVtLpstr:
        case kVtBstr:
        case kVtStream:
        case kVtStorage:
        case kVtStreamedObject:
        case kVtStoredObject:
            return counted(s, v, p, end, used);
        case kVtLpwstr: {
            if (room < 4)
                return false;
            const uint32_t chars = le32(p);
            if (chars > (room - 4) / 2)
                return false;
            *used = 4 + size_t{chars} * 2;
            return text(s, v, p + 4, size_t{chars} * 2, true);
        }
        case kVtBlob:
        case kVtBlobObject:
        case kVtCf: {
            if (room < 4)
                return false;
            const uint32_t bytes = le32(p);
            if (bytes > room - 4)
                return false;
            v.p.kind = QEL_PROP_BYTES;
            v.p.bytes = p + 4;
            v.p.byteLength = bytes;
            *used = padded(4 + size_t{bytes});
            return true;
        }
        default: // a type this does not decode: what remains of the section
            v.p.kind = QEL_PROP_BYTES;
            v.p.bytes = p;
            v.p.byteLength = static_cast<uint32_t>(room);
            *used = 0; // in a vector its size is unknown, which ends the vector
            return true;
        }
    }
};

} // namespace

} // namespace kv::storage

extern "C" int32_t qelDecodePropertySet(const void *data, uint32_t length, QELPROPERTYPROC visit,
                                        void *context) {
    using namespace kv::storage;
    kv::ReasonScope scope;
    const auto *bytes = static_cast<const uint8_t *>(data);
    auto refuse = [](const char *what) {
        failBecause(StorageReason::kPropertySet, what);
        return int32_t{-1};
    };
    if (bytes == nullptr || length < kStreamHeaderSize)
        return refuse("shorter than its 28-byte header");
    if (le16(bytes) != kByteOrderMark)
        return refuse("the byte order mark is not 0xFFFE");
    const uint32_t sections = le32(bytes + 24);
    if (sections == 0 || sections > kMaxSections ||
        length - kStreamHeaderSize < sections * kSectionEntrySize)
        return refuse("the number of sections cannot be right");
    Decoder decoder(visit, context);
    for (uint32_t i = 0; i < sections && !decoder.stopped; ++i) {
        const uint8_t *entry = bytes + kStreamHeaderSize + i * kSectionEntrySize;
        const uint32_t offset = le32(entry + 16);
        if (offset > length - 8) {
            failBecause(StorageReason::kPropertySetSectionStart, i, offset, length);
            return -1;
        }
        Section s;
        s.index = i;
        s.fmtid = entry;
        s.bytes = bytes + offset;
        // A section may say it is larger than what the stream holds after
        // it: what is there is read, and values past the end are damage.
        const uint32_t size = le32(s.bytes);
        s.size = size < length - offset ? size : length - offset;
        if (!decoder.section(s))
            return -1;
    }
    return scope.status(decoder.visited);
}
