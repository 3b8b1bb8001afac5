// Every allocation of a command fails in turn (the shim fail_alloc.so in
// front of the allocator fails exactly the N-th): each run must end with
// exit 0 and the normal result, or exit 1, a sentence that memory ran out,
// and nothing changed on disk: no output touched, no temporary file left.
#include "cli/large_dump.h"
#include "fault_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using kv::test::Spawned;

struct SweepCase {
    const char *name;
    std::vector<std::string> args;
    // Fills a fresh run folder with what the command reads and overwrites.
    std::function<void(const std::string &dir)> prepare;
    // A batch that fails one file still converts the others: on exit 1 each
    // file present must then be one the full run made, or one from before.
    bool partial = false;
    // When set, the run is this bash command line in the run folder instead
    // of kuvet with args: $K is kuvet, $ENV the env(1) call that puts the
    // shim in front of it (so only kuvet gets it, not a pipe's other end or
    // a setpriv in front).
    std::string shell = {};
    // When set, a further check of a run's folder after its exit (0 or 1):
    // what is wrong with it, or "".
    std::function<std::string(const std::string &dir, bool succeeded)> check = {};
};

// True when each entry of now is also in before or in after. A missing entry goes unnoticed: with
// before {a}, after {a, b, c} and now {a, c}, the result is true, as a batch that lost only b
// needs.
bool within(const std::vector<std::string> &now, const std::vector<std::string> &before,
            const std::vector<std::string> &after) {
    for (const std::string &entry : now)
        if (std::find(before.begin(), before.end(), entry) == before.end() &&
            std::find(after.begin(), after.end(), entry) == after.end())
            return false;
    return true;
}

// After a complete sweep succeeded and refused add up to allocations, since a run with a fault is
// counted too, by whether it exited 0.
struct Outcome {
    long allocations = 0;
    long succeeded = 0, refused = 0;
    std::vector<std::string> faults;
};

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

Spawned runWithShim(const SweepCase &c, const std::string &dir, long n,
                    const std::string &report = {}) {
    std::vector<std::string> env{"LD_PRELOAD=" KUVET_FAIL_ALLOC_SHIM,
                                 "KUVET_FAIL_ALLOC=" + std::to_string(n)};
    if (!report.empty())
        env.push_back("KUVET_FAIL_ALLOC_REPORT=" + report);
    if (c.shell.empty())
        return kv::test::spawnKuvet(c.args, dir, env);
    std::string prefix = "env";
    for (const std::string &e : env)
        prefix += " '" + e + "'";
    const std::string line =
        replaced(replaced(c.shell, "$ENV", prefix), "$K", KUVET_BIN_DIR "/kuvet");
    const KuvetRun run = runProgram({"bash", "-c", "cd '" + dir + "' && " + line});
    return Spawned{run.exitCode, run.out, run.err};
}

// Trailing newlines are skipped first: in "ab\ncd\n" end is 4 and start is 2, which gives "cd".
// Text that is empty or only newlines gives an empty string.
std::string lastLine(const std::string &text) {
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

Outcome sweep(const SweepCase &c) {
    Outcome o;
    const std::string base = freshDirectory(std::string("sweep-") + c.name);
    const std::string refDir = base + "/reference";
    mkdir(refDir.c_str(), 0777);
    c.prepare(refDir);
    const std::vector<std::string> before = kv::test::treeOf(refDir);
    const std::string report = base + "/count";
    writeFile(report, "");
    chmod(report.c_str(), 0666); // a case may run kuvet as another user
    const Spawned reference = runWithShim(c, refDir, 0, report);
    if (reference.exitCode != 0) {
        o.faults.push_back("the run without failures ended " + std::to_string(reference.exitCode) +
                           ": " + reference.err);
        return o;
    }
    const std::vector<std::string> after = kv::test::treeOf(refDir);
    o.allocations = std::atol(readFile(report).c_str());

    std::atomic<long> next{1};
    std::mutex lock;
    auto worker = [&] {
        for (long n; (n = next.fetch_add(1)) <= o.allocations;) {
            const std::string dir = base + "/" + std::to_string(n);
            mkdir(dir.c_str(), 0777);
            c.prepare(dir);
            const Spawned run = runWithShim(c, dir, n);
            const std::vector<std::string> now = kv::test::treeOf(dir);
            std::string fault;
            if (run.exitCode == 0) {
                if (run.out != reference.out)
                    fault = "exit 0 with other output";
                else if (now != after)
                    fault = "exit 0 with other files";
            } else if (run.exitCode == 1) {
                if (lastLine(run.err).find("memory ran out") == std::string::npos)
                    fault = "exit 1 saying: " + lastLine(run.err);
                else if (c.partial ? !within(now, before, after) : now != before)
                    fault = "exit 1 with files changed";
            } else {
                fault = "exit " + std::to_string(run.exitCode) + ": " + lastLine(run.err);
            }
            if (fault.empty() && c.check && (run.exitCode == 0 || run.exitCode == 1))
                fault = c.check(dir, run.exitCode == 0);
            std::lock_guard<std::mutex> guard(lock);
            (run.exitCode == 0 ? o.succeeded : o.refused) += 1;
            if (!fault.empty())
                o.faults.push_back("allocation " + std::to_string(n) + ": " + fault);
            else
                std::system(("rm -rf '" + dir + "'").c_str());
        }
    };
    const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency() / 2));
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back(worker);
    for (std::thread &t : pool)
        t.join();
    std::sort(o.faults.begin(), o.faults.end());
    return o;
}

std::string packedDocument(const std::string &base) {
    const std::string tree = base + "/tree";
    const std::string doc = base + "/doc.cfb";
    // A tree left by an earlier run would otherwise add its files to the document.
    std::system(("rm -rf '" + tree + "' && mkdir -p '" + tree + "/Sub/Deep'").c_str());
    writeFile(tree + "/Small", std::string(100, 's'));
    writeFile(tree + "/Empty", "");
    writeFile(tree + "/Sub/Big", std::string(5000, 'b'));
    writeFile(tree + "/Sub/Deep/x", "0123456789");
    const Spawned packed = kv::test::spawnKuvet({"cfb", "pack", tree, doc}, base, {});
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return readFile(doc);
}

void report(const SweepCase &c, const Outcome &o) {
    std::printf("%s: %ld allocations failed in turn: %ld ended with exit 0 and the normal "
                "result, %ld with exit 1 and nothing changed\n",
                c.name, o.allocations, o.succeeded, o.refused);
    // With no allocations counted the sweep would try nothing and pass without having tested
    // anything.
    EXPECT_GT(o.allocations, 0);
    for (const std::string &f : o.faults)
        ADD_FAILURE() << c.name << ": " << f;
}

// The inputs are built once, before the first test, and only read afterwards, so the sweep's
// threads can share them without a lock.
class AllocationSweep : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One folder per process: ctest runs each case in a process of its own.
        const std::string base = freshDirectory("sweep-inputs-" + std::to_string(getpid()));
        xwd_ = kv::test::pseudoColorXwd(33, 17);
        document_ = packedDocument(base);
    }
    static std::string xwd_, document_;

    static void withDocument(const std::string &dir) { writeFile(dir + "/doc.cfb", document_); }
};
std::string AllocationSweep::xwd_, AllocationSweep::document_;

TEST_F(AllocationSweep, Convert) {
    // The old out.png is part of the state before the run, to which a run with exit 1 is held.
    const SweepCase c{"convert", {"convert", "in.xwd", "out.png"}, [](const std::string &dir) {
                          writeFile(dir + "/in.xwd", xwd_);
                          writeFile(dir + "/out.png", "old");
                      }};
    report(c, sweep(c));
}

// Every effort of the PNG writer takes its own road through the
// compressor (samples, both candidates, larger chunks, the helper).
TEST_F(AllocationSweep, ConvertAtEveryEffort) {
    for (const char *effort : {"1", "2", "3", "5", "6", "7", "8", "9"}) {
        const std::string name = std::string("convert-effort-") + effort;
        const SweepCase c{
            name.c_str(),
            {"convert", "--format", std::string("png:effort=") + effort, "in.xwd", "out.png"},
            [](const std::string &dir) { writeFile(dir + "/in.xwd", xwd_); }};
        report(c, sweep(c));
    }
}

// WebP: the held picture, the content measure and libwebp's own
// allocations, whose failures it reports as an error code.
TEST_F(AllocationSweep, ConvertToWebpAtEachKindOfEffort) {
    for (const char *effort : {"1", "5", "9"}) {
        const std::string name = std::string("convert-webp-") + effort;
        const SweepCase c{
            name.c_str(),
            {"convert", "--format", std::string("webp:effort=") + effort, "in.xwd", "out.webp"},
            [](const std::string &dir) {
                writeFile(dir + "/in.xwd", xwd_);
                writeFile(dir + "/out.webp", "old");
            }};
        report(c, sweep(c));
    }
}

TEST_F(AllocationSweep, Batch) {
    // The final true sets partial: when one picture fails, the others may already be in out, and
    // the run still exits 1.
    const SweepCase c{"batch",
                      {"convert", "-j", "2", "-o", "out", "a.xwd", "b.xwd", "c.xwd"},
                      [](const std::string &dir) {
                          for (const char *name : {"/a.xwd", "/b.xwd", "/c.xwd"})
                              writeFile(dir + name, xwd_);
                          mkdir((dir + "/out").c_str(), 0777);
                      },
                      true};
    report(c, sweep(c));
}

// Pictures of two chunks, converted at once, compress on the driver's
// shared pool of threads: its making, its threads, each picture's joining
// and the chunks it takes on the way.
TEST_F(AllocationSweep, BatchSharingTheCompressingThreads) {
    static const std::string larger = noisyTrueColorDump(400, 300); // RGB, 360 KB of stream
    const SweepCase c{"batch-pool",
                      {"convert", "-o", "out", "a.xwd", "b.xwd"},
                      [](const std::string &dir) {
                          writeFile(dir + "/a.xwd", larger);
                          writeFile(dir + "/b.xwd", larger);
                          mkdir((dir + "/out").c_str(), 0777);
                      },
                      true};
    report(c, sweep(c));
}

TEST_F(AllocationSweep, Info) {
    const SweepCase c{"info", {"info", "in.xwd"}, [](const std::string &dir) {
                          writeFile(dir + "/in.xwd", xwd_);
                      }};
    report(c, sweep(c));
}

TEST_F(AllocationSweep, CfbLs) {
    const SweepCase c{"cfb-ls", {"cfb", "ls", "doc.cfb"}, withDocument};
    report(c, sweep(c));
}

TEST_F(AllocationSweep, CfbCat) {
    // Output is compared only on exit 0, so a run that fails may have written part of the stream.
    const SweepCase c{"cfb-cat", {"cfb", "cat", "doc.cfb", "Sub/Big"}, withDocument};
    report(c, sweep(c));
}

TEST_F(AllocationSweep, CfbUnpack) {
    // There is no out before the run, so one that exits 1 must not leave a partly unpacked folder.
    const SweepCase c{"cfb-unpack", {"cfb", "unpack", "doc.cfb", "out"}, withDocument};
    report(c, sweep(c));
}

// Inputs that cannot seek: an XWD file read whole from a pipe, a compound
// document spooled from one to a temporary file.
TEST_F(AllocationSweep, ConvertFromAPipe) {
    const SweepCase c{"convert-pipe",
                      {},
                      [](const std::string &dir) {
                          writeFile(dir + "/in.xwd", xwd_);
                          writeFile(dir + "/out.png", "old");
                      },
                      false,
                      "cat in.xwd 2>/dev/null | $ENV $K convert /dev/stdin out.png"};
    report(c, sweep(c));
}

TEST_F(AllocationSweep, CfbUnpackFromAPipe) {
    const SweepCase c{"cfb-unpack-pipe",
                      {},
                      withDocument,
                      false,
                      "cat doc.cfb 2>/dev/null | $ENV $K cfb unpack - out"};
    report(c, sweep(c));
}

// What --force sets aside comes back whenever the unpack fails.
TEST_F(AllocationSweep, CfbUnpackForceSetsAsideAndPutsBack) {
    const SweepCase c{"cfb-unpack-force",
                      {"cfb", "unpack", "--force", "doc.cfb", "out"},
                      [](const std::string &dir) {
                          withDocument(dir);
                          std::system(("mkdir -p '" + dir + "/out/Sub/Deep'").c_str());
                          writeFile(dir + "/out/Small", "old small");
                          writeFile(dir + "/out/Sub/Deep/x", "old x");
                          writeFile(dir + "/out/mine", "not the document's");
                      }};
    report(c, sweep(c));
}

// An OUT the user may write in a folder they may not: converted in TMPDIR,
// then rewritten in place (as root, run as nobody, who owns only OUT).
TEST_F(AllocationSweep, ConvertRewritingInPlace) {
    const bool root = geteuid() == 0;
    const SweepCase c{
        "convert-in-place",
        {},
        [root](const std::string &dir) {
            chmod(dir.c_str(), 0755);
            writeFile(dir + "/in.xwd", xwd_);
            chmod((dir + "/in.xwd").c_str(), 0644);
            mkdir((dir + "/rod").c_str(), 0755);
            writeFile(dir + "/rod/out.png", "old");
            if (root && chown((dir + "/rod/out.png").c_str(), 65534, 65534) != 0)
                ADD_FAILURE() << "cannot give OUT to nobody";
            chmod((dir + "/rod").c_str(), root ? 0755 : 0555);
        },
        false,
        std::string(root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
            "$ENV $K convert --force in.xwd rod/out.png"};
    report(c, sweep(c));
}

TEST_F(AllocationSweep, CfbPack) {
    // The tree is written afresh for each run, and out.cfb exists beforehand so that a failed pack
    // is checked against overwriting it.
    const SweepCase c{"cfb-pack", {"cfb", "pack", "tree", "out.cfb"}, [](const std::string &dir) {
                          std::system(("mkdir -p '" + dir + "/tree/Sub/Deep'").c_str());
                          writeFile(dir + "/tree/Small", std::string(100, 's'));
                          writeFile(dir + "/tree/Sub/Big", std::string(5000, 'b'));
                          writeFile(dir + "/tree/Sub/Deep/x", "0123456789");
                          writeFile(dir + "/out.cfb", "old");
                      }};
    report(c, sweep(c));
}

// The edits change doc.cfb in place: a run that fails leaves the document
// as it was, one that succeeds the whole change, byte for byte (the
// sweep's own checks) and as strict olefile reads it against a model of
// each tree.
class EditSweep : public AllocationSweep {
  protected:
    static void SetUpTestSuite() {
        AllocationSweep::SetUpTestSuite();
        models_ = freshDirectory("sweep-models-" + std::to_string(getpid()));
        const std::string work = models_ + "/gapped";
        mkdir(work.c_str(), 0777);
        withDocument(work); // with free sectors where Sub/Big was, for compacting
        const Spawned rm = kv::test::spawnKuvet({"cfb", "rm", "doc.cfb", "Sub/Big"}, work, {});
        EXPECT_EQ(rm.exitCode, 0) << rm.err;
        gapped_ = readFile(work + "/doc.cfb");
    }
    // A model folder named name: the packed tree with change (a shell line
    // run in it) applied.
    static std::string model(const std::string &name, const std::string &change) {
        const std::string dir = models_ + "/" + name;
        const std::string line = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/Sub/Deep' && cd '" +
                                 dir + "' && printf %100s | tr ' ' s > Small && : > Empty && " +
                                 "printf %5000s | tr ' ' b > Sub/Big && printf 0123456789 > " +
                                 "Sub/Deep/x && " + (change.empty() ? ":" : change);
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        return dir;
    }
    // The check of a case whose document the change takes from before to after.
    static std::function<std::string(const std::string &, bool)> readsAs(const std::string &before,
                                                                         const std::string &after) {
        return [before, after](const std::string &dir, bool succeeded) {
            const std::string folder = succeeded ? after : before;
            const KuvetRun run = runProgram({"/usr/bin/python3",
                                             KUVET_SOURCE_DIR "/tests/storage_write/peer_check.py",
                                             "olefile", dir + "/doc.cfb", folder});
            return run.exitCode == 0 ? std::string()
                                     : std::string(succeeded ? "after exit 0" : "after exit 1") +
                                           ", olefile: " + lastLine(run.out + run.err);
        };
    }
    static void sweepEdit(const char *name, std::vector<std::string> args,
                          const std::string &change, bool gapped = false,
                          const std::string &shell = {}) {
        const std::string before = model(std::string(name) + "-before", gapped ? "rm Sub/Big" : "");
        const std::string after =
            model(std::string(name) + "-after", (gapped ? "rm Sub/Big && " : "") + change);
        SweepCase c{name, std::move(args),
                    [gapped](const std::string &dir) {
                        writeFile(dir + "/doc.cfb", gapped ? gapped_ : document_);
                        writeFile(dir + "/src", std::string(70000, 'n'));
                        writeFile(dir + "/small", std::string(3000, 'm'));
                    },
                    false, shell};
        c.check = readsAs(before, after);
        report(c, sweep(c));
    }
    static std::string models_, gapped_;
};
std::string EditSweep::models_, EditSweep::gapped_;

// Each kind of change: a new stream in the mini stream, a replacement that
// moves a stream out of it, a recursive removal, a move into another
// storage, a new storage, and a compaction that rewrites the whole file.
TEST_F(EditSweep, CfbPutANewSmallStream) {
    sweepEdit("cfb-put-new", {"cfb", "put", "doc.cfb", "Sub/New", "small"},
              "printf %3000s | tr ' ' m > Sub/New");
}

TEST_F(EditSweep, CfbPutReplacingAndGrowingAStream) {
    sweepEdit("cfb-put-replace", {"cfb", "put", "doc.cfb", "Small", "src"},
              "printf %70000s | tr ' ' n > Small");
}

TEST_F(EditSweep, CfbRmRecursive) {
    sweepEdit("cfb-rm", {"cfb", "rm", "-r", "doc.cfb", "Sub"}, "rm -r Sub");
}

TEST_F(EditSweep, CfbMv) {
    sweepEdit("cfb-mv", {"cfb", "mv", "doc.cfb", "Sub/Deep", "Moved"}, "mv Sub/Deep Moved");
}

TEST_F(EditSweep, CfbMkdir) {
    sweepEdit("cfb-mkdir", {"cfb", "mkdir", "doc.cfb", "Sub/Made"}, "mkdir Sub/Made");
}

TEST_F(EditSweep, CfbCompact) {
    sweepEdit("cfb-compact", {"cfb", "compact", "doc.cfb"}, ":", true);
}

// Discard, resize both ways and metadata, which only the library's callers
// reach (tests/faults/edit_session.cpp): the session ends with the change
// committed, or fails for memory and leaves the document as it was, and
// either way the heap holds no more than before it (glibc's per-thread
// cache is off, or the blocks it keeps would count as held).
TEST_F(EditSweep, EditCallsOfAHost) {
    sweepEdit("edit-session", {},
              "head -c 6900 /dev/zero >> Small && head -c 1000 Sub/Big > cut && mv cut Sub/Big && "
              "mkdir Made",
              false, "$ENV GLIBC_TUNABLES=glibc.malloc.tcache_count=0 " KUVET_EDIT_SESSION);
}

} // namespace
