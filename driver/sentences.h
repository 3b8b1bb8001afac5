// The driver's sentences for its failures, in one table.  A failed system
// call is told through C_GetSystemError as what the driver was doing to
// which file, to which the library adds the system's reason ("cannot write
// out.png: No space left on device"); a limit an encoder meets is told
// through C_GetErrorSentence in the encoder's own words (Encoder::refuse).
// The same failure is worded alike wherever it happens.
#ifndef KUVET_DRIVER_SENTENCES_H
#define KUVET_DRIVER_SENTENCES_H

#include <stdint.h>
#include <stdio.h>

namespace vordel {

// What the driver was doing when a system call failed.
enum class Doing : uint8_t {
    kOpen,            // an existing device or FIFO named as the output
    kCreate,          // the output, or the temporary file that replaces it
    kWrite,           // the output's bytes, or the driver's temporary file
    kReplace,         // the rename of the finished temporary file onto the target
    kRead,            // back from the driver's temporary file
    kMake,            // the driver's temporary file
    kNoMemoryToWrite, // the output's buffer could not be had
};

inline const char *doingText(Doing doing) {
    static const char *const kDoing[] = {"cannot open",       "cannot create", "cannot write",
                                         "cannot replace",    "cannot read",   "cannot make",
                                         "no memory to write"};
    return kDoing[static_cast<uint8_t>(doing)];
}

// The sentence of a failure on the output, named by its label (the path or
// "fd:N" the host gave), into what[size].
inline void outputFailure(char *what, size_t size, Doing doing, const char *label) {
    snprintf(what, size, "%.40s %s", doingText(doing), label);
}

// The sentence of a failure on the driver's own temporary file in `folder`
// (TMPDIR, named so the user knows which setting to change).
inline void temporaryFailure(char *what, size_t size, Doing doing, const char *folder) {
    snprintf(what, size, "%s a temporary file in %.4000s (TMPDIR)", doingText(doing), folder);
}

// The driver's sentence, as its exports hand it to the library: always
// terminated when size > 0.
inline void copySentence(char *text, int32_t size, const char *sentence) {
    if (text != nullptr && size > 0)
        snprintf(text, size_t(size), "%s", sentence);
}

} // namespace vordel

#endif
