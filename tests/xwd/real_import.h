// Imports run as a host runs them: libkuvet.so from the build loaded by
// path, with the real vordel.flt beside it, one setup block per process.
#ifndef KUVET_TESTS_XWD_REAL_IMPORT_H
#define KUVET_TESTS_XWD_REAL_IMPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

// Empty when the filter loaded, else why not.
std::string RealFilterError();

// ImportFile(0, format, out, in) with the extended formats on or off.
int32_t RealImport(const std::string &in, const std::string &format, const std::string &out,
                   bool extended);

// The same for bytes written to a work file; the driver's output as text.
int32_t RealImportBytes(const std::vector<uint8_t> &file, const std::string &format,
                        std::string *output, bool extended = false);

// The thread's reason after the last RealImport (GetLastReason): its code,
// errno and sentence.
struct RealReason {
    int32_t reason = 0;
    int32_t error = 0;
    std::string text;
};
RealReason RealLastReason();

// A work file path unique to this process.
std::string WorkPath(const std::string &name);

} // namespace kv::test

#endif
