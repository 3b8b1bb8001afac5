// The driver's side of its zopfli helper: one chunk compressed by a
// vordel-zopfli process started for it, from the folder vordel.flt was
// loaded from (never a search path).  Any failure of the helper (missing,
// killed, out of memory, a short or malformed answer) only means the
// caller keeps what zlib made; the driver's own memory running out fails
// the picture, as it does everywhere else.
#ifndef KUVET_DRIVER_ZOPFLI_CLIENT_H
#define KUVET_DRIVER_ZOPFLI_CLIENT_H

#include "driver/deflate_chunk.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace vordel {

// The process id of a helper while it runs, for another thread to kill:
// under the lock, so a kill never reaches a process id already reaped (and
// perhaps reused).  Once stopped, a helper started later is killed at once.
class RunningHelper {
  public:
    RunningHelper() = default;
    RunningHelper(const RunningHelper &) = delete;
    RunningHelper &operator=(const RunningHelper &) = delete;
    ~RunningHelper() { pthread_mutex_destroy(&lock_); }
    void set(pid_t pid);
    void stop(); // kills the helper running now, if any, and every later one

  private:
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pid_t pid_ = 0;
    bool stopped_ = false;
};

// The helper's path beside the loaded driver, or null when it cannot be
// told; made once per process.
const char *zopfliHelperPath();

// Asked every tenth of a second while the helper works, on the thread that
// waits for it: true ends the helper and the chunk.
struct HelperWatch {
    bool (*stop)(void *context);
    void *context;
};

// Compresses `in` after `dictionary` as deflateChunk does (ended with an
// empty stored block, or the stream's end when `last`) into `out`, with
// `iterations` of zopfli's, in parts of kZopfliPart bytes (zopfli's time
// on one part is what limits effort 9: a chunk of several parts spreads
// them over up to `threads` threads of its helper, as many as the cores
// that the process's other helpers leave free, at least one).  While the helper runs, `running`
// holds it. Interrupted: the helper was ended by a signal a user sends to stop (Ctrl-C reaches the
// helpers of a terminal's job with the host). Stopped: `watch` (may be null) asked to stop.
enum class ZopfliResult { Done, HelperFailed, NoMemory, Interrupted, Stopped };
inline constexpr size_t kZopfliPart = 256 * 1024;
ZopfliResult zopfliChunk(int iterations, const uint8_t *dictionary, size_t dictionarySize,
                         const uint8_t *in, size_t size, bool last, DeflateOutput &out,
                         RunningHelper &running, const HelperWatch *watch = nullptr,
                         int threads = 1);

} // namespace vordel

#endif
