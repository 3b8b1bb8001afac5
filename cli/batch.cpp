// Worker threads over a shared list of conversions.
#include "cli/batch.h"

#include "cli/commands.h"
#include "cli/out_of_memory.h"
#include "cli/replacement_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

namespace kv::cli {

namespace {

struct Batch {
    const FilterLibrary &filter;
    const std::vector<ConvertJob> &jobs;
    ProgressBar bar;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex printing;

    Batch(const FilterLibrary &f, const std::vector<ConvertJob> &j) : filter(f), jobs(j) {}

    void showProgress() {
        const size_t finished = done.load();
        try {
            bar.show(std::to_string(finished) + "/" + std::to_string(jobs.size()) + " files",
                     static_cast<int>(finished * 100 / jobs.size()));
        } catch (const std::bad_alloc &) {
            // the bar shows again at the next file
        }
    }

    void reportFailure(size_t index, const ConvertResult &result) {
        failed = true;
        if (result.status == KUVET_STATUS_CANCELLED && cancelRequested())
            return;
        const std::string line = describeFailure(jobs[index], result);
        std::lock_guard<std::mutex> lock(printing);
        bar.clear();
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    // An exception must not leave a worker's thread (that ends the process):
    // memory running out fails this file, whose output is already cleaned up.
    void runOne(uintptr_t setup, size_t index) {
        try {
            const ConvertResult result = convertOne(filter, setup, jobs[index], nullptr);
            if (!result.ok())
                reportFailure(index, result);
        } catch (const std::bad_alloc &) {
            failed = true;
            std::lock_guard<std::mutex> lock(printing);
            bar.clear();
            printMemoryRanOut(jobs[index].input.c_str());
        }
        ++done;
        showProgress();
    }

    void work(uintptr_t setup) {
        while (!cancelRequested()) {
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size())
                return;
            runOne(setup, i);
        }
    }
};

std::string lowered(std::string text) {
    for (char &c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

} // namespace

std::string batchOutputName(const std::string &dir, const std::string &input,
                            const std::string &format) {
    const size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    if (name.size() > 4 && lowered(name.substr(name.size() - 4)) == ".xwd")
        name.resize(name.size() - 4);
    const std::string extension = format.substr(0, format.find(':'));
    std::string joined = dir;
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    return joined + name + "." + extension;
}

std::string formatForParallelWorkers(const std::string &format) {
    if (format == "png")
        return "png:threads=1";
    if (format.rfind("png:", 0) != 0)
        return format;
    for (size_t at = 4; at <= format.size();) {
        const size_t comma = std::min(format.find(',', at), format.size());
        if (format.compare(at, 8, "threads=") == 0 && comma - at >= 8)
            return format;
        at = comma + 1;
    }
    return format + ",threads=1";
}

int runBatch(const FilterLibrary &filter, const std::vector<ConvertJob> &jobs, unsigned workers) {
    if (jobs.empty())
        return kExitOk;
    if (workers == 0)
        workers = 1;
    if (workers > jobs.size())
        workers = static_cast<unsigned>(jobs.size());
    std::vector<uintptr_t> setups;
    forgetMemoryFailure();
    for (unsigned i = 0; i < workers; ++i) {
        const uintptr_t setup = filter.createSetup(0, 0, 0, 0);
        if (setup == 0)
            break;
        setups.push_back(setup);
    }
    if (setups.empty()) {
        throwIfMemoryFailed();
        std::fprintf(stderr, "kuvet: the filter could not make a setup block\n");
        return kExitFailed;
    }

    // Every worker starts at once: the filter finds and loads its driver
    // safely for imports running together.  The umask is read before any
    // of them creates a file.
    creationMask();
    Batch batch(filter, jobs);
    std::vector<std::thread> threads;
    try {
        threads.reserve(setups.size());
        for (size_t i = 1; i < setups.size(); ++i)
            threads.emplace_back([&batch, setup = setups[i]] { batch.work(setup); });
    } catch (const std::exception &) {
        // no memory or no thread for more workers: those running do the rest
    }
    batch.work(setups[0]);
    for (std::thread &t : threads)
        t.join();
    batch.bar.clear();

    for (uintptr_t setup : setups)
        filter.destroySetup(setup);
    if (cancelRequested())
        return kExitCancelled;
    return batch.failed ? kExitFailed : kExitOk;
}

} // namespace kv::cli
