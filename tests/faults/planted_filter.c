/* A libkuvet.so planted in the current directory: loading it leaves a mark. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void leaveMark(void) {
    int fd = open("planted-filter-was-loaded", O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
}
