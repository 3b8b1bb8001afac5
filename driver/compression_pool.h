// One set of compressing threads for every picture the driver compresses at
// once in a process: the pictures of a batch, the imports of a host that runs
// several.  When fewer pictures run than there are cores, the cores the
// others left go to the pictures still running, where threads of each
// picture's own would wait while the last picture's chunks ran on its one.
//
// What is shared, and what is not: each picture's chunks stay its own (input,
// window, output, zopfli helper), and so does the choice of their settings;
// the pool only hands chunks to threads, oldest first, never more of one
// picture's at once than its thread count, so the bytes of every picture
// are those it makes alone, on any number of threads.  Each thread keeps
// one compressor that it resets for every chunk.
//
// Threads: one a core, started for the largest thread count a member asks
// for (at most kMostThreads).  The busy threads of the process are held to
// twice the cores: a member's calling thread counts as busy except while it
// waits for a chunk, so a host that runs more imports at once than that
// compresses them on their own threads.  In a batch (one worker a core)
// the pool's threads help the workers' pictures, and a picture left alone
// gets every core.  (Busy threads beyond the cores cost little on an idle
// machine and keep the batch's share of a loaded one, measured against
// xargs running one process, with its own threads, per picture.)
//
// Lifetime: the threads start when the first member joins and are joined
// when the last one leaves, which each picture does before its device
// closes.  So while no picture compresses the driver runs no thread: a host
// that unloads it (after every instance closed) or that never converts more
// than one picture at a time finds none.  Nothing is destroyed at exit.
//
// fork: a child keeps only the thread that forked.  Handlers registered
// with pthread_atfork (removed by the C library when the driver is
// unloaded) hold the pool's lock across fork and, in the child, forget the
// threads: the chunks the parent's threads were running go back to the
// queue of a picture whose calling thread is the forking one (it then
// compresses them itself), and the pictures of the parent's other threads,
// which the child never finishes, are left alone.
//
// Failure: a pool that cannot be made, or threads that cannot start, leave
// the work to the calling threads (fewer threads, the same bytes).
#ifndef KUVET_DRIVER_COMPRESSION_POOL_H
#define KUVET_DRIVER_COMPRESSION_POOL_H

#include "driver/deflate_chunk.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <zlib.h>

namespace vordel {

class CompressionPool;
class PoolMember;

enum class TaskState { Free, Queued, Running, Done };

// A chunk as the pool sees it; the member owns it and its state, which
// changes only under the pool's lock once the member joined.
struct PoolTask {
    TaskState state = TaskState::Free;
    bool byCaller = false; // Running on the member's own calling thread
    PoolMember *member = nullptr;
    PoolTask *previous = nullptr, *next = nullptr; // in the queue while Queued
};

// What a chunk is compressed with: one raw deflate stream, made when first
// needed, and room for a candidate's trial output.
struct ChunkCompressor {
    z_stream stream = {};
    bool ready = false;
    DeflateOutput trial;

    ChunkCompressor() = default;
    ChunkCompressor(const ChunkCompressor &) = delete;
    ChunkCompressor &operator=(const ChunkCompressor &) = delete;
    ~ChunkCompressor();
    // Null when zlib cannot have its memory.
    z_stream *prepare();
};

class PoolMember {
  public:
    PoolMember();
    PoolMember(const PoolMember &) = delete;
    PoolMember &operator=(const PoolMember &) = delete;

    // On a pool thread, outside the lock.  False when `compressor` cannot be
    // made ready: the task is queued again and the thread leaves the pool.
    virtual bool runTask(PoolTask &task, ChunkCompressor &compressor) = 0;
    // In a child after fork, under the pool's lock: what the member recorded
    // of the parent's processes (its helpers' ids) is forgotten, and when
    // `ownThread` (its calling thread is the one that forked) the tasks the
    // parent's threads were running are queued again for it to run.
    virtual void afterFork(CompressionPool &pool, bool ownThread) = 0;

  protected:
    ~PoolMember();

  private:
    friend class CompressionPool;
    pthread_cond_t done_; // a task of this member finished, or went back to the queue
    pthread_t caller_{};  // the thread that joined
    int threads_ = 1;     // at most this many of its tasks on pool threads at once
    int running_ = 0;     // on pool threads now
    PoolMember *nextMember_ = nullptr;
};

class CompressionPool {
  public:
    static constexpr int kMostThreads = 16;

    // Joins `member`, which may have `threads` tasks running on the pool's
    // threads at once, starting threads up to that number.  Null when there
    // is no pool to have: the member then compresses on its calling thread.
    static CompressionPool *join(PoolMember &member, int threads);
    // Drops the member's queued tasks, waits for its running ones and
    // leaves; the last member to leave ends the threads.
    void leave(PoolMember &member);

    void lock() { pthread_mutex_lock(&lock_); }
    void unlock() { pthread_mutex_unlock(&lock_); }

    // The rest under the lock.
    void queue(PoolTask &task);
    // A queued task taken back by its member's calling thread, which runs
    // it; false when it is not queued (a thread has it, or it is done).
    bool takeBack(PoolTask &task);
    void dropQueued(PoolMember &member);
    // Waits until one of the member's tasks finishes or goes back to the
    // queue, or until `deadline` (CLOCK_MONOTONIC; null: none) passes, then
    // false.  Meanwhile the caller's core counts as free.
    bool waitForTask(PoolMember &member, const timespec *deadline);
    int runningOf(const PoolMember &member) const { return member.running_; }
    // Whether one more task of `member` would find a thread and a core soon
    // (at most two tasks queued or running for every core free to the
    // threads): only then is another chunk's memory worth having.
    bool hasRoomFor(const PoolMember &member) const;
    // The shared bound on chunk memory beyond each picture's first chunk:
    // true, and counted, when `bytes` more fit.
    bool reserve(size_t bytes);
    void release(size_t bytes);

  private:
    CompressionPool();
    ~CompressionPool();
    static void *threadMain(void *self);
    void workLoop();
    void startThreads(int wanted);
    void stopThreads();
    PoolTask *pick() const;
    int coresForThreads() const;
    void unlink(PoolTask &task);
    static void prepareFork();
    static void parentAfterFork();
    static void childAfterFork();
    void forgetThreadsInChild();

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work_; // a task queued, a core freed, or the end
    PoolTask *head_ = nullptr, *tail_ = nullptr;
    PoolMember *members_ = nullptr;
    int memberCount_ = 0;
    int waitingCallers_ = 0;
    int running_ = 0;
    int queued_ = 0;
    int mostBusy_ = 2; // calling threads drawing and pool threads compressing
    pthread_t threads_[kMostThreads];
    int started_ = 0;
    int alive_ = 0;
    bool stopping_ = false;
    size_t reserved_ = 0;
};

} // namespace vordel

#endif
