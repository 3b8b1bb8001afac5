#include "driver/parallel_deflate.h"

#include <kuvet/driver.h>

#include <errno.h>
#include <initializer_list>
#include <new>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <utility>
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

// Where a chunk is sampled to choose its settings: eight pieces spread
// evenly over it, each with the 8 KB before it as the dictionary (from the
// window before the chunk for the first), so that content in bands (icons
// in rows with plain background between them, a window over a wallpaper)
// is seen in all its kinds.  Short pieces and windows keep the trial cheap:
// what they must see repeat lies a pixel, a tile or a row back.
constexpr int kSamples = 8;
constexpr size_t kSampleSize = 4 * 1024;
constexpr size_t kSampleWindow = 8 * 1024;
// Compressible samples whose first half the match search makes this much
// smaller choose it without their second half.
constexpr int kSureHalfwayPercent = 3;

// How often the host is asked while the calling thread waits for a chunk:
// a stop comes within this and the time a thread takes to end the chunk
// it is on.
constexpr long kPollNanoseconds = 100 * 1000 * 1000;

} // namespace

struct ParallelDeflate::Job : PoolTask {
    uint8_t *in = nullptr; // the plan's chunk size
    size_t inSize = 0;
    uint8_t *dictionary = nullptr; // kWindow
    size_t dictionarySize = 0;
    DeflateOutput out;
    uint32_t adler = 1;
    bool last = false;
    bool failed = false;
    uint64_t number = 0;
    // Its zopfli helper while one runs, for a stop to kill.
    RunningHelper helper;
};

ParallelDeflate::ParallelDeflate(DeflateSink &sink, const DeflatePlan &plan,
                                 const CompressorShape &shape)
    : sink_(sink), plan_(plan), shape_(shape) {}

ParallelDeflate::~ParallelDeflate() {
    stopWork();
    if (pool_ != nullptr) {
        pool_->lock();
        pool_->release(size_t(made_ > 1 ? made_ - 1 : 0) * plan_.chunkSize);
        pool_->unlock();
        pool_->leave(*this);
    }
    for (int i = 0; i < made_; ++i) {
        free(jobs_[i]->in);
        free(jobs_[i]->dictionary);
        jobs_[i]->out.release();
        delete jobs_[i];
    }
    delete own_;
}

void ParallelDeflate::lock() {
    if (pool_ != nullptr)
        pool_->lock();
}

void ParallelDeflate::unlock() {
    if (pool_ != nullptr)
        pool_->unlock();
}

// A chunk's buffers, or null without their memory.
ParallelDeflate::Job *ParallelDeflate::makeJob() {
    if (made_ == kMaxSlots)
        return nullptr;
    Job *job = new (std::nothrow) Job;
    if (job == nullptr)
        return nullptr;
    job->member = this;
    job->in = static_cast<uint8_t *>(malloc(plan_.chunkSize));
    job->dictionary = static_cast<uint8_t *>(malloc(kWindow));
    if (job->in == nullptr || job->dictionary == nullptr ||
        !job->out.reserve(initialChunkCapacity(plan_.chunkSize))) {
        free(job->in);
        free(job->dictionary);
        job->out.release();
        delete job;
        return nullptr;
    }
    jobs_[made_++] = job;
    return job;
}

int16_t ParallelDeflate::begin() {
    if (shape_.threads > 1 && shape_.slots > 1)
        pool_ = CompressionPool::join(*this, shape_.threads);
    filling_ = makeJob();
    if (filling_ == nullptr)
        return DRV_ERR_NO_MEMORY;
    uint8_t header[2];
    zlibHeader(plan_.first.level, header);
    return sink_.piece(header, 2, nullptr, 0) ? 0 : DRV_ERR_WRITE;
}

// On a pool thread.
bool ParallelDeflate::runTask(PoolTask &task, ChunkCompressor &compressor) {
    return compress(static_cast<Job &>(task), compressor, false);
}

void ParallelDeflate::afterFork(CompressionPool &pool, bool ownThread) {
    for (int i = 0; i < made_; ++i) {
        Job &job = *jobs_[i];
        new (&job.helper) RunningHelper; // its process is the parent's child
        if (ownThread && job.state == TaskState::Running && !job.byCaller)
            pool.queue(job);
    }
}

// Drops what is queued, kills the helpers and waits for the chunks the
// pool's threads are on (each leaves its chunk at once when its helper
// dies, else within a chunk of zlib's); other pictures' chunks go on.
void ParallelDeflate::stopWork() {
    if (pool_ == nullptr)
        return;
    pool_->lock();
    pool_->dropQueued(*this);
    pool_->unlock();
    for (int i = 0; i < made_; ++i)
        jobs_[i]->helper.stop();
    pool_->lock();
    while (pool_->runningOf(*this) > 0)
        pool_->waitForTask(*this, nullptr);
    pool_->unlock();
}

// False only when the compressor cannot be made; a job the compressor
// itself refuses (or that cannot get the room its output needs) is done,
// and failed.
bool ParallelDeflate::compress(Job &job, ChunkCompressor &compressor, bool caller) {
    SampleVerdict verdict;
    if (plan_.compare)
        verdict =
            plan_.compareWhole ? SampleVerdict{true, false, -1} : judgeSamples(job, compressor);
    const bool tryMatch = verdict.match;
    const bool sure = verdict.sure;
    z_stream *stream = compressor.prepare();
    if (stream == nullptr)
        return false;
    const DeflateSettings match = oneStrategy(plan_.match, verdict.strategy);
    job.failed = !deflateChunk(*stream, tryMatch ? match : plan_.first, job.dictionary,
                               job.dictionarySize, job.in, job.inSize, job.last, job.out);
    if (!job.failed && tryMatch) {
        // The samples are a guess: the first candidate on the whole chunk
        // keeps a wrong one from costing more than it saves, unless they
        // were sure of it.
        if (!sure &&
            deflateChunk(*stream, plan_.first, job.dictionary, job.dictionarySize, job.in,
                         job.inSize, job.last, compressor.trial) &&
            compressor.trial.size < job.out.size) {
            std::swap(job.out, compressor.trial);
        } else if (plan_.zopfliIterations > 0) {
            tryZopfli(job, compressor, caller);
        }
    }
    job.adler = uint32_t(adler32_z(1, job.in, job.inSize));
    return true;
}

// Zopfli's answer replaces zlib's when it is smaller; any failure of the
// helper leaves zlib's, memory running out here fails the job.  On busy
// chunks, where the match search lost to runs, zopfli loses too (and is
// slowest): it is not tried there.
void ParallelDeflate::tryZopfli(Job &job, ChunkCompressor &compressor, bool caller) {
    if (zopfliInterrupted_.load())
        return;
    // A pool thread never calls the host; its helper is killed when the
    // calling thread hears of a stop.
    const HelperWatch watch{&ParallelDeflate::helperStopAsked, this};
    const ZopfliResult result = zopfliChunk(
        plan_.zopfliIterations, job.dictionary, job.dictionarySize, job.in, job.inSize, job.last,
        compressor.trial, job.helper, caller ? &watch : nullptr, shape_.threads);
    job.failed = result == ZopfliResult::NoMemory;
    if (result == ZopfliResult::Interrupted)
        zopfliInterrupted_.store(true);
    if (result == ZopfliResult::Done && compressor.trial.size < job.out.size)
        std::swap(job.out, compressor.trial);
}

// Sample `sample` of a chunk: where it is and the window before it.
ParallelDeflate::SamplePlace ParallelDeflate::samplePlace(const Job &job, int sample) {
    SamplePlace place;
    place.at = size_t(sample) * (job.inSize / kSamples);
    place.size = job.inSize - place.at < kSampleSize ? job.inSize - place.at : kSampleSize;
    place.windowSize = kSampleWindow;
    place.window = job.in + place.at - (place.at > 0 ? kSampleWindow : 0);
    if (place.at == 0) {
        place.windowSize = job.dictionarySize < kSampleWindow ? job.dictionarySize : kSampleWindow;
        place.window = job.dictionary + job.dictionarySize - place.windowSize;
    }
    return place;
}

// Both candidates on the samples of a chunk: the match search wins when it
// makes them smaller by the plan's margin (at the default effort 1%: less
// would not pay for its time), and of its strategies the one the samples
// favour (strategyOnSamples; the samples are too small for deflateChunk to
// try the second, so each is tried alone, the second only where the match
// search won by kSureSamplesPercent).  The second sample is skipped where the first shows the
// match search 10% larger (busy content, where its search is slowest).  A
// candidate that cannot be tried is not chosen.
ParallelDeflate::SampleVerdict ParallelDeflate::judgeSamples(const Job &job,
                                                             ChunkCompressor &compressor) {
    z_stream *stream = compressor.prepare();
    if (stream == nullptr)
        return SampleVerdict{};
    const DeflateSettings kinds[3] = {plan_.first, oneStrategy(plan_.match, 0),
                                      oneStrategy(plan_.match, 1)};
    size_t sizes[3] = {0, 0, 0}, sampled = 0;
    const size_t spacing = job.inSize / kSamples;
    int taken = 0;
    for (; taken < kSamples; ++taken) {
        if (taken > 0 && spacing < kSampleWindow)
            break; // a small chunk: its start alone
        if (taken == 2 && sizes[1] * 10 > sizes[0] * 11)
            break; // a clear loser
        if (taken == kSamples / 2 && sizes[0] * 4 > sampled && sizes[1] >= sizes[0])
            break; // busy, and no smaller with matches: the margin is not in reach
        if (taken == kSamples / 2 && sizes[0] * 4 <= sampled &&
            sizes[1] * 100 < sizes[0] * size_t(100 - kSureHalfwayPercent))
            break; // compressible, and clearly smaller with matches
        const SamplePlace place = samplePlace(job, taken);
        for (int kind = 0; kind < 2; ++kind) {
            if (!deflateChunk(*stream, kinds[kind], place.window, place.windowSize,
                              job.in + place.at, place.size, false, compressor.trial))
                return SampleVerdict{};
            sizes[kind] += compressor.trial.size;
        }
        sampled += place.size;
    }
    SampleVerdict verdict;
    verdict.match = matchWinsOnSamples(plan_, sizes[0], sizes[1], sampled);
    verdict.sure = matchSureOnSamples(sizes[0], sizes[1], sampled);
    const bool clearly = sizes[1] * 100 < sizes[0] * size_t(100 - kSureSamplesPercent);
    if (!verdict.match || !clearly || plan_.match.alsoStrategy < 0)
        return verdict; // tied samples (one-colour chunks) tell no strategy either
    for (int sample = 0; sample < taken; ++sample) {
        const SamplePlace place = samplePlace(job, sample);
        if (!deflateChunk(*stream, kinds[2], place.window, place.windowSize, job.in + place.at,
                          place.size, false, compressor.trial))
            return SampleVerdict{};
        sizes[2] += compressor.trial.size;
    }
    verdict.strategy = strategyOnSamples(sizes[1], sizes[2]);
    return verdict;
}

int16_t ParallelDeflate::write(const uint8_t *data, size_t size) {
    while (size > 0 && !failed_) {
        Job &job = *filling_;
        const size_t room = plan_.chunkSize - job.inSize;
        const size_t n = size < room ? size : room;
        memcpy(job.in + job.inSize, data, n);
        job.inSize += n;
        givenBytes_ += n;
        data += n;
        size -= n;
        if (job.inSize == plan_.chunkSize) {
            int16_t status = submit(false);
            if (status != 0)
                return status;
        }
    }
    return failed_ ? failure() : 0;
}

// A made job that holds nothing, or null.
ParallelDeflate::Job *ParallelDeflate::freeJob() {
    Job *found = nullptr;
    lock();
    for (int i = 0; i < made_ && found == nullptr; ++i)
        if (jobs_[i]->state == TaskState::Free && jobs_[i] != filling_)
            found = jobs_[i];
    unlock();
    return found;
}

// One more chunk in flight, when a thread and a core are free for it and
// the memory is there.
bool ParallelDeflate::mayGrow() {
    if (pool_ == nullptr || made_ >= shape_.slots)
        return false;
    pool_->lock();
    const bool room = pool_->hasRoomFor(*this) && pool_->reserve(plan_.chunkSize);
    pool_->unlock();
    if (room && makeJob() == nullptr) {
        pool_->lock();
        pool_->release(plan_.chunkSize);
        pool_->unlock();
        return false;
    }
    return room;
}

// Queues the job being filled, then finds the next one to fill: a free
// one (writing the chunks done, or else waiting for the oldest), or a new
// one while threads are free.  Its dictionary is this job's last 32 KB
// (every chunk but the last is full), whose input stays until it is
// filled again.
int16_t ParallelDeflate::submit(bool last) {
    Job &job = *filling_;
    job.last = last;
    job.number = submitted_;
    order_[submitted_ % kMaxSlots] = &job;
    lock();
    if (pool_ != nullptr)
        pool_->queue(job);
    else
        job.state = TaskState::Queued;
    unlock();
    ++submitted_;
    filling_ = nullptr;
    if (last)
        return 0;
    Job *next = nullptr;
    for (;;) {
        int16_t status = writeDone();
        if (status != 0)
            return status;
        if ((next = freeJob()) != nullptr)
            break;
        if (mayGrow()) {
            next = jobs_[made_ - 1];
            break;
        }
        status = writeOldest();
        if (status != 0)
            return status;
    }
    memcpy(next->dictionary, job.in + plan_.chunkSize - kWindow, kWindow);
    next->dictionarySize = kWindow;
    next->inSize = 0;
    filling_ = next;
    return 0;
}

// The oldest chunks that are done, in order, without waiting; while
// reporting, the host hears of each chunk given.
int16_t ParallelDeflate::writeDone() {
    if (stopAsked())
        return DRV_ERR_CANCELLED;
    while (written_ < submitted_) {
        Job &job = *order_[written_ % kMaxSlots];
        lock();
        const bool done = job.state == TaskState::Done;
        unlock();
        if (!done)
            return 0;
        const int16_t status = writeJob(job);
        if (status != 0)
            return status;
    }
    return 0;
}

// Waits for the oldest job, compressing it here when no thread has it,
// then hands it to the sink and frees it.
int16_t ParallelDeflate::writeOldest() {
    if (stopAsked())
        return DRV_ERR_CANCELLED;
    Job &job = *order_[written_ % kMaxSlots];
    lock();
    while (job.state != TaskState::Done) {
        const bool mine = pool_ != nullptr ? pool_->takeBack(job) : job.state == TaskState::Queued;
        if (mine) {
            job.state = TaskState::Running;
            job.byCaller = true;
            unlock();
            if (own_ == nullptr)
                own_ = new (std::nothrow) ChunkCompressor;
            const bool compressed = own_ != nullptr && compress(job, *own_, true);
            lock();
            if (cancelled_) { // asked for while its zopfli helper ran
                unlock();
                return DRV_ERR_CANCELLED;
            }
            if (!compressed) {
                job.state = TaskState::Free;
                unlock();
                failed_ = true;
                return DRV_ERR_NO_MEMORY;
            }
            job.state = TaskState::Done;
            break;
        }
        if (!waitForDone()) {
            unlock();
            return DRV_ERR_CANCELLED;
        }
    }
    unlock();
    return writeJob(job);
}

int16_t ParallelDeflate::writeJob(Job &job) {
    if (job.failed) {
        failed_ = true;
        return DRV_ERR_NO_MEMORY;
    }
    adler_ = uint32_t(adler32_combine(adler_, job.adler, z_off_t(job.inSize)));
    const bool last = job.last;
    const uint8_t trailer[4] = {uint8_t(adler_ >> 24), uint8_t(adler_ >> 16), uint8_t(adler_ >> 8),
                                uint8_t(adler_)};
    const bool written =
        sink_.piece(job.out.data, job.out.size, last ? trailer : nullptr, last ? 4 : 0);
    lock();
    job.state = TaskState::Free;
    unlock();
    ++written_;
    return written ? 0 : DRV_ERR_WRITE;
}

int16_t ParallelDeflate::finish() {
    if (failed_)
        return failure();
    int16_t status = submit(true);
    while (status == 0 && written_ < submitted_)
        status = writeOldest();
    if (status == 0 && stopAsked()) // the host hears of the end too
        status = DRV_ERR_CANCELLED;
    return status;
}

int16_t ParallelDeflate::failure() const {
    return cancelled_ ? DRV_ERR_CANCELLED : DRV_ERR_NO_MEMORY;
}

void ParallelDeflate::pollWhileWaiting(HostPoll host, uint64_t streamBytes) {
    host_ = host;
    polling_ = true;
    streamBytes_ = streamBytes;
}

void ParallelDeflate::reportTo(HostPoll host, uint64_t streamBytes) {
    host_ = host;
    reporting_ = true;
    polling_ = false;
    chunksInStream_ = streamBytes / plan_.chunkSize + 1; // the last may be empty
}

// While reporting, the host hears the share of chunks written, at every
// call; a stop it confirms ends the work at once.  The calling thread's,
// never under the lock.
bool ParallelDeflate::stopAsked() {
    if (cancelled_)
        return true;
    if (!reporting_)
        return false;
    const uint64_t percent = written_ * 100 / chunksInStream_;
    if (!host_.stopRequested(int(percent < 100 ? percent : 100)))
        return false;
    cancelled_ = failed_ = true;
    stopWork();
    return true;
}

// From a wait of a tenth of a second: while rows arrive too, with the
// share of the stream given so far.
bool ParallelDeflate::helperStopAsked(void *self) {
    auto *deflate = static_cast<ParallelDeflate *>(self);
    if (deflate->cancelled_ || deflate->reporting_ || !deflate->polling_)
        return deflate->stopAsked();
    const uint64_t given = deflate->givenBytes_ * 100;
    const uint64_t percent = deflate->streamBytes_ > 0 ? given / deflate->streamBytes_ : 0;
    if (!deflate->host_.stopRequested(int(percent < 100 ? percent : 100)))
        return false;
    deflate->cancelled_ = deflate->failed_ = true;
    deflate->stopWork();
    return true;
}

// Under the lock: waits until a job finishes or goes back to the queue,
// asking the host every kPollNanoseconds meanwhile when it may.  False
// after a confirmed stop (with the lock taken again).
bool ParallelDeflate::waitForDone() {
    if (!reporting_ && !polling_) {
        pool_->waitForTask(*this, nullptr);
        return true;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += kPollNanoseconds;
    if (deadline.tv_nsec >= 1000 * 1000 * 1000) {
        deadline.tv_nsec -= 1000 * 1000 * 1000;
        ++deadline.tv_sec;
    }
    if (pool_->waitForTask(*this, &deadline))
        return true;
    pool_->unlock();
    const bool stop = helperStopAsked(this);
    pool_->lock();
    return !stop;
}

} // namespace vordel
