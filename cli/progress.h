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

// How far one conversion of a batch is, from its progress polls, in bytes of
// its input (`bytes`), never going back.  The filter's polls say how much of
// the input is read.  An output the driver still works on after the last
// row (`workAfterRows`: a held PNG's compression, WebP's encoding) then
// reports its own percentage from 0: the reading fills the first half of
// the share and that work the second, so the bar moves during it too.  The
// driver's work is told from the reading by its percentage falling (by more
// than a few points, or below a 100 the reading reached).
class ConversionShare {
  public:
    ConversionShare(uint64_t bytes, bool workAfterRows) : bytes_(bytes), after_(workAfterRows) {}
    uint64_t poll(int percent);

  private:
    uint64_t bytes_;
    bool after_;
    int highestRead_ = 0;
    bool driverWork_ = false;
    uint64_t share_ = 0;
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
