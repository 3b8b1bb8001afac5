// Ctrl-C, SIGTERM and SIGHUP: the first asks every command to stop (imports
// at their next progress poll, cfb commands between and inside their
// copies), the second removes the temporary files in progress and exits at
// once with 130.
//
// The signals are blocked in every thread (batch workers and the driver's
// threads inherit that) and taken by one thread of their own.  On the first
// it wakes every thread that may be blocked in a system call (an open of a
// FIFO that no one else opens, a read of a terminal) with a signal whose
// handler does nothing and does not restart the call, again and again until
// the command ends, so a blocked open too ends in exit 130.  SIGXFSZ is
// ignored: a write past the file size limit fails with EFBIG and is
// reported as any failed write ("File too large").
#ifndef KUVET_CLI_SIGNALS_H
#define KUVET_CLI_SIGNALS_H

#include <string>

namespace kv::cli {

// Once, before any other thread starts.
void installInterruptHandler();
bool cancelRequested();

// What a cfb command throws when it sees the stop: unwinding does the
// clean-up (temporary files removed, what unpack made taken back), and
// main exits with 130.
struct Cancelled {};
void throwIfCancelled();

// Temporary outputs that the second signal removes: a path, or a name in a
// folder whose descriptor stays open until forgetTemporary.  Each returns a
// slot for forgetTemporary; there are as many as the command needs (throws
// std::bad_alloc when memory runs out).
int rememberTemporary(const std::string &path);
int rememberTemporaryIn(int folder, const std::string &name);
void forgetTemporary(int slot);

// While it lives, the calling thread is woken from a blocked system call
// once a stop is asked for.  The main thread is woken without one.
class WakeOnCancel {
  public:
    WakeOnCancel();
    ~WakeOnCancel();
    WakeOnCancel(const WakeOnCancel &) = delete;
    WakeOnCancel &operator=(const WakeOnCancel &) = delete;

  private:
    int slot_;
};

} // namespace kv::cli

#endif
