// Where the output goes: a temporary file beside a path target that
// replaces it only when the picture ended well; devices, FIFOs, standard
// output and host descriptors written directly and never removed.
#include "driver/driver_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace drivertest;

namespace {

const std::vector<std::string> kOnlyOut = {"out.png"};

TEST(PathTarget, WholePictureReplacesAnExistingFileKeepingItsMode) {
    std::string dir = freshDirectory("replace");
    std::string target = dir + "/out.png";
    writeFile(target, "old content");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    Picture picture = makeIndexed(16, 8, -4);
    RenderResult result = render(target, "png", picture, {{3, 3}});
    ASSERT_EQ(result.open, 0);
    EXPECT_EQ(result.close, 0);
    EXPECT_TRUE(readPng(target).ok);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(listDirectory(dir), kOnlyOut);
}

// The file appears under its name only at DrvCloseDevice; until then the
// bytes go to a hidden temporary file in the same directory.
TEST(PathTarget, NothingAppearsUnderTheNameBeforeTheClose) {
    std::string dir = freshDirectory("not_before_close");
    Picture picture = makeDirect(9, 5, 1);
    Instance d;
    ASSERT_EQ(d.open(dir + "/out.png", "png"), 0);
    EXPECT_TRUE(sendPicture(d, picture).empty());
    std::vector<std::string> during = listDirectory(dir);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(".out.png.", 0), 0u) << during[0];
    EXPECT_EQ(d.close(), 0);
    EXPECT_EQ(listDirectory(dir), kOnlyOut);
}

// Cancelled after two bands (the indexed decoder still ends the raster,
// the direct one does not), cut short, or abandoned without a close: no
// file under the name, no temporary left, an existing file untouched.
TEST(PathTarget, PictureThatDidNotEndWellLeavesNoFile) {
    Picture indexed = makeIndexed(16, 12, -8);
    Picture direct = makeDirect(16, 12, 1);
    struct Way {
        const char *name;
        const Picture &picture;
        SendOptions options;
    } ways[] = {
        {"cancel_indexed", indexed, {{3, 3, 3}, 6, true, true}},
        {"cancel_direct", direct, {{3, 3, 3}, 6, false, true}},
        {"no_rows", indexed, {{}, 0, true, true}},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        for (bool existing : {false, true}) {
            std::string dir = freshDirectory(std::string("unfinished_") + way.name);
            std::string target = dir + "/out.png";
            if (existing)
                writeFile(target, "keep me");
            RenderResult result = render(target, "png", way.picture, way.options);
            ASSERT_EQ(result.open, 0);
            EXPECT_EQ(result.close, 0);
            if (existing) {
                EXPECT_EQ(readFile(target), "keep me");
                EXPECT_EQ(listDirectory(dir), kOnlyOut);
            } else {
                EXPECT_TRUE(listDirectory(dir).empty());
            }
        }
    }
    std::string dir = freshDirectory("unfinished_close_instance");
    {
        Instance d;
        ASSERT_EQ(d.open(dir + "/out.png", "png"), 0);
        sendPicture(d, indexed);
        EXPECT_EQ(d.closeInstance(), 0); // never DrvCloseDevice
    }
    EXPECT_TRUE(listDirectory(dir).empty());
}

// Finishing happens in DrvCloseDevice; when the rename onto the target
// fails there (here a directory took the target's name meanwhile), the
// close says 301 and the temporary file is gone.
TEST(PathTarget, FailureToFinishIsTheCloseStatus) {
    std::string dir = freshDirectory("finish_fails");
    Instance d;
    ASSERT_EQ(d.open(dir + "/out.png", "png"), 0);
    EXPECT_TRUE(sendPicture(d, makeIndexed(6, 3, -8)).empty());
    ASSERT_EQ(mkdir((dir + "/out.png").c_str(), 0777), 0);
    writeFile(dir + "/out.png/inside", "x");
    EXPECT_EQ(d.close(), DRV_ERR_WRITE);
    EXPECT_EQ(listDirectory(dir), kOnlyOut);
    EXPECT_EQ(listDirectory(dir + "/out.png"), std::vector<std::string>{"inside"});
}

TEST(Open, OutputsThatCannotBeCreatedAreRefused) {
    std::string dir = freshDirectory("refused");
    int readOnly = open((dir + "/..").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(readOnly, 0);
    const std::string targets[] = {
        "",
        dir + "/missing/out.png",
        dir,                              // a directory
        dir + "/",                        // no file name
        "fd:",                            //
        "fd:12x",                         //
        "fd:99999",                       // not open
        "fd:-1",                          //
        "fd:" + std::to_string(readOnly), // not writable
    };
    for (const std::string &target : targets) {
        SCOPED_TRACE(target);
        Instance d;
        EXPECT_EQ(d.open(target, "png"), DRV_ERR_CREATE);
        EXPECT_TRUE(d.drain().empty()); // a status, not a queued error
    }
    close(readOnly);
    EXPECT_TRUE(listDirectory(dir).empty());
}

// The driver writes a duplicate of the host's descriptor and closes only
// that; the host's descriptor stays open and at the end of the picture.
TEST(DescriptorTarget, WritesThroughTheHostsDescriptorAndLeavesItOpen) {
    std::string dir = freshDirectory("fd");
    std::string path = dir + "/host.ppm";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    Picture picture = makeDirect(7, 4, 1);
    RenderResult result = render("fd:" + std::to_string(fd), "ppm", picture, {{1, 1}});
    EXPECT_EQ(result.open, 0);
    EXPECT_EQ(result.close, 0);
    ASSERT_NE(fcntl(fd, F_GETFD), -1) << "the host's descriptor was closed";
    EXPECT_EQ(write(fd, "", 0), 0);
    close(fd);
    Image image = readPnm(path);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, 7);
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"host.ppm"});
}

// Runs `body` in a child process and returns its exit status.
template <typename Body> int inChild(Body body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DescriptorTarget, DashIsStandardOutput) {
    std::string dir = freshDirectory("stdout");
    std::string path = dir + "/captured.pam";
    Picture picture = makeIndexed(5, 3, -1);
    int code = inChild([&] {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
            return 10;
        RenderResult result = render("-", "pam", picture);
        return result.open == 0 && result.close == 0 ? 0 : 11;
    });
    ASSERT_EQ(code, 0);
    Image image = readPnm(path);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.height, 3);
}

// A FIFO is written into, not replaced by a renamed file.
TEST(DeviceTarget, FifoIsWrittenDirectlyAndStaysAFifo) {
    std::string dir = freshDirectory("fifo");
    std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Picture picture = makeIndexed(10, 4, -8); // far less than a pipe holds
    RenderResult result = render(fifo, "png", picture, {{2}});
    EXPECT_EQ(result.open, 0);
    EXPECT_EQ(result.close, 0);
    std::string bytes(65536, '\0');
    ssize_t n = read(reader, bytes.data(), bytes.size());
    close(reader);
    ASSERT_GT(n, 8);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"pipe"});
}

// /dev/full refuses every write: the failure is a queued 301 before the
// device closes, and nothing is created beside the device.
TEST(WriteFailure, DevFullIsAQueuedWriteError) {
    std::vector<std::string> before = listDirectory("/dev");
    for (const char *format : {"png", "ppm", "pam", "trace"}) {
        SCOPED_TRACE(format);
        RenderResult result = render("/dev/full", format, makeIndexed(12, 6, -8), {{2, 2}});
        ASSERT_EQ(result.open, 0);
        ASSERT_FALSE(result.errors.empty());
        EXPECT_EQ(result.errors[0].code, DRV_ERR_WRITE);
        EXPECT_EQ(result.close, 0); // already reported through the queue
    }
    EXPECT_EQ(listDirectory("/dev"), before);
}

// A regular file whose writes fail part way (the file size limit stands in
// for a full disk): the temporary file is removed and the target, absent
// or present, is as it was.
TEST(WriteFailure, FailedWriteToARegularFileLeavesNothingBehind) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing target" : "absent target");
        std::string dir = freshDirectory("fsize");
        std::string target = dir + "/out.ppm";
        if (existing)
            writeFile(target, "keep me");
        Picture picture = makeDirect(300, 200, 1); // 180000 bytes of pixels
        int code = inChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {100000, 100000};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 10;
            RenderResult result = render(target, "ppm", picture, {{50, 50, 50}});
            if (result.open != 0)
                return 11;
            bool queued = !result.errors.empty() && result.errors[0].code == DRV_ERR_WRITE;
            return queued && result.close == 0 ? 0 : 12;
        });
        EXPECT_EQ(code, 0);
        if (existing) {
            EXPECT_EQ(readFile(target), "keep me");
            EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"out.ppm"});
        } else {
            EXPECT_TRUE(listDirectory(dir).empty());
        }
    }
}

} // namespace
