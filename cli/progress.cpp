// Status calls and the progress bar.
#include "cli/progress.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

namespace kv::cli {

namespace {

constexpr intptr_t kKindProgress = 0;
constexpr intptr_t kKindQuestion = 2;
constexpr intptr_t kKindError = 3;
constexpr intptr_t kCodeStop = 61;
constexpr int kBarWidth = 30;

} // namespace

ProgressBar::ProgressBar() : enabled_(isatty(STDERR_FILENO) == 1) {}

void ProgressBar::show(const std::string &label, int percent) {
    if (!enabled_)
        return;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    std::lock_guard<std::mutex> lock(mutex_);
    if (percent == lastPercent_ && label == lastLabel_)
        return;
    lastPercent_ = percent;
    lastLabel_ = label;
    const int filled = percent * kBarWidth / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% %s\033[K", filled, "##############################",
                 kBarWidth - filled, "", percent, label.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    drawn_ = false;
    lastPercent_ = -1;
}

uint64_t ConversionShare::poll(int percent) {
    constexpr int kFall = 20; // the driver's own polls while rows arrive lag the filter's a little
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (after_ && !driverWork_ &&
        (percent + kFall < highestRead_ || (highestRead_ == 100 && percent < 100)))
        driverWork_ = true;
    uint64_t share = 0;
    if (!after_)
        share = bytes_ * uint64_t(percent) / 100;
    else if (!driverWork_)
        share = bytes_ / 2 * uint64_t(percent) / 100;
    else
        share = bytes_ / 2 + (bytes_ - bytes_ / 2) * uint64_t(percent) / 100;
    if (!driverWork_ && percent > highestRead_)
        highestRead_ = percent;
    share_ = share > share_ ? share : share_;
    return share_;
}

// Progress polls carry the percentage and ask whether to stop; the stop
// confirmation follows a non-zero answer.  Messages are not shown: every
// failure also comes back as the import's status, which the host words.
intptr_t statusProcedure(intptr_t host, intptr_t kind, intptr_t code, intptr_t p1, intptr_t,
                         intptr_t, intptr_t) {
    auto *report = reinterpret_cast<ImportReport *>(host);
    if (kind == kKindProgress && code == 0) {
        // No exception may unwind through the filter, which has no handlers.
        try {
            if (report->progress)
                report->progress(static_cast<int>(p1));
        } catch (const std::bad_alloc &) {
            report->outOfMemory = true;
        }
        return cancelRequested() || report->outOfMemory ? 1 : 0;
    }
    if (kind == kKindQuestion && code == kCodeStop)
        return cancelRequested() || report->outOfMemory ? 1 : 0;
    if (kind == kKindError && report->firstError == 0)
        report->firstError = static_cast<int32_t>(code);
    return 0;
}

} // namespace kv::cli
