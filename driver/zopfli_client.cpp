#include "driver/zopfli_client.h"

#include "driver/core_count.h"

#include "driver/zopfli_protocol.h"
#include "port/write_all.h"

#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace vordel {
namespace {

constexpr char kHelperName[] = "vordel-zopfli";

char helperPath[4096];
pthread_once_t helperPathOnce = PTHREAD_ONCE_INIT;

void findHelper() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&findHelper), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] != '/')
        return;
    const char *slash = strrchr(info.dli_fname, '/');
    const size_t folder = size_t(slash - info.dli_fname) + 1;
    if (folder + sizeof kHelperName > sizeof helperPath)
        return;
    memcpy(helperPath, info.dli_fname, folder);
    memcpy(helperPath + folder, kHelperName, sizeof kHelperName);
}

bool sendAll(int fd, const void *data, size_t size) {
    return kv::transferAll([fd](uint8_t *p, size_t n) { return send(fd, p, n, MSG_NOSIGNAL); },
                           static_cast<uint8_t *>(const_cast<void *>(data)), size);
}

bool receiveAll(int fd, void *data, size_t size) {
    return kv::transferAll([fd](uint8_t *p, size_t n) { return recv(fd, p, n, 0); },
                           static_cast<uint8_t *>(data), size);
}

// The helper on the far end of `socket` as its standard input and output,
// with no other descriptor of the host, an empty environment and no signal
// blocked (the compressing threads block them all).
// -1 when the helper cannot be started, -ENOMEM when this process's
// memory ran out.
pid_t startHelper(int socket) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -ENOMEM;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -ENOMEM;
    }
    // Dispositions stay as exec leaves them: a signal the host catches
    // (Ctrl-C in kuvet) ends the helper, one the host ignores (a shell's
    // background job) is ignored by it too.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    char *argv[] = {const_cast<char *>(kHelperName), nullptr};
    char *envp[] = {nullptr};
    pid_t pid = -ENOMEM;
    if (posix_spawn_file_actions_adddup2(&actions, socket, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, socket, 1) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0) {
        const int error = posix_spawn(&pid, helperPath, &actions, &attributes, argv, envp);
        if (error != 0)
            pid = error == ENOMEM ? -ENOMEM : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// The helper's answer is not trusted: it must inflate, after the window,
// to exactly the chunk, and end where the next chunk can begin (after an
// empty stored block, on a byte) or, for the last, with the stream's end
// and nothing after it.
ZopfliResult inflatesToChunk(const uint8_t *dictionary, size_t dictionarySize, const uint8_t *in,
                             size_t size, bool last, const DeflateOutput &out) {
    static const uint8_t kSyncMarker[4] = {0x00, 0x00, 0xFF, 0xFF};
    if (!last && (out.size < 4 || memcmp(out.data + out.size - 4, kSyncMarker, 4) != 0))
        return ZopfliResult::HelperFailed;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return ZopfliResult::NoMemory;
    bool ok =
        dictionarySize == 0 || inflateSetDictionary(&z, dictionary, uInt(dictionarySize)) == Z_OK;
    uint8_t piece[16384];
    size_t compared = 0;
    z.next_in = out.data;
    z.avail_in = uInt(out.size);
    int status = Z_OK;
    while (ok && status == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_BLOCK); // which stops where a block ends
        const size_t made = sizeof piece - z.avail_out;
        ok = (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR) &&
             made <= size - compared && memcmp(piece, in + compared, made) == 0;
        compared += made;
        // All of a chunk's answer taken: it must end on a block boundary.
        // The last one's final block may still hold its end code in
        // inflate's bits, so it goes on to the stream's end.
        if (!last && status == Z_OK && z.avail_in == 0 && made < sizeof piece)
            break;
    }
    const bool atBlockStart =
        (z.data_type & 128) != 0 && (z.data_type & 64) == 0 && (z.data_type & 7) == 0;
    ok = ok && compared == size && z.avail_in == 0 &&
         (last ? status == Z_STREAM_END : status != Z_STREAM_END && atBlockStart);
    inflateEnd(&z);
    if (status == Z_MEM_ERROR)
        return ZopfliResult::NoMemory;
    return ok ? ZopfliResult::Done : ZopfliResult::HelperFailed;
}

// Until the helper's answer starts to arrive (it reads the whole request
// before it compresses, so the wait is here): false when `watch` asked to
// stop first.
bool awaitAnswer(int fd, const HelperWatch *watch) {
    if (watch == nullptr)
        return true;
    pollfd answer{fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&answer, 1, 100)) == 0 || (ready < 0 && errno == EINTR))
        if (ready == 0 && watch->stop(watch->context))
            return false;
    return true; // an error shows in the read that follows
}

// Threads of helpers running now, across the process: a helper takes as
// many of its parts' threads as the cores left free allow, at least one.
std::atomic<int> helperThreads{0};

int reserveThreads(int wanted) {
    const int cores = availableCores();
    int now = helperThreads.load();
    for (;;) {
        const int free = cores - now;
        const int take = wanted < free ? wanted : free < 1 ? 1 : free;
        if (helperThreads.compare_exchange_weak(now, now + take))
            return take;
    }
}

ZopfliResult exchange(int fd, int iterations, int threads, const uint8_t *dictionary,
                      size_t dictionarySize, const uint8_t *in, size_t size, bool last,
                      DeflateOutput &out, const HelperWatch *watch) {
    ZopfliRequest request;
    request.iterations = uint32_t(iterations);
    request.partSize = uint32_t(kZopfliPart);
    request.threads = uint32_t(threads);
    request.last = last ? 1 : 0;
    request.dictionarySize = uint32_t(dictionarySize);
    request.size = size;
    if (!sendAll(fd, &request, sizeof request) || !sendAll(fd, dictionary, dictionarySize) ||
        !sendAll(fd, in, size) || shutdown(fd, SHUT_WR) != 0)
        return ZopfliResult::HelperFailed;
    if (!awaitAnswer(fd, watch))
        return ZopfliResult::Stopped;
    ZopfliAnswer answer;
    // Zopfli never makes a chunk much larger than its stored form (and
    // each part's end 5 bytes); an answer claiming more is not believed.
    if (!receiveAll(fd, &answer, sizeof answer) || answer.magic != kZopfliAnswerMagic ||
        answer.size > initialChunkCapacity(size) + 1024 + 5 * (size / kZopfliPart))
        return ZopfliResult::HelperFailed;
    if (!out.reserve(size_t(answer.size)))
        return ZopfliResult::NoMemory;
    uint8_t extra;
    if (!receiveAll(fd, out.data, size_t(answer.size)) || recv(fd, &extra, 1, 0) != 0)
        return ZopfliResult::HelperFailed; // short, or something after it
    out.size = size_t(answer.size);
    return inflatesToChunk(dictionary, dictionarySize, in, size, last, out);
}

} // namespace

void RunningHelper::set(pid_t pid) {
    pthread_mutex_lock(&lock_);
    pid_ = pid;
    if (stopped_ && pid_ > 0)
        ::kill(pid_, SIGKILL);
    pthread_mutex_unlock(&lock_);
}

void RunningHelper::stop() {
    pthread_mutex_lock(&lock_);
    stopped_ = true;
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
    pthread_mutex_unlock(&lock_);
}

const char *zopfliHelperPath() {
    pthread_once(&helperPathOnce, findHelper);
    return helperPath[0] != '\0' ? helperPath : nullptr;
}

ZopfliResult zopfliChunk(int iterations, const uint8_t *dictionary, size_t dictionarySize,
                         const uint8_t *in, size_t size, bool last, DeflateOutput &out,
                         RunningHelper &running, const HelperWatch *watch, int threads) {
    if (zopfliHelperPath() == nullptr || size == 0 || size > kZopfliMostInput ||
        dictionarySize > kZopfliMostWindow)
        return ZopfliResult::HelperFailed;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return errno == ENOMEM || errno == ENOBUFS ? ZopfliResult::NoMemory
                                                   : ZopfliResult::HelperFailed;
    const pid_t pid = startHelper(ends[1]);
    close(ends[1]);
    if (pid <= 0) {
        close(ends[0]);
        return pid == -ENOMEM ? ZopfliResult::NoMemory : ZopfliResult::HelperFailed;
    }
    running.set(pid);
    const size_t parts = (size + kZopfliPart - 1) / kZopfliPart;
    int wanted = threads < int(parts) ? threads : int(parts);
    wanted = wanted < 1 ? 1 : wanted > int(kZopfliMostThreads) ? int(kZopfliMostThreads) : wanted;
    const int taken = reserveThreads(wanted);
    ZopfliResult result = exchange(ends[0], iterations, taken, dictionary, dictionarySize, in, size,
                                   last, out, watch);
    helperThreads.fetch_sub(taken);
    if (result == ZopfliResult::Stopped)
        ::kill(pid, SIGKILL); // not reaped yet: still this helper
    close(ends[0]);
    running.set(0); // before the reap: see RunningHelper
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A host that ignores SIGCHLD reaps its children itself (ECHILD): the
    // whole answer, read to its end and checked, is then what counts.
    if (result != ZopfliResult::Stopped && waited == pid && WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGHUP ||
         WTERMSIG(status) == SIGQUIT))
        result = ZopfliResult::Interrupted;
    else if (result == ZopfliResult::Done && waited == pid &&
             !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        result = ZopfliResult::HelperFailed;
    if (result != ZopfliResult::Done)
        out.size = 0;
    return result;
}

} // namespace vordel
