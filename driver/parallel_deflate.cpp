#include "driver/parallel_deflate.h"

#include "driver/png_chunks.h"

#include <kuvet/driver.h>

#include <new>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

namespace vordel {

namespace {

constexpr size_t kWindow = 32 * 1024;

// The two bytes before the deflate data: 32 KB window, deflate, and the
// level class zlib itself would write.
void zlibHeader(int level, uint8_t out[2]) {
    const int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned header = (0x78u << 8) | unsigned(levelClass << 6);
    out[0] = uint8_t(header >> 8);
    out[1] = uint8_t((header & 0xFFu) + (31 - header % 31) % 31);
}

// Screen content is made of runs: filtered RGB rows turn them into runs of
// zeros, palette and grey rows are runs of one value; more than half of
// its bytes repeat the byte before them (89-100% in the pictures of
// bench/compare), against 47% or fewer in plasma, palette or filtered RGB.
// Whether a chunk counts as flat depends on its bytes alone, so the output
// stays the same for any number of threads.
bool isFlat(const uint8_t *data, size_t size) {
    size_t repeats = 0;
    for (size_t i = 1; i < size; ++i)
        repeats += data[i] == data[i - 1];
    return repeats * 2 > size;
}

} // namespace

enum class JobState { Free, Queued, Running, Done };

struct ParallelDeflate::Job {
    uint8_t *in = nullptr; // kChunkSize
    size_t inSize = 0;
    uint8_t *dictionary = nullptr; // kWindow
    size_t dictionarySize = 0;
    uint8_t *out = nullptr;
    size_t outCapacity = 0;
    size_t outSize = 0;
    uint32_t adler = 1;
    int kind = 0; // which of the settings compresses it
    bool last = false;
    bool failed = false;
    uint64_t number = 0;
    JobState state = JobState::Free;
};

// A compressor for each kind of chunk, made when first needed.
struct ParallelDeflate::Worker {
    ParallelDeflate *owner = nullptr;
    z_stream streams[2] = {};
    bool ready[2] = {false, false};

    z_stream *prepare(const DeflateSettings &settings, int kind) {
        if (!ready[kind])
            ready[kind] = deflateInit2(&streams[kind], settings.level, Z_DEFLATED, -15, 9,
                                       settings.strategy) == Z_OK;
        return ready[kind] ? &streams[kind] : nullptr;
    }
    ~Worker() {
        for (int kind = 0; kind < 2; ++kind)
            if (ready[kind])
                deflateEnd(&streams[kind]);
    }
};

ParallelDeflate::ParallelDeflate(OutputFile &out, DeflateSettings settings, int threads,
                                 const DeflateSettings *flat)
    : out_(out), settings_{settings, flat != nullptr ? *flat : settings},
      chooseByChunk_(flat != nullptr), wantedThreads_(threads < 1 ? 1 : threads) {}

ParallelDeflate::~ParallelDeflate() {
    stopThreads();
    for (int i = 0; i < slots_; ++i) {
        free(jobs_[i].in);
        free(jobs_[i].dictionary);
        free(jobs_[i].out);
    }
    delete[] jobs_;
    delete own_;
    pthread_mutex_destroy(&lock_);
    pthread_cond_destroy(&queued_);
    pthread_cond_destroy(&done_);
}

// Two chunks in flight per thread keep every thread busy while the oldest
// is written.  Slots whose memory cannot be had are given up, down to one.
int16_t ParallelDeflate::begin() {
    const int wanted = wantedThreads_ == 1              ? 1
                       : 2 * wantedThreads_ < kMaxSlots ? 2 * wantedThreads_
                                                        : kMaxSlots;
    jobs_ = new (std::nothrow) Job[size_t(wanted)];
    if (jobs_ == nullptr)
        return DRV_ERR_NO_MEMORY;
    const size_t outCapacity = compressBound(uLong(kChunkSize)) + 64;
    for (slots_ = 0; slots_ < wanted; ++slots_) {
        Job &job = jobs_[slots_];
        job.in = static_cast<uint8_t *>(malloc(kChunkSize));
        job.dictionary = static_cast<uint8_t *>(malloc(kWindow));
        job.out = static_cast<uint8_t *>(malloc(outCapacity));
        job.outCapacity = outCapacity;
        if (job.in == nullptr || job.dictionary == nullptr || job.out == nullptr) {
            free(job.in);
            free(job.dictionary);
            free(job.out);
            job = Job{};
            break;
        }
    }
    if (slots_ == 0)
        return DRV_ERR_NO_MEMORY;
    uint8_t header[2];
    zlibHeader(settings_[0].level, header);
    ChunkWriter chunk(out_, "IDAT", 2);
    chunk.part(header, 2);
    chunk.end();
    if (wantedThreads_ > 1 && slots_ > 1)
        startThreads();
    return 0;
}

void *ParallelDeflate::threadMain(void *self) {
    Worker worker;
    worker.owner = static_cast<ParallelDeflate *>(self);
    worker.owner->workLoop(worker);
    return nullptr;
}

void ParallelDeflate::startThreads() {
    const int count = wantedThreads_ < slots_ / 2 ? wantedThreads_ : slots_ / 2;
    threads_ = new (std::nothrow) pthread_t[size_t(count)];
    if (threads_ == nullptr)
        return;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous); // inherited by the new threads
    for (int i = 0; i < count; ++i) {
        if (pthread_create(&threads_[started_], nullptr, threadMain, this) != 0)
            break;
        ++started_;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_mutex_lock(&lock_);
    alive_ = started_;
    pthread_mutex_unlock(&lock_);
}

void ParallelDeflate::stopThreads() {
    pthread_mutex_lock(&lock_);
    stopping_ = true;
    pthread_cond_broadcast(&queued_);
    pthread_mutex_unlock(&lock_);
    for (int i = 0; i < started_; ++i)
        pthread_join(threads_[i], nullptr);
    started_ = 0;
    delete[] threads_;
    threads_ = nullptr;
}

// The queued job with the smallest number, under the lock.
ParallelDeflate::Job *ParallelDeflate::nextQueued() {
    Job *found = nullptr;
    for (int i = 0; i < slots_; ++i)
        if (jobs_[i].state == JobState::Queued &&
            (found == nullptr || jobs_[i].number < found->number))
            found = &jobs_[i];
    return found;
}

void ParallelDeflate::workLoop(Worker &worker) {
    pthread_mutex_lock(&lock_);
    for (;;) {
        Job *job = nullptr;
        while (!stopping_ && (job = nextQueued()) == nullptr)
            pthread_cond_wait(&queued_, &lock_);
        if (stopping_)
            break;
        job->state = JobState::Running;
        pthread_mutex_unlock(&lock_);
        const bool compressed = compress(*job, worker);
        pthread_mutex_lock(&lock_);
        if (!compressed) {
            job->state = JobState::Queued; // for another thread, or the caller
            break;
        }
        job->state = JobState::Done;
        pthread_cond_broadcast(&done_);
    }
    --alive_;
    pthread_cond_broadcast(&done_);
    pthread_mutex_unlock(&lock_);
}

// False only when the worker has no compressor; a job the compressor
// itself refuses is done, and failed.
bool ParallelDeflate::compress(Job &job, Worker &worker) {
    const DeflateSettings &s = settings_[job.kind];
    z_stream *stream = worker.prepare(s, job.kind);
    if (stream == nullptr)
        return false;
    z_stream &z = *stream;
    deflateReset(&z); // which also restores the level's match search
    if (s.maxChain > 0)
        deflateTune(&z, s.goodLength, s.maxLazy, s.niceLength, s.maxChain);
    if (job.dictionarySize > 0)
        deflateSetDictionary(&z, job.dictionary, uInt(job.dictionarySize));
    z.next_in = job.in;
    z.avail_in = uInt(job.inSize);
    z.next_out = job.out;
    z.avail_out = uInt(job.outCapacity);
    const int status = deflate(&z, job.last ? Z_FINISH : Z_SYNC_FLUSH);
    job.failed = job.last ? status != Z_STREAM_END : (status != Z_OK || z.avail_in != 0);
    job.outSize = job.outCapacity - z.avail_out;
    job.adler = uint32_t(adler32_z(1, job.in, job.inSize));
    return true;
}

// The slot of job number `submitted_` is busy while the job `slots_`
// numbers before it is not yet written.
int16_t ParallelDeflate::write(const uint8_t *data, size_t size) {
    while (size > 0 && !failed_) {
        Job &job = jobs_[submitted_ % uint64_t(slots_)];
        const size_t room = kChunkSize - job.inSize;
        const size_t n = size < room ? size : room;
        memcpy(job.in + job.inSize, data, n);
        job.inSize += n;
        data += n;
        size -= n;
        if (job.inSize == kChunkSize) {
            int16_t status = submit(false);
            if (status != 0)
                return status;
        }
    }
    return failed_ ? DRV_ERR_NO_MEMORY : 0;
}

// Queues the job being filled, then readies the next slot: once it is
// free, its dictionary is this job's last 32 KB (every chunk but the last
// is full), taken now since this slot may be reused before that job runs.
int16_t ParallelDeflate::submit(bool last) {
    Job &job = jobs_[submitted_ % uint64_t(slots_)];
    job.last = last;
    job.number = submitted_;
    job.kind = chooseByChunk_ && isFlat(job.in, job.inSize) ? 1 : 0;
    pthread_mutex_lock(&lock_);
    job.state = JobState::Queued;
    pthread_cond_signal(&queued_);
    pthread_mutex_unlock(&lock_);
    ++submitted_;
    if (last)
        return 0;
    if (submitted_ - written_ >= uint64_t(slots_)) {
        int16_t status = writeOldest();
        if (status != 0)
            return status;
    }
    Job &next = jobs_[submitted_ % uint64_t(slots_)];
    memcpy(next.dictionary, job.in + kChunkSize - kWindow, kWindow);
    next.dictionarySize = kWindow;
    next.inSize = 0;
    return 0;
}

// Waits for the oldest job (doing it here when no thread is left to), then
// writes it as an IDAT chunk and frees its slot.
int16_t ParallelDeflate::writeOldest() {
    Job &job = jobs_[written_ % uint64_t(slots_)];
    pthread_mutex_lock(&lock_);
    while (job.state != JobState::Done) {
        if (job.state == JobState::Queued && alive_ == 0) {
            job.state = JobState::Running;
            pthread_mutex_unlock(&lock_);
            if (own_ == nullptr)
                own_ = new (std::nothrow) Worker;
            const bool compressed = own_ != nullptr && compress(job, *own_);
            pthread_mutex_lock(&lock_);
            if (!compressed) {
                job.state = JobState::Queued;
                pthread_mutex_unlock(&lock_);
                failed_ = true;
                return DRV_ERR_NO_MEMORY;
            }
            job.state = JobState::Done;
            break;
        }
        pthread_cond_wait(&done_, &lock_);
    }
    pthread_mutex_unlock(&lock_);
    if (job.failed) {
        failed_ = true;
        return DRV_ERR_NO_MEMORY;
    }
    adler_ = uint32_t(adler32_combine(adler_, job.adler, z_off_t(job.inSize)));
    const bool last = job.last;
    ChunkWriter chunk(out_, "IDAT", job.outSize + (last ? 4 : 0));
    chunk.part(job.out, job.outSize);
    if (last) {
        const uint8_t trailer[4] = {uint8_t(adler_ >> 24), uint8_t(adler_ >> 16),
                                    uint8_t(adler_ >> 8), uint8_t(adler_)};
        chunk.part(trailer, 4);
    }
    chunk.end();
    pthread_mutex_lock(&lock_);
    job.state = JobState::Free;
    pthread_mutex_unlock(&lock_);
    ++written_;
    return out_.failed() ? DRV_ERR_WRITE : 0;
}

int16_t ParallelDeflate::finish() {
    if (failed_)
        return DRV_ERR_NO_MEMORY;
    int16_t status = submit(true);
    while (status == 0 && written_ < submitted_)
        status = writeOldest();
    return status;
}

} // namespace vordel
