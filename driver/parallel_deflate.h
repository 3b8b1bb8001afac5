// A zlib stream compressed in parallel the way pigz does it: the stream is cut into chunks of a
// fixed size, each compressed on its own with the 32 KB before it as a preset dictionary and ended
// with a sync flush (the last with the stream's end), and the pieces follow one another in order
// behind one zlib header, with the Adler-32 of the whole combined from the chunks'.  Where the cuts
// fall depends on the data only, so the bytes are the same for any number of threads.
//
// The chunks are compressed on the threads of the process's compression
// pool (compression_pool.h), at most `threads` of them at once, and by the
// calling thread whenever the oldest chunk it waits for has found no thread.
// A stream of one thread compresses everything on the calling thread.  A
// pool that cannot be had, or a thread that cannot get its compressor's
// memory, leaves its work to the calling thread: fewer threads, the same
// bytes.  Chunks in flight beyond the first take memory only when a thread
// is free to compress them, within the pool's shared bound.
#ifndef KUVET_DRIVER_PARALLEL_DEFLATE_H
#define KUVET_DRIVER_PARALLEL_DEFLATE_H

#include "driver/compression_pool.h"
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

class ParallelDeflate final : private PoolMember {
  public:
    static constexpr int kMaxSlots = kMostCompressorSlots;

    // `shape` (output_policy.h) says how many threads and chunks in flight.
    ParallelDeflate(DeflateSink &sink, const DeflatePlan &plan, const CompressorShape &shape);
    ParallelDeflate(const ParallelDeflate &) = delete;
    ParallelDeflate &operator=(const ParallelDeflate &) = delete;
    ~ParallelDeflate(); // unfinished work is dropped, the pool left

    // 0, or DRV_ERR_NO_MEMORY when not even one chunk's buffers exist.
    int16_t begin();
    // Stream bytes; each full chunk goes to the sink once it and every
    // chunk before it are compressed.
    int16_t write(const uint8_t *data, size_t size);
    // The last chunk, then everything still pending, in order.
    int16_t finish();
    // While rows still arrive, of a stream of `streamBytes`: whenever the
    // calling thread waits a tenth of a second (for a chunk, or for its own
    // zopfli helper) it tells `host` the share of the stream's bytes it has
    // been given and stops when the host confirms a stop, as below.  The
    // filter asks the host between bands; this is for a chunk that takes
    // longer than a band.
    void pollWhileWaiting(HostPoll host, uint64_t streamBytes);
    // From now on (the work after a picture's last row) the calling thread
    // tells `host` what share of the stream's chunks (`streamBytes` in all)
    // is written, at each chunk and while it waits for one, and stops when
    // the host confirms a stop: the chunks in flight are dropped, the
    // helpers killed, the running chunks awaited, and this and every later
    // call returns DRV_ERR_CANCELLED.
    void reportTo(HostPoll host, uint64_t streamBytes);

  private:
    struct Job;

    bool runTask(PoolTask &task, ChunkCompressor &compressor) override;
    void afterFork(CompressionPool &pool, bool ownThread) override;
    Job *makeJob();
    Job *freeJob();
    bool mayGrow();
    void stopWork();
    int16_t submit(bool last);
    int16_t writeDone();
    int16_t writeOldest();
    int16_t writeJob(Job &job);
    int16_t failure() const;
    bool stopAsked();
    bool waitForDone();
    static bool helperStopAsked(void *self);
    bool compress(Job &job, ChunkCompressor &compressor, bool caller);
    struct SampleVerdict {
        bool match = false; // the match search wins
        bool sure = false;  // so clearly that the first need not be tried whole
        int strategy = -1;  // of the match search's two, or -1 for both
    };
    SampleVerdict judgeSamples(const Job &job, ChunkCompressor &compressor);
    struct SamplePlace {
        const uint8_t *window = nullptr;
        size_t windowSize = 0, at = 0, size = 0;
    };
    static SamplePlace samplePlace(const Job &job, int sample);
    void tryZopfli(Job &job, ChunkCompressor &compressor, bool caller);
    void lock();
    void unlock();

    DeflateSink &sink_;
    DeflatePlan plan_;
    CompressorShape shape_;
    CompressionPool *pool_ = nullptr; // null: everything on the calling thread
    Job *jobs_[kMaxSlots] = {};       // made as they are needed, at least the first
    int made_ = 0;
    Job *order_[kMaxSlots] = {}; // job number n, in flight, at n % kMaxSlots
    Job *filling_ = nullptr;
    uint64_t submitted_ = 0; // job numbers handed out
    uint64_t written_ = 0;   // jobs written, in order
    uint32_t adler_ = 1;
    bool failed_ = false;
    bool cancelled_ = false; // a stop the host confirmed; failed_ too
    HostPoll host_;
    bool polling_ = false;   // while rows arrive (pollWhileWaiting)
    bool reporting_ = false; // after the last row (reportTo)
    uint64_t streamBytes_ = 0;
    uint64_t givenBytes_ = 0;
    uint64_t chunksInStream_ = 1;
    ChunkCompressor *own_ = nullptr; // the calling thread's, made when needed
    // A helper ended by the user's signal: the rest of the picture takes
    // zlib's bytes, so that the host's stop comes within a chunk of zlib's.
    std::atomic<bool> zopfliInterrupted_{false};
};

} // namespace vordel

#endif
