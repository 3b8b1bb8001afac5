// LD_PRELOAD shim that makes one allocation of a process fail.
//
//   KUVET_FAIL_ALLOC=N          the N-th allocation (counted from 1 over
//                               malloc, calloc, realloc, posix_memalign,
//                               aligned_alloc, memalign, valloc and every
//                               operator new) fails; 0 or unset fails none
//   KUVET_FAIL_ALLOC_REPORT=P   at exit, writes "COUNT FAILED\n" to P: the
//                               allocations counted and whether the N-th
//                               was reached
//
// The shim stands in front of glibc's allocator (through its __libc_*
// entry points, so no dlsym is needed before the first allocation).  It
// fails exactly one allocation: what the program does after recovering
// is then tried with a working heap.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

std::atomic<long> counted{0};
std::atomic<bool> reached{false};
long failAt = -1; // -1: not read yet

long parseTarget() {
    const char *text = std::getenv("KUVET_FAIL_ALLOC"); // getenv does not allocate
    long n = 0;
    for (const char *p = text; p != nullptr && *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + (*p - '0');
    return n;
}

// True when this allocation is the one to fail.
bool failThisOne() {
    if (failAt < 0)
        failAt = parseTarget();
    const long n = counted.fetch_add(1) + 1;
    if (failAt == 0 || n != failAt)
        return false;
    reached = true;
    errno = ENOMEM;
    return true;
}

void writeNumber(int fd, long value) {
    char text[24];
    int at = sizeof text;
    do {
        text[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    ssize_t ignored = write(fd, text + at, sizeof text - static_cast<size_t>(at));
    (void)ignored;
}

__attribute__((destructor)) void report() {
    const char *path = std::getenv("KUVET_FAIL_ALLOC_REPORT");
    if (path == nullptr)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    writeNumber(fd, counted.load());
    ssize_t ignored = write(fd, reached ? " 1\n" : " 0\n", 3);
    (void)ignored;
    close(fd);
}

void *allocateOrThrow(size_t size) {
    void *p = failThisOne() ? nullptr : __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void *allocateAligned(size_t alignment, size_t size) {
    return failThisOne() ? nullptr : __libc_memalign(alignment, size == 0 ? 1 : size);
}

void *allocateAlignedOrThrow(size_t alignment, size_t size) {
    void *p = allocateAligned(alignment, size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

extern "C" {

void *malloc(size_t size) {
    return failThisOne() ? nullptr : __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    return failThisOne() ? nullptr : __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) {
    return failThisOne() ? nullptr : __libc_realloc(block, size);
}

void free(void *block) {
    __libc_free(block);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *p = failThisOne() ? nullptr : __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t size) {
    return failThisOne() ? nullptr : __libc_memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size) {
    return failThisOne() ? nullptr : __libc_memalign(alignment, size);
}

void *valloc(size_t size) {
    return failThisOne() ? nullptr : __libc_memalign(static_cast<size_t>(getpagesize()), size);
}

} // extern "C"

void *operator new(size_t size) {
    return allocateOrThrow(size);
}
void *operator new[](size_t size) {
    return allocateOrThrow(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return failThisOne() ? nullptr : __libc_malloc(size == 0 ? 1 : size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return failThisOne() ? nullptr : __libc_malloc(size == 0 ? 1 : size);
}
void *operator new(size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(static_cast<size_t>(alignment), size);
}
void *operator new[](size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(static_cast<size_t>(alignment), size);
}
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateAligned(static_cast<size_t>(alignment), size);
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateAligned(static_cast<size_t>(alignment), size);
}
void operator delete(void *p) noexcept {
    __libc_free(p);
}
void operator delete[](void *p) noexcept {
    __libc_free(p);
}
void operator delete(void *p, size_t) noexcept {
    __libc_free(p);
}
void operator delete[](void *p, size_t) noexcept {
    __libc_free(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete[](void *p, size_t, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    __libc_free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    __libc_free(p);
}
