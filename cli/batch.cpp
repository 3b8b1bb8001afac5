// Worker threads over a shared list of conversions.
#include "cli/batch.h"

#include "cli/ascii_case.h"
#include "cli/commands.h"
#include "cli/memory_budget.h"
#include "cli/messages.h"
#include "cli/output_formats.h"
#include "cli/replacement_file.h"
#include "driver/output_policy.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>

namespace kv::cli {

namespace {

// What converting `job` holds beyond the streaming formats' small buffers,
// from the picture's size in its header; 0 when the format streams or the
// header cannot be read (the conversion then fails at once anyway).
uint64_t heldMemoryOf(const FilterLibrary &filter, const ConvertJob &job) {
    vordel::OutputFormat format;
    if (vordel::parseOutputFormat(job.format.c_str(), format) != 0 ||
        vordel::heldMemoryBytes(format, 1, 1) == 0 || filter.getFileInfoEx == nullptr ||
        job.input.size() >= KUVET_TEXT_FIELD || job.input == "-")
        return 0;
    XWDINFO info{};
    info.lSize = sizeof info;
    const uint32_t flags = job.strict ? 0 : KUVET_INFO_EXTENDED_FORMATS;
    if (filter.getFileInfoEx(job.input.c_str(), &info, 0, nullptr, flags) != 0)
        return 0;
    return vordel::heldMemoryBytes(format, info.nWidth, info.nHeight);
}

// Whether the driver works on `job`'s output after its last row (a PNG it
// held, WebP), reporting its own progress then.
bool worksAfterRows(const ConvertJob &job) {
    vordel::OutputFormat format;
    return vordel::parseOutputFormat(job.format.c_str(), format) == 0 &&
           (format.kind == vordel::FormatKind::Png || format.kind == vordel::FormatKind::Webp);
}

// The bar's measure is bytes of input: the files done, and of each file in
// progress its share (ConversionShare), over the size of all inputs.
struct Batch {
    const FilterLibrary &filter;
    const std::vector<ConvertJob> &jobs;
    const unsigned workers;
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
    MemoryBudget memory{batchMemoryLimit()};

    Batch(const FilterLibrary &f, const std::vector<ConvertJob> &j, unsigned w)
        : filter(f), jobs(j), workers(w), inProgress(new std::atomic<uint64_t>[w]) {
        for (unsigned i = 0; i < workers; ++i)
            inProgress[i] = 0;
        for (const ConvertJob &job : jobs) {
            struct stat st;
            sizes.push_back(stat(job.input.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                ? static_cast<uint64_t>(st.st_size)
                                : 0);
            totalBytes += sizes.back();
        }
    }

    void showProgress() {
        const size_t finished = done.load();
        int percent = 0;
        if (totalBytes > 0) {
            uint64_t bytes = bytesDone.load();
            for (unsigned i = 0; i < workers; ++i)
                bytes += inProgress[i].load();
            percent = static_cast<int>(bytes * 100 / totalBytes);
        } else {
            percent = static_cast<int>(finished * 100 / jobs.size());
        }
        try {
            bar.show(std::to_string(finished) + "/" + std::to_string(jobs.size()) + " files",
                     percent);
        } catch (const std::bad_alloc &) {
            // the bar shows again at the next poll
        }
    }

    void reportFailure(size_t index, const ConvertResult &result) {
        failed = true;
        const std::string line = describeFailure(jobs[index], result);
        std::lock_guard<std::mutex> lock(printing);
        bar.clear();
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    // An exception must not leave a worker's thread (that ends the process):
    // memory running out fails this file, whose output is already cleaned up.
    void runOne(uintptr_t setup, unsigned worker, size_t index) {
        const uint64_t size = sizes[index];
        const uint64_t held = workers > 1 ? heldMemoryOf(filter, jobs[index]) : 0;
        if (!memory.acquire(held)) {
            failed = true;
            return; // cancelled while waiting: counted with the files not converted
        }
        const struct Release {
            MemoryBudget &budget;
            uint64_t bytes;
            ~Release() { budget.release(bytes); }
        } release{memory, held};
        try {
            ConversionShare share(size, worksAfterRows(jobs[index]));
            const ConvertResult result = convertOne(filter, setup, jobs[index], [&](int percent) {
                inProgress[worker] = share.poll(percent);
                showProgress();
            });
            inProgress[worker] = 0;
            if (result.status == KUVET_STATUS_CANCELLED && cancelRequested()) {
                failed = true;
                return; // not done: the cancel's summary counts it with the rest
            }
            if (result.ok())
                ++converted;
            else
                reportFailure(index, result);
        } catch (const std::bad_alloc &) {
            inProgress[worker] = 0;
            failed = true;
            std::lock_guard<std::mutex> lock(printing);
            bar.clear();
            printMemoryRanOut(jobs[index].input.c_str());
        }
        bytesDone += size;
        ++done;
        showProgress();
    }

    void work(uintptr_t setup, unsigned worker) {
        const WakeOnCancel wake; // a stop ends an open blocked on a FIFO
        while (!cancelRequested()) {
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size())
                return;
            runOne(setup, worker, i);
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

} // namespace

std::string batchOutputName(const std::string &dir, const std::string &input,
                            const std::string &format) {
    const size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    if (name.size() > 4 && kv::asciiLowered(name.substr(name.size() - 4)) == ".xwd")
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
    Batch batch(filter, jobs, static_cast<unsigned>(setups.size()));
    batch.showProgress(); // the bar shows before the first file is done
    std::vector<std::thread> threads;
    try {
        threads.reserve(setups.size());
        for (unsigned w = 1; w < setups.size(); ++w)
            threads.emplace_back([&batch, setup = setups[w], w] { batch.work(setup, w); });
    } catch (const std::exception &) {
        // no memory or no thread for more workers: those running do the rest
    }
    batch.work(setups[0], 0);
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
