// One conversion and the host's handling of its input and output.
#include "cli/convert.h"

#include "cli/file_checks.h"
#include "cli/long_path_input.h"
#include "cli/messages.h"
#include "cli/replacement_file.h"
#include "cli/stream_input.h"

#include <kuvet/stream.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

constexpr size_t kFieldChars = KUVET_TEXT_FIELD - 1;
constexpr size_t kMaxMemoryInput = QEL_MAX_POSITION - 1; // leaves room for the end marker

// The driver's name for a descriptor the host owns, "fd:N".  (Appended,
// not "fd:" + text: GCC 12's -Wrestrict misreads that in Release builds.)
std::string descriptorText(int fd) {
    std::string text = "fd:";
    text += std::to_string(fd);
    return text;
}

// Where the output goes: standard output (the driver writes it), a device
// or FIFO written directly through a descriptor the host owns, or the
// replacement of a regular target.
class Output {
  public:
    ~Output() { discard(); }

    bool open(const std::string &output, bool force, std::string &error) {
        if (output == "-") {
            text_ = "-";
            return true;
        }
        // /dev/stdout and its kin: the descriptor, as '-' is written.
        const int named = namedDescriptor(output);
        if (named >= 0) {
            direct_ = fcntl(named, F_DUPFD_CLOEXEC, 3);
            if (direct_ < 0) {
                error = cannotWrite(output);
                return false;
            }
            text_ = descriptorText(direct_);
            return true;
        }
        struct stat st;
        const bool exists = stat(output.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            // A device or a FIFO is written directly, never replaced.
            direct_ = ::open(output.c_str(), O_WRONLY | O_CLOEXEC);
            if (direct_ < 0) {
                error = cannotWrite(output);
                return false;
            }
            text_ = descriptorText(direct_);
            return true;
        }
        if (!replacement_.open(output, exists ? &st : nullptr, force, error))
            return false;
        text_ = descriptorText(replacement_.fd());
        return true;
    }

    const std::string &text() const { return text_; }

    // After a successful import: the temporary file becomes the target.
    bool commit(std::string &error) {
        closeDirect();
        return replacement_.commit(true, error);
    }

    void discard() {
        closeDirect();
        replacement_.discard();
    }

  private:
    void closeDirect() {
        if (direct_ >= 0)
            close(direct_);
        direct_ = -1;
    }

    int direct_ = -1;
    ReplacementFile replacement_;
    std::string text_;
};

void setOption(const FilterLibrary &filter, uintptr_t setup, int32_t code, intptr_t data) {
    filter.escapeSetup(setup, code, KUVET_OPTION_LENGTH, data, 0, 0);
}

} // namespace

// Inputs are read at 32-bit positions: one larger than that gets this
// sentence on every route (a path, a long path, standard input), before
// anything is read.
std::string tooLarge(const std::string &input) {
    return input + " is too large (more than 2 GiB)";
}

bool regularFileTooLarge(const PathStat &stat) {
    return stat.found && S_ISREG(stat.st.st_mode) &&
           static_cast<uint64_t>(stat.st.st_size) > kMaxMemoryInput;
}

bool regularFileTooLarge(int fd) {
    PathStat stat;
    stat.found = fstat(fd, &stat.st) == 0;
    return regularFileTooLarge(stat);
}

uintptr_t readStandardInput(const FilterLibrary &filter, std::string &error) {
    return readInputStream(filter, STDIN_FILENO, "standard input", error);
}

uintptr_t readStreamInput(const FilterLibrary &filter, const std::string &input,
                          std::string &error) {
    if (input == "-")
        return readStandardInput(filter, error);
    const int fd = openStreamInput(input, error);
    if (fd < 0)
        return 0;
    const uintptr_t data = readInputStream(filter, fd, input, error);
    close(fd);
    return data;
}

// The stream is read in chunks and each chunk is freed as soon as it is
// copied into the handle, so the bytes are held about once, not twice.
uintptr_t readInputStream(const FilterLibrary &filter, int fd, const std::string &shown,
                          std::string &error) {
    constexpr size_t kChunk = size_t{1} << 20;
    if (regularFileTooLarge(fd)) {
        error = tooLarge(shown);
        return 0;
    }
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    size_t total = 0;
    for (bool end = false; !end;) {
        auto chunk = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kChunk]);
        if (chunk == nullptr) {
            error = shown + " cannot be held: " + kMemoryRanOut;
            return 0;
        }
        size_t filled = 0;
        while (filled < kChunk) {
            const ssize_t got = read(fd, chunk.get() + filled, kChunk - filled);
            if (got == 0) {
                end = true;
                break;
            }
            if (got < 0) {
                if (errno == EINTR && !cancelRequested())
                    continue;
                error = cannotRead(shown);
                return 0;
            }
            filled += static_cast<size_t>(got);
        }
        total += filled;
        if (total > kMaxMemoryInput) {
            error = tooLarge(shown);
            return 0;
        }
        chunks.push_back(std::move(chunk));
    }
    const uintptr_t handle = filter.globalAlloc(GHND, static_cast<uint32_t>(total + 1));
    if (handle == 0) {
        error = shown + " cannot be held: " + kMemoryRanOut;
        return 0;
    }
    auto *data = static_cast<uint8_t *>(filter.globalLock(handle));
    for (size_t i = 0, at = 0; at < total; ++i) {
        const size_t n = total - at < kChunk ? total - at : kChunk;
        std::memcpy(data + at, chunks[i].get(), n);
        chunks[i].reset();
        at += n;
    }
    data[total] = 0xFF; // the end marker keeps trailing zero bytes
    return handle;
}

ConvertResult convertOne(const FilterLibrary &filter, uintptr_t setup, const ConvertJob &job,
                         const ProgressSink &progress) {
    ConvertResult result;
    // The input is asked once: every check below answers from this stat.
    const PathStat input = job.input == "-" ? PathStat() : PathStat(job.input);
    const bool stream = isStreamInput(job.input, input);
    if (job.input != "-" && !checkInput(job.input, input, result.hostError)) {
        if (input.isFolder())
            result.hostError +=
                "; convert reads files (for the dumps in it, name them: " + job.input + "/*.xwd)";
        result.status = KUVET_STATUS_INPUT_NOT_OPENED;
        return result;
    }
    forgetMemoryFailure();
    ImportReport report;
    report.progress = progress;
    HOSTSTATUS host{};
    host.dwStatusParam = reinterpret_cast<intptr_t>(&report);
    host.pfnStatus = statusProcedure;
    INTERPRETSTRUCT interpret{};
    interpret.hSetup = setup;
    interpret.lpHostStatus = &host;

    const uint32_t extended = job.strict ? 0 : 1;
    setOption(filter, setup, KUVET_OPTION_EXTENDED_FORMATS, reinterpret_cast<intptr_t>(&extended));

    // The output first: a stream input may take long to arrive, and a stop
    // meanwhile removes the temporary file with the rest.
    Output output;
    const bool outputOpened = output.open(job.output, job.force, result.hostError);
    // Input: by path when it fits the filter's field, else through the
    // host's own reading; a stream as a memory handle.
    HostInput longInput{job.input.c_str()};
    const char *path = job.input.c_str();
    intptr_t hostIO = 0;
    if (!outputOpened) {
        // said below
    } else if (stream) { // a pipe, a FIFO, /dev/stdin: read whole, as standard input is
        host.hFileData = readStreamInput(filter, job.input, result.hostError);
        if (host.hFileData == 0) {
            result.status = KUVET_STATUS_INPUT_NOT_OPENED;
            if (cancelRequested()) {
                result.status = KUVET_STATUS_CANCELLED; // Ctrl-C while reading
                result.hostError.clear();
            }
            return result;
        }
        path = "";
    } else if (regularFileTooLarge(input)) {
        result.status = KUVET_STATUS_INPUT_NOT_OPENED;
        result.hostError = tooLarge(job.input);
        return result;
    } else if (job.input.size() > kFieldChars) {
        hostIO = reinterpret_cast<intptr_t>(&hostReadProcedure);
        interpret.dwIOSource = reinterpret_cast<intptr_t>(&longInput);
        path = "";
    }
    setOption(filter, setup, KUVET_OPTION_HOST_IO, hostIO);

    if (!outputOpened) {
        result.status = KUVET_STATUS_DEVICE_NOT_OPENED;
    } else {
        result.status =
            filter.importFile(0, job.format.c_str(), output.text().c_str(), path, &interpret);
        if (result.status != 0)
            result.reason = lastReason(filter);
        if (result.status == 0 && !output.commit(result.hostError))
            result.status = KUVET_STATUS_DEVICE_NOT_OPENED;
        if (result.status != 0)
            output.discard();
    }
    setOption(filter, setup, KUVET_OPTION_HOST_IO, 0);
    if (host.hFileData != 0)
        filter.globalFree(host.hFileData);
    // A stop wakes blocked opens and reads, which then fail: that is the
    // cancel, not a failure of its own.
    if (!result.ok() && cancelRequested() && !report.outOfMemory) {
        result.status = KUVET_STATUS_CANCELLED;
        result.hostError.clear();
    }
    const bool cancelled = result.status == KUVET_STATUS_CANCELLED && !report.outOfMemory;
    // A write past the file size limit (SIGXFSZ is ignored) or to a full
    // disk says what the system said.
    const int writeErrno =
        result.status == KUVET_STATUS_WRITE_FAILED ? result.reason.systemError : 0;
    // A temporary file of the driver's (TMPDIR) is no failure of OUT: its
    // sentence names the folder instead.
    const bool scratch = result.reason.text.find("(TMPDIR)") != std::string::npos;
    if (writeErrno != 0 && result.hostError.empty())
        result.hostError =
            scratch ? "cannot convert " + shownInput(job.input) + ": " + result.reason.text
                    : cannotWrite(job.output == "-" ? "standard output" : job.output, writeErrno);
    if (!result.ok() && !cancelled &&
        (report.outOfMemory || memoryFailed() || result.reason.code == KUVET_REASON_NO_MEMORY)) {
        result.status = KUVET_STATUS_NO_DRIVER;
        result.hostError = "cannot convert " +
                           (job.input == "-" ? std::string("standard input") : job.input) + ": " +
                           kMemoryRanOut;
    }
    return result;
}

// The library's reason, with the host's own words where they say more: the
// names the user gave instead of the descriptor the driver was handed, and
// the option that would read a refused file.
std::string describeFailure(const ConvertJob &job, const ConvertResult &result) {
    if (!result.hostError.empty())
        return "kuvet: " + result.hostError;
    const std::string input = job.input == "-" ? "standard input" : job.input;
    const std::string output = job.output == "-" ? "standard output" : job.output;
    const LibraryReason &reason = result.reason;
    if (result.status == KUVET_STATUS_CANCELLED || reason.text.empty())
        return failureLine(input, result.status);
    switch (reason.code) {
    case KUVET_REASON_INPUT_NOT_OPENED:
        if (reason.systemError != 0)
            return "kuvet: " + cannotRead(input, reason.systemError);
        break;
    case KUVET_REASON_OUTPUT_NOT_CREATED:
    case KUVET_REASON_WRITE_FAILED:
        if (reason.systemError != 0)
            return "kuvet: " + cannotWrite(output, reason.systemError);
        break;
    case KUVET_REASON_HEADER_EXTENDED:
        if (job.strict)
            return "kuvet: " + strictRefusalLine(input, reason);
        break;
    default:
        break;
    }
    return "kuvet: " + refusalLine(input, reason, "cannot convert");
}

} // namespace kv::cli
