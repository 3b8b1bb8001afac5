// kuvet cfb props [--json] FILE: the property sets of a compound document
// ("\005SummaryInformation" and "\005DocumentSummaryInformation" at its
// root), decoded by the library's qelDecodePropertySet.
#include "cli/cfb.h"
#include "cli/cfb_manifest.h"
#include "cli/cfb_props_names.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/filetime.h"
#include "cli/json.h"
#include "cli/messages.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace kv::cli {

namespace {

// Output follows this order. A name has to match a child's name in full, control character
// included; the octal escape ends after its three digits, so the letter behind it is not drawn
// into it.
const char *const kPropertyStreams[] = {"\005SummaryInformation", "\005DocumentSummaryInformation"};

// One property: its values (several for a vector) as JSON and as text.
struct Property {
    uint32_t id = 0;
    std::string name; // the dictionary's or the well-known one
    uint32_t type = 0;
    bool vector = false;
    // Kept in step: addValue appends one string to both lists for each value, so the same index
    // means the same value in either form.
    std::vector<std::string> json, text;
};

struct Section {
    std::string fmtid;
    uint32_t codePage = 0;
    // Pairs in the order the decoder delivers them, neither sorted nor merged by id.
    std::vector<std::pair<uint32_t, std::string>> dictionary;
    std::vector<Property> properties;
};

std::string hex(const uint8_t *bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// A FILETIME as a UTC time, for values that are dates (from 1632 on; the
// format uses the type for durations too, such as the total editing time).
std::string utc(uint64_t filetime) {
    // The limit is 10^16 ticks of 100 ns, about 31.7 years after 1601. An editing time of one
    // hour, 36,000,000,000 ticks, falls below it and gives the empty string, which addValue takes
    // as "no date".
    return filetime < 10000000000000000ull ? "" : filetimeUtc(filetime);
}

// Appends one value to p, already rendered for both outputs; the json string must be a complete
// JSON value, because joined and printJsonSections paste it in unchanged.
void addValue(Property &p, const QELPROPERTY &v) {
    char number[64];
    switch (v.kind) {
    case QEL_PROP_EMPTY:
        p.json.push_back("null");
        p.text.push_back("(empty)");
        break;
    case QEL_PROP_INT:
    case QEL_PROP_BOOL:
        // Booleans arrive in the same field as signed integers, and any nonzero value counts as
        // true, so -1 prints as true and not as a number.
        if (v.kind == QEL_PROP_BOOL) {
            p.json.push_back(v.integer ? "true" : "false");
            p.text.push_back(v.integer ? "true" : "false");
            break;
        }
        std::snprintf(number, sizeof number, "%" PRId64, v.integer);
        p.json.push_back(number);
        p.text.push_back(number);
        break;
    case QEL_PROP_UINT:
        std::snprintf(number, sizeof number, "%" PRIu64, v.unsignedValue);
        p.json.push_back(number);
        p.text.push_back(number);
        break;
    case QEL_PROP_REAL:
        std::snprintf(number, sizeof number, "%.17g", v.real);
        p.json.push_back(number);
        p.text.push_back(number);
        break;
    case QEL_PROP_FILETIME: {
        // JSON keeps the raw tick count even beside a date, so a duration still carries its value:
        // one hour becomes {"filetime": 36000000000}. Text output shows the date when there is one
        // and the count otherwise.
        std::snprintf(number, sizeof number, "%" PRIu64, v.unsignedValue);
        const std::string when = utc(v.unsignedValue);
        p.json.push_back(when.empty() ? std::string("{\"filetime\": ") + number + "}"
                                      : std::string("{\"filetime\": ") + number + ", \"utc\": \"" +
                                            when + "\"}");
        p.text.push_back(when.empty() ? number : when);
        break;
    }
    case QEL_PROP_TEXT: {
        // Built from pointer and length, so a NUL inside the value does not cut it short. The text
        // form is JSON-escaped too, which keeps a value with line breaks on its property's single
        // line.
        const std::string text(v.text, v.textLength);
        p.json.push_back(jsonString(text));
        p.text.push_back(jsonString(text));
        break;
    }
    case QEL_PROP_CLSID:
        p.json.push_back("\"" + clsidText(v.bytes) + "\"");
        p.text.push_back(clsidText(v.bytes));
        break;
    // Kinds without a case above are shown as their raw bytes in hex. QEL_PROP_NAME does not get
    // here, since collect files it in the dictionary first.
    default: {
        const std::string bytes = hex(v.bytes, v.byteLength);
        p.json.push_back("{\"bytes\": \"" + bytes + "\"}");
        p.text.push_back("bytes " + bytes);
        break;
    }
    }
}

// The context handed through decodePropertySet to collect; outOfMemory carries a failed allocation
// back across the library, where an exception may not pass.
struct Decoded {
    std::vector<Section> sections;
    bool outOfMemory = false;
};

// Callback for decodePropertySet: sorts each delivered item into its section as a dictionary name,
// a new property or a further value of the current one. After a failed allocation it returns 1,
// and runCfbProps throws std::bad_alloc once the library has returned.
int32_t collect(void *context, const QELPROPERTY *v) {
    auto *d = static_cast<Decoded *>(context);
    try { // nothing may unwind through the library
        // Sections come into being with their first item: with one section held, an item of
        // section 1 grows the list to two, and back() is then that item's own section.
        if (d->sections.size() <= v->section) {
            d->sections.resize(v->section + 1);
            d->sections.back().fmtid = clsidText(v->fmtid);
        }
        Section &s = d->sections[v->section];
        s.codePage = v->codePage;
        if (v->kind == QEL_PROP_NAME) {
            s.dictionary.emplace_back(static_cast<uint32_t>(v->unsignedValue),
                                      std::string(v->text, v->textLength));
            return 0;
        }
        // Index 0 opens a property and higher indexes add to the last one opened. The values of a
        // vector must therefore arrive together, starting at 0; back() below relies on a property
        // being there.
        if (v->index == 0) {
            Property p;
            p.id = v->id;
            // A name delivered with the property goes before the well-known one. With neither, the
            // name stays empty, printed as null in JSON and as "#" and the id in text.
            p.name = v->name != nullptr ? v->name : wellKnownProperty(v->fmtid, v->id);
            p.type = v->type;
            p.vector = (v->type & QEL_VT_VECTOR) != 0;
            s.properties.push_back(std::move(p));
        }
        addValue(s.properties.back(), *v);
    } catch (const std::bad_alloc &) {
        d->outOfMemory = true;
        return 1;
    }
    return 0;
}

// The vector flag, not the number of values, decides on brackets: a vector of one gives [5], one
// without values gives [], and a scalar without a value gives null.
std::string joined(const std::vector<std::string> &values, bool vector) {
    if (!vector)
        return values.empty() ? "null" : values[0];
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + values[i];
    return out + "]";
}

void printJsonSections(const std::vector<Section> &sections) {
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section &s = sections[i];
        std::printf("%s\n    {\"fmtid\": \"%s\", \"codePage\": %u", i ? "," : "", s.fmtid.c_str(),
                    s.codePage);
        // The dictionary key is left out when there are no names, while "properties" is always
        // written, if need be as an empty array. Ids are quoted because JSON object keys must be
        // strings.
        if (!s.dictionary.empty()) {
            std::printf(", \"dictionary\": {");
            for (size_t j = 0; j < s.dictionary.size(); ++j)
                std::printf("%s\"%u\": %s", j ? ", " : "", s.dictionary[j].first,
                            jsonString(s.dictionary[j].second).c_str());
            std::printf("}");
        }
        std::printf(", \"properties\": [");
        for (size_t j = 0; j < s.properties.size(); ++j) {
            const Property &p = s.properties[j];
            std::printf("%s\n      {\"id\": %u, \"name\": %s, \"type\": \"%s\", \"value\": %s}",
                        j ? "," : "", p.id, p.name.empty() ? "null" : jsonString(p.name).c_str(),
                        typeName(p.type).c_str(), joined(p.json, p.vector).c_str());
        }
        std::printf("]}");
    }
}

// Expects the stream name already escaped by jsonString, as it begins with a control character.
// Without sections nothing is printed, not even the name.
void printTextSections(const std::string &stream, const std::vector<Section> &sections) {
    for (const Section &s : sections) {
        std::printf("%s  section %s  code page %u\n", stream.c_str(), s.fmtid.c_str(), s.codePage);
        for (const auto &[id, name] : s.dictionary)
            std::printf("  dictionary %u = %s\n", id, jsonString(name).c_str());
        for (const Property &p : s.properties) {
            // Formatted, not "#" + text, which GCC 12's -Wrestrict misreads.
            char number[16];
            // "#" with the ten digits of the largest id, 4294967295, and the NUL takes twelve
            // bytes, so the buffer holds every id.
            std::snprintf(number, sizeof number, "#%u", static_cast<unsigned>(p.id));
            const std::string label = p.name.empty() ? std::string(number) : p.name;
            std::printf("  %-22s %-22s %s\n", label.c_str(), typeName(p.type).c_str(),
                        joined(p.text, p.vector).c_str());
        }
    }
}

// The bytes of a stream directly inside the root, or false when there is
// no such stream; *damage is set when it could not be read whole.
bool readStream(const CfbDocument &doc, const char *name, std::vector<uint8_t> *bytes,
                std::string *damage) {
    // The type is compared as well as the name, so a storage of the same name is passed over; the
    // first undamaged match is taken.
    const CfbApi &api = doc.api();
    uint32_t entry = 0;
    bool found = false;
    for (const CfbChild &c : doc.children(doc.root()))
        if (!c.damaged && c.type == QEL_STGTY_STREAM && c.name == name) {
            entry = c.entry;
            found = true;
            break;
        }
    if (!found)
        return false;
    forgetMemoryFailure();
    const uintptr_t stream = api.openEntry(doc.root(), entry, QEL_STGTY_STREAM);
    if (stream == 0) {
        throwIfMemoryFailed();
        *damage = "cannot be opened";
        // True although nothing was read: the stream exists, so the caller must report it as
        // damaged and not skip it as absent.
        return true;
    }
    uint8_t piece[1 << 16];
    for (int32_t got; (got = api.read(stream, piece, sizeof piece)) > 0;)
        bytes->insert(bytes->end(), piece, piece + got);
    api.closeStream(stream);
    return true;
}

} // namespace

// Handles the streams one by one; a damaged set is reported and clears ok, yet the next stream is
// still tried.
int runCfbProps(int argc, char **argv) {
    Arguments args;
    if (!splitArguments(argc, argv, {"--json"}, "cfb props", args))
        return kExitUsage;
    if (args.operands.size() != 1)
        return usageError("cfb props takes one FILE", "cfb props");
    const bool json = args.has("--json");
    const std::string &file = args.operands[0];
    const std::unique_ptr<CfbDocument> doc = openCfbDocument(file);
    if (!doc)
        return kExitFailed;
    const CfbApi &api = doc->api();
    bool ok = true;
    // Cleared only after a stream was printed, so no stray comma appears when the first stream is
    // absent and the second present.
    bool first = true;
    if (json)
        std::printf("{\"file\": %s, \"streams\": [", jsonString(file).c_str());
    // An absent stream is no error: it leaves ok alone, and a document with neither gives an empty
    // "streams" array.
    for (const char *name : kPropertyStreams) {
        std::vector<uint8_t> bytes;
        std::string damage;
        if (!readStream(*doc, name, &bytes, &damage))
            continue;
        Decoded decoded;
        std::string reason;
        forgetMemoryFailure();
        const int32_t result =
            damage.empty()
                ? api.decodePropertySet(bytes.data(), static_cast<uint32_t>(bytes.size()), collect,
                                        &decoded)
                : -1;
        // Tested before the result, so that a decode stopped by collect for want of memory is not
        // reported as a damaged property set.
        if (decoded.outOfMemory)
            throw std::bad_alloc();
        if (result < 0) {
            throwIfMemoryFailed();
            reason = damage.empty() ? lastReason(*api.filter).text : damage;
            printError(file + ": the property set " + jsonString(name) + " is damaged: " + reason);
            ok = false;
        }
        if (json) {
            std::printf("%s\n  {\"stream\": %s, \"sections\": [", first ? "" : ",",
                        jsonString(name).c_str());
            // Sections collected before a decoding error are still printed; the "error" key after
            // them tells the reader that the list may be incomplete.
            printJsonSections(decoded.sections);
            std::printf("]%s}",
                        reason.empty() ? "" : (", \"error\": " + jsonString(reason)).c_str());
        } else {
            printTextSections(jsonString(name), decoded.sections);
        }
        first = false;
    }
    if (json)
        std::printf("%s]}\n", first ? "" : "\n");
    return finishCfbOutput(ok);
}

} // namespace kv::cli
