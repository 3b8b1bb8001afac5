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

// How often the host is asked while the calling thread waits for a chunk:
// a stop comes within this and the time a thread takes to end the chunk
// it is on.
constexpr long kPollNanoseconds = 100 * 1000 * 1000;

} // namespace

enum class JobState { Free, Queued, Running, Done };

struct ParallelDeflate::Job {
    uint8_t *in = nullptr; // the plan's chunk size
    size_t inSize = 0;
    uint8_t *dictionary = nullptr; // kWindow
    size_t dictionarySize = 0;
    DeflateOutput out;
    uint32_t adler = 1;
    bool last = false;
    bool failed = false;
    uint64_t number = 0;
    JobState state = JobState::Free;
};

// One compressor, made when first needed (each chunk sets its own
// settings on it), and room for the candidates' trial output.
struct ParallelDeflate::Worker {
    ParallelDeflate *owner = nullptr;
    RunningHelper *helper = nullptr;
    bool caller = false; // the calling thread's, which may ask the host
    z_stream stream = {};
    bool ready = false;
    DeflateOutput trial;

    z_stream *prepare() {
        if (!ready)
            ready = deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
        return ready ? &stream : nullptr;
    }
    ~Worker() {
        if (ready)
            deflateEnd(&stream);
        trial.release();
    }
};

ParallelDeflate::ParallelDeflate(DeflateSink &sink, const DeflatePlan &plan,
                                 const CompressorShape &shape)
    : sink_(sink), plan_(plan), shape_(shape) {}

ParallelDeflate::~ParallelDeflate() {
    stopThreads();
    for (int i = 0; i < slots_; ++i) {
        free(jobs_[i].in);
        free(jobs_[i].dictionary);
        jobs_[i].out.release();
    }
    delete[] jobs_;
    delete own_;
    pthread_mutex_destroy(&lock_);
    pthread_cond_destroy(&queued_);
    pthread_cond_destroy(&done_);
}

// Slots whose memory cannot be had are given up, down to one.
int16_t ParallelDeflate::begin() {
    const int wanted = shape_.slots;
    jobs_ = new (std::nothrow) Job[size_t(wanted)];
    if (jobs_ == nullptr)
        return DRV_ERR_NO_MEMORY;
    for (slots_ = 0; slots_ < wanted; ++slots_) {
        Job &job = jobs_[slots_];
        job.in = static_cast<uint8_t *>(malloc(plan_.chunkSize));
        job.dictionary = static_cast<uint8_t *>(malloc(kWindow));
        if (job.in == nullptr || job.dictionary == nullptr ||
            !job.out.reserve(initialChunkCapacity(plan_.chunkSize))) {
            free(job.in);
            free(job.dictionary);
            job.out.release();
            job = Job{};
            break;
        }
    }
    if (slots_ == 0)
        return DRV_ERR_NO_MEMORY;
    uint8_t header[2];
    zlibHeader(plan_.first.level, header);
    if (!sink_.piece(header, 2, nullptr, 0))
        return DRV_ERR_WRITE;
    if (shape_.threads > 1 && slots_ > 1)
        startThreads();
    return 0;
}

void *ParallelDeflate::threadMain(void *self) {
    Worker worker;
    worker.owner = static_cast<ParallelDeflate *>(self);
    pthread_mutex_lock(&worker.owner->lock_);
    worker.helper = &worker.owner->helpers_[++worker.owner->workersMade_];
    pthread_mutex_unlock(&worker.owner->lock_);
    worker.owner->workLoop(worker);
    return nullptr;
}

void ParallelDeflate::startThreads() {
    const int count = shape_.threads < slots_ / 2 ? shape_.threads : slots_ / 2;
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
    for (RunningHelper &helper : helpers_)
        helper.stop(); // a chunk of zopfli's can take seconds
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
// itself refuses (or that cannot get the room its output needs) is done,
// and failed.
bool ParallelDeflate::compress(Job &job, Worker &worker) {
    const bool tryMatch = plan_.compare && (plan_.compareWhole || matchWinsSamples(job, worker));
    z_stream *stream = worker.prepare();
    if (stream == nullptr)
        return false;
    job.failed = !deflateChunk(*stream, tryMatch ? plan_.match : plan_.first, job.dictionary,
                               job.dictionarySize, job.in, job.inSize, job.last, job.out);
    if (!job.failed && tryMatch) {
        // The samples are a guess: the first candidate on the whole chunk
        // keeps a wrong one from costing more than it saves.
        if (deflateChunk(*stream, plan_.first, job.dictionary, job.dictionarySize, job.in,
                         job.inSize, job.last, worker.trial) &&
            worker.trial.size < job.out.size) {
            std::swap(job.out, worker.trial);
        } else if (plan_.zopfliIterations > 0) {
            tryZopfli(job, worker);
        }
    }
    job.adler = uint32_t(adler32_z(1, job.in, job.inSize));
    return true;
}

// Zopfli's answer replaces zlib's when it is smaller; any failure of the
// helper leaves zlib's, memory running out here fails the job.  On busy
// chunks, where the match search lost to runs, zopfli loses too (and is
// slowest): it is not tried there.
void ParallelDeflate::tryZopfli(Job &job, Worker &worker) {
    if (zopfliInterrupted_.load())
        return;
    // A thread of the compressor's own never calls the host; its helper is
    // killed when the calling thread hears of a stop.
    const HelperWatch watch{&ParallelDeflate::helperStopAsked, this};
    const ZopfliResult result = zopfliChunk(
        plan_.zopfliIterations, job.dictionary, job.dictionarySize, job.in, job.inSize, job.last,
        worker.trial, *worker.helper, worker.caller ? &watch : nullptr, shape_.threads);
    job.failed = result == ZopfliResult::NoMemory;
    if (result == ZopfliResult::Interrupted)
        zopfliInterrupted_.store(true);
    if (result == ZopfliResult::Done && worker.trial.size < job.out.size)
        std::swap(job.out, worker.trial);
}

// Both candidates on the samples of a chunk: true when the match search
// makes them smaller by the plan's margin (at the default effort 1%: less
// would not pay for its time).  The second sample is skipped where the
// first shows the match search 10% larger (busy content, where its search
// is slowest).  A candidate that cannot be tried is not chosen.
bool ParallelDeflate::matchWinsSamples(const Job &job, Worker &worker) {
    z_stream *stream = worker.prepare();
    if (stream == nullptr)
        return false;
    size_t sizes[2] = {0, 0}, sampled = 0;
    const size_t spacing = job.inSize / kSamples;
    for (int sample = 0; sample < kSamples; ++sample) {
        if (sample > 0 && spacing < kSampleWindow)
            break; // a small chunk: its start alone
        if (sample == 2 && sizes[1] * 10 > sizes[0] * 11)
            break; // a clear loser
        const size_t at = size_t(sample) * spacing;
        const size_t size = job.inSize - at < kSampleSize ? job.inSize - at : kSampleSize;
        size_t windowSize = kSampleWindow;
        const uint8_t *window = job.in + at - (at > 0 ? kSampleWindow : 0);
        if (at == 0) {
            windowSize = job.dictionarySize < kSampleWindow ? job.dictionarySize : kSampleWindow;
            window = job.dictionary + job.dictionarySize - windowSize;
        }
        for (int kind = 0; kind < 2; ++kind) {
            if (!deflateChunk(*stream, kind == 0 ? plan_.first : plan_.match, window, windowSize,
                              job.in + at, size, false, worker.trial))
                return false;
            sizes[kind] += worker.trial.size;
        }
        sampled += size;
    }
    return matchWinsOnSamples(plan_, sizes[0], sizes[1], sampled);
}

// The slot of job number `submitted_` is busy while the job `slots_`
// numbers before it is not yet written.
int16_t ParallelDeflate::write(const uint8_t *data, size_t size) {
    while (size > 0 && !failed_) {
        Job &job = jobs_[submitted_ % uint64_t(slots_)];
        const size_t room = plan_.chunkSize - job.inSize;
        const size_t n = size < room ? size : room;
        memcpy(job.in + job.inSize, data, n);
        job.inSize += n;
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

// Queues the job being filled, then readies the next slot: once it is
// free, its dictionary is this job's last 32 KB (every chunk but the last
// is full), taken now since this slot may be reused before that job runs.
int16_t ParallelDeflate::submit(bool last) {
    Job &job = jobs_[submitted_ % uint64_t(slots_)];
    job.last = last;
    job.number = submitted_;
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
    memcpy(next.dictionary, job.in + plan_.chunkSize - kWindow, kWindow);
    next.dictionarySize = kWindow;
    next.inSize = 0;
    return 0;
}

// Waits for the oldest job (doing it here when no thread is left to), then
// hands it to the sink and frees its slot.
int16_t ParallelDeflate::writeOldest() {
    if (stopAsked())
        return DRV_ERR_CANCELLED;
    Job &job = jobs_[written_ % uint64_t(slots_)];
    pthread_mutex_lock(&lock_);
    while (job.state != JobState::Done) {
        if (job.state == JobState::Queued && alive_ == 0) {
            job.state = JobState::Running;
            pthread_mutex_unlock(&lock_);
            if (own_ == nullptr && (own_ = new (std::nothrow) Worker) != nullptr) {
                own_->helper = &helpers_[0];
                own_->caller = true;
            }
            const bool compressed = own_ != nullptr && compress(job, *own_);
            pthread_mutex_lock(&lock_);
            if (cancelled_) { // asked for while its zopfli helper ran
                pthread_mutex_unlock(&lock_);
                return DRV_ERR_CANCELLED;
            }
            if (!compressed) {
                job.state = JobState::Queued;
                pthread_mutex_unlock(&lock_);
                failed_ = true;
                return DRV_ERR_NO_MEMORY;
            }
            job.state = JobState::Done;
            break;
        }
        if (!waitForDone()) {
            pthread_mutex_unlock(&lock_);
            return DRV_ERR_CANCELLED;
        }
    }
    pthread_mutex_unlock(&lock_);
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
    pthread_mutex_lock(&lock_);
    job.state = JobState::Free;
    pthread_mutex_unlock(&lock_);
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

void ParallelDeflate::reportTo(HostPoll host, uint64_t streamBytes) {
    host_ = host;
    reporting_ = true;
    chunksInStream_ = streamBytes / plan_.chunkSize + 1; // the last may be empty
}

// While reporting, the host hears the share of chunks written; a stop it
// confirms ends the threads at once (their helpers killed, each thread
// leaving after the chunk it is on).  The calling thread's, never under
// the lock.
bool ParallelDeflate::stopAsked() {
    if (cancelled_)
        return true;
    if (!reporting_)
        return false;
    const uint64_t percent = written_ * 100 / chunksInStream_;
    if (!host_.stopRequested(int(percent < 100 ? percent : 100)))
        return false;
    cancelled_ = failed_ = true;
    stopThreads();
    return true;
}

bool ParallelDeflate::helperStopAsked(void *self) {
    return static_cast<ParallelDeflate *>(self)->stopAsked();
}

// Under the lock: waits until a job finishes or a thread leaves, asking
// the host every kPollNanoseconds meanwhile when reporting.  False after a
// confirmed stop (with the lock taken again).
bool ParallelDeflate::waitForDone() {
    if (!reporting_) {
        pthread_cond_wait(&done_, &lock_);
        return true;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += kPollNanoseconds;
    if (deadline.tv_nsec >= 1000 * 1000 * 1000) {
        deadline.tv_nsec -= 1000 * 1000 * 1000;
        ++deadline.tv_sec;
    }
    if (pthread_cond_clockwait(&done_, &lock_, CLOCK_MONOTONIC, &deadline) != ETIMEDOUT)
        return true;
    pthread_mutex_unlock(&lock_);
    const bool stop = stopAsked();
    pthread_mutex_lock(&lock_);
    return !stop;
}

} // namespace vordel
