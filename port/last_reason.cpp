#include "port/last_reason.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace kv {

namespace {

struct ThreadReason {
    KUVETREASON reason;
    int depth; // entry points of the library on this thread's stack
};

// Each thread's record hangs from a key, not from thread_local storage: a
// library loaded with dlopen gets its thread-local block from malloc on a
// thread's first touch, and glibc aborts the process when that fails.  The
// first 32 keys of a process need no allocation, and a record that cannot
// be had leaves the thread with the fixed "out of memory" reason below.
pthread_key_t g_key;
// Kept apart from g_key because pthread_key_t has no value that means "no key". While this is
// false, current returns null, so nothing is recorded and reads report no reason.
bool g_haveKey = false;

// Recognised by its address. It is constant and shared between threads, so it must never be
// written to or freed; writable and releaseRecord both test for it.
const ThreadReason kNoRoom = {{KUVET_REASON_NO_MEMORY, KUVET_STATUS_NO_MEMORY, ENOMEM, 0,
                               "out of memory: no room for the thread's reason"},
                              0};

// Runs at thread exit with the thread's non-null key value, which may be the static kNoRoom rather
// than heap memory.
void releaseRecord(void *record) {
    if (record != &kNoRoom)
        std::free(record);
}

__attribute__((constructor)) void createKey() {
    g_haveKey = pthread_key_create(&g_key, releaseRecord) == 0;
}

// After an unload no thread may run the key's destructor, which is code of
// this library; records of threads still alive are left to the heap.
__attribute__((destructor)) void deleteKey() {
    if (g_haveKey)
        pthread_key_delete(g_key);
    // A call that still arrives later in the unload then finds no key instead of using a deleted
    // one.
    g_haveKey = false;
}

const ThreadReason *current() {
    if (!g_haveKey)
        return nullptr;
    return static_cast<const ThreadReason *>(pthread_getspecific(g_key));
}

// Null both when the thread has no record and when it holds kNoRoom, so casting const away only
// reaches records that came from calloc.
ThreadReason *writable() {
    const ThreadReason *record = current();
    return record == &kNoRoom ? nullptr : const_cast<ThreadReason *>(record);
}

// The thread's record, made on its first call; null when it cannot be.
ThreadReason *acquire() {
    // A thread holding kNoRoom gets null here and tries the allocation again, so a passing
    // shortage does not cost it its reasons for good.
    if (ThreadReason *record = writable())
        return record;
    if (!g_haveKey)
        return nullptr;
    // Zeroed memory means depth 0 and an empty reason, the state that a first ReasonScope expects.
    auto *record = static_cast<ThreadReason *>(std::calloc(1, sizeof(ThreadReason)));
    if (record == nullptr || pthread_setspecific(g_key, record) != 0) {
        // Covers both failures, since free accepts null. If storing kNoRoom fails too, the key's
        // value stays null and reads report no reason.
        std::free(record);
        pthread_setspecific(g_key, &kNoRoom);
        return nullptr;
    }
    return record;
}

// The codes' own sentences, for failures reported without a more precise
// reason: the one table of the status codes.
struct StatusSentence {
    int32_t status;
    int32_t reason; // the KUVET_REASON_* the status stands for by itself
    const char *sentence;
};

constexpr StatusSentence kStatusSentences[] = {
    {KUVET_STATUS_FAILED, KUVET_REASON_DATA_SHORT, "the picture could not be decoded"},
    {KUVET_STATUS_BAD_SETUP, KUVET_REASON_BAD_ARGUMENT,
     "the setup block is not one made by xCreateSetup"},
    {KUVET_STATUS_HEADER_UNREADABLE, KUVET_REASON_HEADER_SHORT,
     "the 100-byte XWD header could not be read"},
    {KUVET_STATUS_HEADER_REFUSED, KUVET_REASON_HEADER_REFUSED, "the XWD header was refused"},
    {KUVET_STATUS_INPUT_NOT_OPENED, KUVET_REASON_INPUT_NOT_OPENED, "the input could not be opened"},
    {KUVET_STATUS_DEVICE_DENIED, KUVET_REASON_DRIVER_FAILED, "the output device is not available"},
    {KUVET_STATUS_DRIVER_CALL_REFUSED, KUVET_REASON_DRIVER_FAILED,
     "the output driver refused a drawing call"},
    {KUVET_STATUS_DRIVER_SETTING_REFUSED, KUVET_REASON_DRIVER_FAILED,
     "the output driver refused a picture setting"},
    {KUVET_STATUS_DEVICE_NOT_OPENED, KUVET_REASON_OUTPUT_NOT_CREATED,
     "the output could not be created"},
    {KUVET_STATUS_UNKNOWN_FORMAT, KUVET_REASON_UNKNOWN_FORMAT,
     "the output format or one of its options is unknown"},
    {KUVET_STATUS_BAD_GEOMETRY, KUVET_REASON_DRIVER_FAILED,
     "the output driver refused the raster's geometry"},
    {KUVET_STATUS_WRITE_FAILED, KUVET_REASON_WRITE_FAILED, "writing the output failed"},
    {KUVET_STATUS_DRIVER_NO_ROOM, KUVET_REASON_DRIVER_FAILED, "the output driver ran out of room"},
    {KUVET_STATUS_DRIVER_FAILED, KUVET_REASON_DRIVER_FAILED, "the output driver failed"},
    {KUVET_STATUS_NO_MEMORY, KUVET_REASON_NO_MEMORY, "out of memory"}, // a failed load says more
    {KUVET_STATUS_CANCELLED, KUVET_REASON_CANCELLED, "cancelled"},
    {KUVET_STATUS_DRIVER_NOT_READY, KUVET_REASON_DRIVER_FAILED, "the output driver is not ready"},
    {KUVET_STATUS_INFO_ITEM, KUVET_REASON_INFO_VALUE,
     "a value does not fit the file information record"},
    {KUVET_STATUS_INFO_VALUE, KUVET_REASON_INFO_VALUE,
     "a value does not fit the file information record"},
    {KUVET_STATUS_INFO_SIZE, KUVET_REASON_BAD_ARGUMENT,
     "the file information record's size is outside 1 to 64"},
};

// A status code's sentence and reason code; null (and the driver's reason)
// for one the table lacks.
const char *statusSentence(int32_t status, int32_t *reason) {
    for (const StatusSentence &entry : kStatusSentences)
        if (entry.status == status) {
            *reason = entry.reason;
            return entry.sentence;
        }
    *reason = KUVET_REASON_DRIVER_FAILED;
    return nullptr;
}

} // namespace

ReasonScope::ReasonScope() {
    ThreadReason *record = acquire();
    // The old depth is tested: going from 0 to 1 empties the reason, going from 1 to 2 in a nested
    // call keeps it.
    if (record != nullptr && record->depth++ == 0)
        record->reason = KUVETREASON{};
}

ReasonScope::~ReasonScope() {
    ThreadReason *record = writable();
    // Depth can already be 0 here: if the constructor got no record and a later setReason made
    // one, that record never counted this scope.
    if (record != nullptr && record->depth > 0)
        --record->depth;
}

int32_t ReasonScope::status(int32_t result) {
    ThreadReason *record = writable();
    // Depth 1 means that this scope is the outermost, as its constructor has counted itself. A
    // nested success must not wipe what the outer call has recorded.
    if (result == KUVET_STATUS_OK && record != nullptr && record->depth == 1)
        record->reason = KUVETREASON{};
    return result;
}

// The counterpart of status for results where 0 means failure, such as handles and pointers.
uintptr_t ReasonScope::handle(uintptr_t result) {
    ThreadReason *record = writable();
    if (result != 0 && record != nullptr && record->depth == 1)
        record->reason = KUVETREASON{};
    return result;
}

namespace {

void setReasonFrom(int32_t reason, int32_t status, int32_t error, const char *format,
                   va_list args) {
    ThreadReason *record = acquire();
    if (record == nullptr || record->reason.nReason != KUVET_REASON_NONE)
        return;
    KUVETREASON &r = record->reason;
    r.nReason = reason;
    r.nStatus = status;
    r.nErrno = error;
    std::vsnprintf(r.szText, sizeof r.szText, format, args);
}

} // namespace

void setReason(int32_t reason, int32_t status, int32_t error, const char *format, ...) {
    va_list args;
    va_start(args, format);
    setReasonFrom(reason, status, error, format, args);
    va_end(args);
}

int32_t failWith(int32_t reason, int32_t status, int32_t error, const char *format, ...) {
    va_list args;
    va_start(args, format);
    setReasonFrom(reason, status, error, format, args);
    va_end(args);
    return status;
}

void noteNoMemory(size_t bytes) {
    setReason(KUVET_REASON_NO_MEMORY, KUVET_STATUS_NO_MEMORY, ENOMEM,
              "out of memory: %zu bytes could not be allocated", bytes);
}

void setReasonForStatus(int32_t status) {
    if (status == KUVET_STATUS_OK || hasReason())
        return;
    int32_t reason = KUVET_REASON_NONE;
    // The sentence is passed as an argument to "%s", not as the format, so a percent sign in it
    // would be harmless.
    if (const char *sentence = statusSentence(status, &reason))
        setReason(reason, status, 0, "%s", sentence);
    else
        setReason(reason, status, 0, "the filter failed with status %d", static_cast<int>(status));
}

int32_t reasonCodeForStatus(int32_t status) {
    int32_t reason = KUVET_REASON_NONE;
    statusSentence(status, &reason);
    return reason;
}

void clearReason() {
    // Uses writable, not acquire, because a thread without a record has nothing to clear. The
    // kNoRoom reason stays in place.
    if (ThreadReason *record = writable())
        record->reason = KUVETREASON{};
}

bool hasReason() {
    return currentReason() != KUVET_REASON_NONE;
}

int32_t currentReason() {
    const ThreadReason *record = current();
    return record != nullptr ? record->reason.nReason : KUVET_REASON_NONE;
}

} // namespace kv

// Opens no ReasonScope, so asking does not clear the answer and may be repeated. A null argument
// is allowed and gives just the code.
extern "C" int32_t GetLastReason(KUVETREASON *reason) {
    const kv::ThreadReason *record = kv::current();
    const KUVETREASON none{};
    const KUVETREASON &r = record != nullptr ? record->reason : none;
    if (reason != nullptr)
        *reason = r;
    return r.nReason;
}
