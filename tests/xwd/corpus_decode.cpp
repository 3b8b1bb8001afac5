// A corpus file decoded end to end, as a host does it: libkuvet.so loaded
// by path, ImportFile with the real vordel.flt writing a PPM, the PPM read
// back.  A refusal also names the header's fault.
#include "xwd/corpus_decode.h"

#include "filter/header.h"
#include "xwd/real_import.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kv::test {

namespace {

uint32_t Be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::string HeaderFault(const std::string &path, bool extended) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (bytes.size() < sizeof(xwd::XWDHEADER))
        return "shorter than a header";
    uint32_t words[25];
    for (int i = 0; i < 25; ++i)
        words[i] = Be32(bytes.data() + 4 * i);
    xwd::XWDHEADER header;
    std::memcpy(&header, words, sizeof header);
    return xwd::HeaderFaultText(xwd::ValidateHeader(header, extended));
}

} // namespace

DecodeResult DecodeCorpusFile(const std::string &path, bool extended) {
    DecodeResult result;
    if (!RealFilterError().empty()) {
        result.status = -1000;
        result.message = "cannot load " KUVET_LIB_DIR "/libkuvet.so: " + RealFilterError();
        return result;
    }
    const std::string out = WorkPath("corpus.ppm");
    result.status = RealImport(path, "ppm", out, extended);
    if (result.status == 0 && !ReadPpm(out, &result.image))
        result.message = "the driver wrote no readable PPM";
    if (result.status == -24)
        result.message = HeaderFault(path, extended);
    std::remove(out.c_str());
    return result;
}

} // namespace kv::test
