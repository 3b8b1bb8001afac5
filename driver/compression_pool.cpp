#include "driver/compression_pool.h"

#include "driver/core_count.h"
#include "driver/output_policy.h"

#include <errno.h>
#include <new>
#include <signal.h>

namespace vordel {

namespace {

// The process's one pool, made by the first member and ended by the last;
// the lock orders joining and leaving, and fork.
pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER;
CompressionPool *shared = nullptr;
pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

// What the pictures of one process may hold in chunks beyond each one's
// first: as much as two pictures alone may (measured on a batch of 16 large
// pictures on 15 cores, 9 interleaved rounds: one picture's worth took
// 0.74 s, two 0.63 s at 78 MB, four 0.64 s at 83 MB).
constexpr size_t kSharedChunkBytes = 2 * kMostBytesInFlight;

void initMonotonic(pthread_cond_t &cond) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attributes);
    pthread_condattr_destroy(&attributes);
}

} // namespace

ChunkCompressor::~ChunkCompressor() {
    if (ready)
        deflateEnd(&stream);
    trial.release();
}

z_stream *ChunkCompressor::prepare() {
    if (!ready)
        ready = deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready ? &stream : nullptr;
}

PoolMember::PoolMember() {
    initMonotonic(done_);
}

PoolMember::~PoolMember() {
    pthread_cond_destroy(&done_);
}

CompressionPool::CompressionPool() {
    initMonotonic(work_);
}

CompressionPool::~CompressionPool() {
    pthread_cond_destroy(&work_);
    pthread_mutex_destroy(&lock_);
}

CompressionPool *CompressionPool::join(PoolMember &member, int threads) {
    pthread_once(&forkHandlersOnce, [] {
        pthread_atfork(&CompressionPool::prepareFork, &CompressionPool::parentAfterFork,
                       &CompressionPool::childAfterFork);
    });
    pthread_mutex_lock(&registryLock);
    if (shared == nullptr) {
        shared = new (std::nothrow) CompressionPool;
        if (shared != nullptr)
            shared->mostBusy_ = 2 * availableCores();
    }
    CompressionPool *pool = shared;
    if (pool != nullptr) {
        pool->lock();
        member.threads_ = threads < 1 ? 1 : threads;
        member.running_ = 0;
        member.caller_ = pthread_self();
        member.nextMember_ = pool->members_;
        pool->members_ = &member;
        ++pool->memberCount_;
        pool->unlock();
        pool->startThreads(threads < kMostThreads ? threads : kMostThreads);
    }
    pthread_mutex_unlock(&registryLock);
    return pool;
}

void CompressionPool::leave(PoolMember &member) {
    pthread_mutex_lock(&registryLock);
    lock();
    dropQueued(member);
    while (member.running_ > 0)
        waitForTask(member, nullptr);
    for (PoolMember **at = &members_; *at != nullptr; at = &(*at)->nextMember_)
        if (*at == &member) {
            *at = member.nextMember_;
            break;
        }
    const bool last = --memberCount_ == 0;
    pthread_cond_broadcast(&work_); // its caller's core is free
    unlock();
    if (last) {
        stopThreads();
        shared = nullptr;
        delete this;
    }
    pthread_mutex_unlock(&registryLock);
}

// Under the registry lock.  The threads block every signal: signals belong
// to the host's threads.
void CompressionPool::startThreads(int wanted) {
    if (started_ >= wanted)
        return;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous); // inherited by the new threads
    while (started_ < wanted) {
        lock();
        ++alive_; // counted before it runs, so a leave never misses it
        unlock();
        if (pthread_create(&threads_[started_], nullptr, threadMain, this) != 0) {
            lock();
            --alive_;
            unlock();
            break;
        }
        ++started_;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Under the registry lock, with no member left.
void CompressionPool::stopThreads() {
    lock();
    stopping_ = true;
    pthread_cond_broadcast(&work_);
    unlock();
    for (int i = 0; i < started_; ++i)
        pthread_join(threads_[i], nullptr);
    started_ = 0;
}

void *CompressionPool::threadMain(void *self) {
    static_cast<CompressionPool *>(self)->workLoop();
    return nullptr;
}

void CompressionPool::workLoop() {
    ChunkCompressor compressor;
    lock();
    for (;;) {
        PoolTask *task = nullptr;
        while (!stopping_ && (task = pick()) == nullptr)
            pthread_cond_wait(&work_, &lock_);
        if (stopping_)
            break;
        unlink(*task);
        task->state = TaskState::Running;
        task->byCaller = false;
        PoolMember &member = *task->member;
        ++member.running_;
        ++running_;
        unlock();
        const bool ran = member.runTask(*task, compressor);
        lock();
        --member.running_;
        --running_;
        pthread_cond_broadcast(&member.done_);
        if (!ran) {
            queue(*task); // for another thread, or its member's own
            break;
        }
        task->state = TaskState::Done;
    }
    --alive_;
    unlock();
}

// The chunks the threads may run at once: one a thread, within the bound
// on busy threads that the busy calling threads count in.
int CompressionPool::coresForThreads() const {
    const int busy = memberCount_ - waitingCallers_;
    const int free = mostBusy_ - (busy > 0 ? busy : 0);
    return free < alive_ ? free : alive_;
}

// The oldest queued task whose member is under its thread count, while a
// core is free for it.
PoolTask *CompressionPool::pick() const {
    if (running_ >= coresForThreads())
        return nullptr;
    for (PoolTask *task = head_; task != nullptr; task = task->next)
        if (task->member->running_ < task->member->threads_)
            return task;
    return nullptr;
}

void CompressionPool::queue(PoolTask &task) {
    task.state = TaskState::Queued;
    task.next = nullptr;
    task.previous = tail_;
    (tail_ != nullptr ? tail_->next : head_) = &task;
    tail_ = &task;
    ++queued_;
    pthread_cond_signal(&work_);
}

void CompressionPool::unlink(PoolTask &task) {
    (task.previous != nullptr ? task.previous->next : head_) = task.next;
    (task.next != nullptr ? task.next->previous : tail_) = task.previous;
    task.previous = task.next = nullptr;
    --queued_;
}

bool CompressionPool::takeBack(PoolTask &task) {
    if (task.state != TaskState::Queued)
        return false;
    unlink(task);
    task.state = TaskState::Running;
    task.byCaller = true;
    return true;
}

void CompressionPool::dropQueued(PoolMember &member) {
    for (PoolTask *task = head_; task != nullptr;) {
        PoolTask *next = task->next;
        if (task->member == &member) {
            unlink(*task);
            task->state = TaskState::Free;
        }
        task = next;
    }
}

bool CompressionPool::waitForTask(PoolMember &member, const timespec *deadline) {
    ++waitingCallers_;
    pthread_cond_signal(&work_); // this caller's core
    const int result = deadline == nullptr
                           ? pthread_cond_wait(&member.done_, &lock_)
                           : pthread_cond_timedwait(&member.done_, &lock_, deadline);
    --waitingCallers_;
    return result != ETIMEDOUT;
}

bool CompressionPool::hasRoomFor(const PoolMember &member) const {
    return member.threads_ > 0 && queued_ + running_ < 2 * coresForThreads();
}

bool CompressionPool::reserve(size_t bytes) {
    if (bytes > kSharedChunkBytes - reserved_)
        return false;
    reserved_ += bytes;
    return true;
}

void CompressionPool::release(size_t bytes) {
    reserved_ -= bytes < reserved_ ? bytes : reserved_;
}

void CompressionPool::prepareFork() {
    pthread_mutex_lock(&registryLock);
    if (shared != nullptr)
        shared->lock();
}

void CompressionPool::parentAfterFork() {
    if (shared != nullptr)
        shared->unlock();
    pthread_mutex_unlock(&registryLock);
}

void CompressionPool::childAfterFork() {
    if (shared != nullptr) {
        shared->forgetThreadsInChild();
        shared->unlock();
    }
    pthread_mutex_unlock(&registryLock);
}

// The parent's threads are not in the child: nothing of theirs may be
// waited for or joined.  The forking thread's own picture gets its chunks
// back to compress itself; the others' are never finished here.
void CompressionPool::forgetThreadsInChild() {
    started_ = alive_ = 0;
    running_ = waitingCallers_ = 0;
    initMonotonic(work_);
    const pthread_t self = pthread_self();
    for (PoolMember *member = members_; member != nullptr; member = member->nextMember_) {
        initMonotonic(member->done_);
        member->running_ = 0;
        const bool own = pthread_equal(member->caller_, self) != 0;
        member->afterFork(*this, own);
        if (!own) {
            dropQueued(*member);
            member->threads_ = 0; // no thread of the child takes its work
            ++waitingCallers_;    // nor is its caller busy here
        }
    }
}

} // namespace vordel
