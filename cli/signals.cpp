#include "cli/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

std::atomic<int> interrupts{0};

// Temporary outputs the second signal removes, each a name in a folder
// whose descriptor the command holds (AT_FDCWD for a path): the folder
// cannot be swapped for a link under the clean-up.  As many as the command
// has (a batch may run any number of workers); a freed slot is reused.
struct Temporary {
    int folder = AT_FDCWD;
    std::string name;
    bool used = false;
};
// A T made in static storage and never destroyed: the signal thread may
// still read the tables while the process exits and runs its static
// destructors.  Making one allocates nothing (an empty vector, a mutex).
template <typename T> class Immortal {
  public:
    Immortal() { new (storage_) T(); }
    T &get() { return *std::launder(reinterpret_cast<T *>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

Immortal<std::mutex> temporaryLockStorage;
Immortal<std::vector<Temporary>> temporariesStorage;
std::mutex &temporaryLock = temporaryLockStorage.get();
std::vector<Temporary> &temporaries = temporariesStorage.get();

// Threads to wake; the lock keeps a thread from leaving while it is woken.
Immortal<std::mutex> wakeLockStorage;
std::mutex &wakeLock = wakeLockStorage.get();
struct Waking {
    pthread_t thread;
    bool used;
};
Immortal<std::vector<Waking>> wakeThreadsStorage;
std::vector<Waking> &wakeThreads = wakeThreadsStorage.get();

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
    for (const Waking &w : wakeThreads)
        if (w.used)
            pthread_kill(w.thread, wakeSignal());
}

[[noreturn]] void exitAtOnce() {
    // Taken and never given back: nothing may add a file after this.
    temporaryLock.lock();
    for (const Temporary &t : temporaries)
        if (t.used)
            unlinkat(t.folder, t.name.c_str(), 0);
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

// -1 when the table cannot grow (memory ran out as a thread started): that
// thread then goes unwoken, as it cannot be told from inside a constructor.
int addWake(pthread_t thread) noexcept try {
    std::lock_guard<std::mutex> lock(wakeLock);
    for (size_t i = 0; i < wakeThreads.size(); ++i) {
        if (!wakeThreads[i].used) {
            wakeThreads[i] = Waking{thread, true};
            return static_cast<int>(i);
        }
    }
    wakeThreads.push_back(Waking{thread, true});
    return static_cast<int>(wakeThreads.size() - 1);
} catch (const std::bad_alloc &) {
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
    return rememberTemporaryIn(AT_FDCWD, path);
}

int rememberTemporaryIn(int folder, const std::string &name) {
    Temporary entry{folder, name, true}; // copied before the lock is taken
    std::lock_guard<std::mutex> lock(temporaryLock);
    for (size_t i = 0; i < temporaries.size(); ++i) {
        if (!temporaries[i].used) {
            temporaries[i] = std::move(entry);
            return static_cast<int>(i);
        }
    }
    temporaries.push_back(std::move(entry));
    return static_cast<int>(temporaries.size() - 1);
}

void forgetTemporary(int slot) {
    std::lock_guard<std::mutex> lock(temporaryLock);
    if (slot >= 0 && static_cast<size_t>(slot) < temporaries.size())
        temporaries[static_cast<size_t>(slot)].used = false;
}

WakeOnCancel::WakeOnCancel() : slot_(addWake(pthread_self())) {}

WakeOnCancel::~WakeOnCancel() {
    std::lock_guard<std::mutex> lock(wakeLock);
    if (slot_ >= 0)
        wakeThreads[static_cast<size_t>(slot_)].used = false;
}

} // namespace kv::cli
