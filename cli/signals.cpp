#include "cli/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace kv::cli {

namespace {

std::atomic<int> interrupts{0};

// Slots read by the signal thread on its way out: a path is written before
// its slot is marked in use.
constexpr int kSlots = 256;
constexpr size_t kSlotPath = 4096;
char slotPaths[kSlots][kSlotPath];
std::atomic<bool> slotUsed[kSlots];

// Threads to wake; the lock keeps a thread from leaving while it is woken.
constexpr int kWakeSlots = 1024;
std::mutex wakeLock;
pthread_t wakeThreads[kWakeSlots];
bool wakeUsed[kWakeSlots];

constexpr long kWakeEveryNanoseconds = 20 * 1000 * 1000;

int wakeSignal() {
    return SIGRTMIN;
}

void onWake(int) {} // only there to interrupt a blocked call

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void wakeEveryone() {
    std::lock_guard<std::mutex> lock(wakeLock);
    for (int i = 0; i < kWakeSlots; ++i)
        if (wakeUsed[i])
            pthread_kill(wakeThreads[i], wakeSignal());
}

[[noreturn]] void exitAtOnce() {
    for (int i = 0; i < kSlots; ++i)
        if (slotUsed[i].load())
            unlink(slotPaths[i]);
    _exit(130);
}

void *takeSignals(void *) {
    const sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    interrupts.store(1);
    // A thread may check for the stop just before it blocks: the wake is
    // sent again until the command is over.
    for (;;) {
        wakeEveryone();
        const timespec every{0, kWakeEveryNanoseconds};
        if (sigtimedwait(&set, nullptr, &every) > 0)
            exitAtOnce();
    }
}

int addWake(pthread_t thread) {
    std::lock_guard<std::mutex> lock(wakeLock);
    for (int i = 0; i < kWakeSlots; ++i) {
        if (!wakeUsed[i]) {
            wakeThreads[i] = thread;
            wakeUsed[i] = true;
            return i;
        }
    }
    return -1;
}

} // namespace

void installInterruptHandler() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction wake;
    std::memset(&wake, 0, sizeof wake);
    wake.sa_handler = onWake; // no SA_RESTART: the blocked call returns EINTR
    sigemptyset(&wake.sa_mask);
    sigaction(wakeSignal(), &wake, nullptr);
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t taker;
    if (pthread_create(&taker, nullptr, takeSignals, nullptr) == 0)
        pthread_detach(taker);
    else
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr); // the default: the signal ends kuvet
    addWake(pthread_self());
}

bool cancelRequested() {
    return interrupts.load() != 0;
}

void throwIfCancelled() {
    if (cancelRequested())
        throw Cancelled{};
}

int rememberTemporary(const std::string &path) {
    if (path.size() >= kSlotPath)
        return -1;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < kSlots; ++i) {
        if (!slotUsed[i].load()) {
            std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
            slotUsed[i].store(true);
            return i;
        }
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot >= 0 && slot < kSlots)
        slotUsed[slot].store(false);
}

WakeOnCancel::WakeOnCancel() : slot_(addWake(pthread_self())) {}

WakeOnCancel::~WakeOnCancel() {
    std::lock_guard<std::mutex> lock(wakeLock);
    if (slot_ >= 0)
        wakeUsed[slot_] = false;
}

} // namespace kv::cli
