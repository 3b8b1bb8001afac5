// The calling thread's reason for its last failure (GetLastReason), as the
// library's code sets it.
//
// Entry points open a ReasonScope: the outermost one clears the reason, so
// every call the host makes starts with none, while the library's calls to
// its own exported functions (and a host's calls from inside its status or
// I/O procedure) keep what the outer call found.  Within one call the first
// reason set stays; later, more general ones (the import's "the header was
// refused" after the check said which field) do not replace it.
#ifndef KUVET_PORT_LAST_REASON_H
#define KUVET_PORT_LAST_REASON_H

#include <kuvet/status.h>

#include <cstddef>
#include <cstdint>

namespace kv {

class ReasonScope {
  public:
    ReasonScope();
    ~ReasonScope();
    ReasonScope(const ReasonScope &) = delete;
    ReasonScope &operator=(const ReasonScope &) = delete;

    // For results that mean success: the outermost call leaves no reason
    // behind even when a step inside it failed and was recovered from.
    int32_t status(int32_t result);
    uintptr_t handle(uintptr_t result);
};

// Sets the reason unless one is set already; the sentence is printf-formatted.
void setReason(int32_t reason, int32_t status, int32_t error, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// As setReason, and returns `status`: a failure that returns its status is
// one statement, `return kv::failWith(KUVET_REASON_..., status, 0, "...")`.
int32_t failWith(int32_t reason, int32_t status, int32_t error, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// "out of memory: N bytes could not be allocated", for every failed
// allocation of the library (status 27, errno ENOMEM).
void noteNoMemory(size_t bytes);

// The generic sentence for a status code, when nothing more precise was set.
void setReasonForStatus(int32_t status);

// The reason code (KUVET_REASON_*) a status code stands for by itself.
int32_t reasonCodeForStatus(int32_t status);

// Drops the reason of a step whose failure the caller recovered from.
void clearReason();

bool hasReason();
int32_t currentReason();

} // namespace kv

#endif
