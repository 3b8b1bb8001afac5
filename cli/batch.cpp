// Worker threads over a shared list of conversions.
#include "cli/batch.h"

#include "cli/commands.h"
#include "cli/output_formats.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace kv::cli {

namespace {

// The bar's measure is bytes of input: the files done, and of each file in
// progress its percentage of its size, over the size of all inputs.
struct Batch {
    const FilterLibrary &filter;
    const std::vector<ConvertJob> &jobs;
    std::vector<uint64_t> sizes; // of each input, 0 when it cannot be looked at
    uint64_t totalBytes = 0;
    // Bytes of the file each worker is on, read as far as its last poll.
    std::unique_ptr<std::atomic<uint64_t>[]> inProgress;
    ProgressBar bar;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0}, converted{0};
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<bool> failed{false};
    std::mutex printing;

    Batch(const FilterLibrary &f, const std::vector<ConvertJob> &j, unsigned workers)
        : filter(f), jobs(j), inProgress(new std::atomic<uint64_t>[workers]) {
        for (unsigned w = 0; w < workers; ++w)
            inProgress[w] = 0;
        for (const ConvertJob &job : jobs) {
            struct stat st;
            sizes.push_back(stat(job.input.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                ? static_cast<uint64_t>(st.st_size)
                                : 0);
            totalBytes += sizes.back();
        }
    }

    void showProgress(unsigned workers) {
        const size_t finished = done.load();
        int percent = 0;
        if (totalBytes > 0) {
            uint64_t bytes = bytesDone.load();
            for (unsigned w = 0; w < workers; ++w)
                bytes += inProgress[w].load();
            percent = static_cast<int>(bytes * 100 / totalBytes);
        } else {
            percent = static_cast<int>(finished * 100 / jobs.size());
        }
        bar.show(std::to_string(finished) + "/" + std::to_string(jobs.size()) + " files", percent);
    }

    void runOne(uintptr_t setup, unsigned worker, unsigned workers, size_t index) {
        const uint64_t size = sizes[index];
        const ConvertResult result = convertOne(filter, setup, jobs[index], [&](int percent) {
            inProgress[worker] = size * static_cast<uint64_t>(percent < 0 ? 0 : percent) / 100;
            showProgress(workers);
        });
        inProgress[worker] = 0;
        if (result.status == KUVET_STATUS_CANCELLED && cancelRequested()) {
            failed = true;
            return; // not done: the cancel's summary counts it with the rest
        }
        bytesDone += size;
        ++done;
        if (result.ok()) {
            ++converted;
        } else {
            failed = true;
            std::lock_guard<std::mutex> lock(printing);
            bar.clear();
            std::fprintf(stderr, "%s\n", describeFailure(jobs[index], result).c_str());
        }
        showProgress(workers);
    }

    void work(uintptr_t setup, unsigned worker, unsigned workers) {
        while (!cancelRequested()) {
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size())
                return;
            runOne(setup, worker, workers, i);
        }
    }

    // After a cancel: what was done, and that the rest was not.
    void reportCancel() const {
        const size_t ok = converted.load(), bad = done.load() - ok;
        std::string line = "kuvet: cancelled: " + std::to_string(ok) + " of " +
                           std::to_string(jobs.size()) + " files converted";
        if (bad > 0)
            line += ", " + std::to_string(bad) + " failed";
        line += "; the other " + std::to_string(jobs.size() - ok - bad) + " were not converted";
        std::fprintf(stderr, "%s\n", line.c_str());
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
    std::string joined = dir;
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    return joined + name + "." + extensionOfFormat(format);
}

int runBatch(const FilterLibrary &filter, const std::vector<ConvertJob> &jobs, unsigned workers) {
    if (jobs.empty())
        return kExitOk;
    if (workers == 0)
        workers = 1;
    if (workers > jobs.size())
        workers = static_cast<unsigned>(jobs.size());
    std::vector<uintptr_t> setups;
    for (unsigned i = 0; i < workers; ++i) {
        const uintptr_t setup = filter.createSetup(0, 0, 0, 0);
        if (setup == 0)
            break;
        setups.push_back(setup);
    }
    if (setups.empty()) {
        std::fprintf(stderr, "kuvet: the filter could not make a setup block\n");
        return kExitFailed;
    }
    workers = static_cast<unsigned>(setups.size());

    Batch batch(filter, jobs, workers);
    batch.showProgress(workers); // the bar shows before the first file is done
    // The first import runs alone: the filter's one-time set-up (its driver
    // loader records a path) then never races with another import.
    batch.next = 1;
    batch.runOne(setups[0], 0, workers, 0);
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w)
        threads.emplace_back(
            [&batch, setup = setups[w], w, workers] { batch.work(setup, w, workers); });
    batch.work(setups[0], 0, workers);
    for (std::thread &t : threads)
        t.join();
    batch.bar.clear();

    for (uintptr_t setup : setups)
        filter.destroySetup(setup);
    if (cancelRequested()) {
        batch.reportCancel();
        return kExitCancelled;
    }
    return batch.failed ? kExitFailed : kExitOk;
}

} // namespace kv::cli
