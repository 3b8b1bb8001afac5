// What the host does with the filter's status calls: a progress bar on a
// terminal, Ctrl-C turned into a stop, and the first error the filter reported.
#ifndef KUVET_CLI_PROGRESS_H
#define KUVET_CLI_PROGRESS_H

#include "cli/signals.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kv::cli {

// A one-line bar on standard error, drawn only when that is a terminal.
class ProgressBar {
  public:
    ProgressBar();
    void show(const std::string &label, int percent);
    void clear();

  private:
    bool enabled_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    std::string lastLabel_;
    std::mutex mutex_;
};

// Host value of the status procedure, one per import.
struct ImportReport {
    std::function<void(int percent)> progress; // empty: no one is told
    int32_t firstError = 0;                    // first error code the filter reported, 0 for none
    bool outOfMemory = false; // the progress could not be shown: the import was stopped
};

// The host status procedure; its host value is an ImportReport address.
intptr_t statusProcedure(intptr_t host, intptr_t kind, intptr_t code, intptr_t p1, intptr_t p2,
                         intptr_t p3, intptr_t p4);

} // namespace kv::cli

#endif
