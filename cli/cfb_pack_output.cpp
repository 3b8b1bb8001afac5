#include "cli/cfb_pack_output.h"

#include "cli/file_checks.h"
#include "cli/signals.h"
#include "cli/stream_input.h"
#include "cli/write_all.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

constexpr size_t kCopyBuffer = 1 << 20;

} // namespace

bool PackOutput::open(const std::string &target, bool force, std::string *error) {
    target_ = target;
    // /dev/stdout and its kin name a descriptor: written as '-' is.
    named_ = target == "-" ? STDOUT_FILENO : namedDescriptor(target);
    struct stat st;
    const bool exists = named_ < 0 && stat(target.c_str(), &st) == 0;
    direct_ = named_ >= 0 || (exists && !S_ISREG(st.st_mode));
    if (!direct_)
        return replacement_.open(target, exists ? &st : nullptr, force, *error);
    fd_ = unnamedTemporary(error);
    return fd_ >= 0;
}

bool PackOutput::commit(std::string *error) {
    return direct_ ? copyOut(error) : replacement_.commit(true, *error);
}

void PackOutput::discard() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    replacement_.discard();
}

bool PackOutput::copyOut(std::string *error) {
    const int out = named_ >= 0 ? named_ : ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        throwIfCancelled(); // a stop woke an open blocked on a FIFO
        *error = cannotWrite(target_);
        return false;
    }
    std::vector<char> buffer(kCopyBuffer);
    bool ok = lseek(fd_, 0, SEEK_SET) == 0;
    ssize_t n = 0;
    try {
        while (ok && (n = ::read(fd_, buffer.data(), buffer.size())) > 0)
            ok = writeAll(out, buffer.data(), static_cast<size_t>(n), OnStop::kThrow);
    } catch (const Cancelled &) {
        if (out != named_)
            close(out);
        throw;
    }
    ok = ok && n == 0;
    if (out != named_)
        ok = close(out) == 0 && ok;
    if (!ok)
        *error = cannotWrite(target_ == "-" ? "standard output" : target_);
    return ok;
}

} // namespace kv::cli
