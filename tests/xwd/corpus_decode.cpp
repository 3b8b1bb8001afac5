// A corpus file decoded end to end, as a host does it: libkuvet.so loaded
// by path, ImportFile with the real vordel.flt writing a PPM, the PPM read
// back.  A refusal or failure carries the library's reason.
#include "xwd/corpus_decode.h"

#include "xwd/real_import.h"

#include <cstdio>
#include <string>

namespace kv::test {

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
    if (result.status != 0) // the library's own sentence (GetLastReason)
        result.message = RealLastReason().text;
    std::remove(out.c_str());
    return result;
}

} // namespace kv::test
