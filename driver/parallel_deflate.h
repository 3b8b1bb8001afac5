// A zlib stream compressed in parallel the way pigz does it: the stream is cut into chunks of a
// fixed size, each compressed on its own with the 32 KB before it as a preset dictionary and ended
// with a sync flush (the last with the stream's end), and the pieces follow one another in order
// behind one zlib header, with the Adler-32 of the whole combined from the chunks'.  Where the cuts
// fall depends on the data only, so the bytes are the same for any number of threads.
//
// The threads are the compressor's own and block every signal (signals
// belong to the host's threads).  A thread that cannot be started, or that
// cannot get its compressor's memory, leaves its work to the others and in
// the end to the calling thread: fewer threads, the same bytes.
#ifndef KUVET_DRIVER_PARALLEL_DEFLATE_H
#define KUVET_DRIVER_PARALLEL_DEFLATE_H

#include "driver/deflate_chunk.h"
#include "driver/host_poll.h"
#include "driver/output_policy.h"
#include "driver/zopfli_client.h"

#include <atomic>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

namespace vordel {

// Where the stream goes, piece by piece in order: the zlib header, then each
// chunk's deflate data, the last one followed by the Adler-32 trailer (a
// container frames them as it needs: PNG as IDAT chunks).  False when the
// output failed.
class DeflateSink {
  public:
    virtual bool piece(const uint8_t *data, size_t size, const uint8_t *trailer,
                       size_t trailerSize) = 0;

  protected:
    ~DeflateSink() = default;
};

class ParallelDeflate {
  public:
    static constexpr int kMaxSlots = kMostCompressorSlots;

    // `shape` (output_policy.h) says how many threads and chunks in flight.
    ParallelDeflate(DeflateSink &sink, const DeflatePlan &plan, const CompressorShape &shape);
    ParallelDeflate(const ParallelDeflate &) = delete;
    ParallelDeflate &operator=(const ParallelDeflate &) = delete;
    ~ParallelDeflate(); // stops and joins the threads; unfinished work is dropped

    // 0, or DRV_ERR_NO_MEMORY when not even one chunk's buffers exist.
    int16_t begin();
    // Stream bytes; each full chunk goes to the sink once it and every
    // chunk before it are compressed.
    int16_t write(const uint8_t *data, size_t size);
    // The last chunk, then everything still pending, in order.
    int16_t finish();
    // From now on (the work after a picture's last row) the calling thread
    // tells `host` what share of the stream's chunks (`streamBytes` in all)
    // is written, at each chunk and while it waits for one, and stops when
    // the host confirms a stop: the chunks in flight are dropped, the
    // threads joined, and this and every later call returns
    // DRV_ERR_CANCELLED.
    void reportTo(HostPoll host, uint64_t streamBytes);

  private:
    struct Job;
    struct Worker;

    static void *threadMain(void *self);
    void startThreads();
    void stopThreads();
    int16_t submit(bool last);
    int16_t writeOldest();
    int16_t failure() const;
    bool stopAsked();
    bool waitForDone();
    static bool helperStopAsked(void *self);
    bool compress(Job &job, Worker &worker);
    bool matchWinsSamples(const Job &job, Worker &worker);
    void tryZopfli(Job &job, Worker &worker);
    Job *nextQueued();
    void workLoop(Worker &worker);

    DeflateSink &sink_;
    DeflatePlan plan_;
    CompressorShape shape_;
    Job *jobs_ = nullptr; // a ring: job number n sits in slot n % slots_
    int slots_ = 0;
    uint64_t submitted_ = 0; // job numbers handed out
    uint64_t written_ = 0;   // jobs written, in order
    uint32_t adler_ = 1;
    bool failed_ = false;
    bool cancelled_ = false; // a stop the host confirmed; failed_ too
    HostPoll host_;
    bool reporting_ = false;
    uint64_t chunksInStream_ = 1;
    Worker *own_ = nullptr; // the calling thread's compressor, made when needed

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t queued_ = PTHREAD_COND_INITIALIZER; // work for the threads
    pthread_cond_t done_ = PTHREAD_COND_INITIALIZER;   // a job finished or a thread left
    // The zopfli helper each compressor runs: [0] the calling thread's,
    // then one per thread; killed when the threads are stopped.
    RunningHelper helpers_[kMaxSlots / 2 + 1];
    int workersMade_ = 0; // under the lock
    // A helper ended by the user's signal: the rest of the picture takes
    // zlib's bytes, so that the host's stop comes within a chunk of zlib's.
    std::atomic<bool> zopfliInterrupted_{false};
    pthread_t *threads_ = nullptr;
    int started_ = 0;
    int alive_ = 0;
    bool stopping_ = false;
};

} // namespace vordel

#endif
