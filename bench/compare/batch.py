#!/usr/bin/python3
"""The batch part of bench/compare.sh, and a benchmark of its own:

  bench/compare/batch.py --kuvet build-compare/bin/kuvet --measure build-compare/measure \\
      --inputs bench/results/inputs [--rounds 5] [--work DIR]

prints the tables (run bench/compare.sh once first: it builds kuvet and the
measure program and makes the inputs).

Two comparisons, every command once per round, interleaved:
- the default batch `kuvet convert -o DIR FILES` (one worker per core, the
  pictures sharing the driver's compressing threads) beside
  `xargs -P $(nproc) -n 1 kuvet convert -o DIR`, whose every process has
  all the cores: cores + 1 large pictures (big_true_xvfb), so that the last
  one runs alone, and 4 x cores small ones (samples/screen.xwd);
- `-j N --format png:threads=1` for N = 1, 2, 4, 8 and the cores, beside
  `xargs -P N` of the same: how the batch scales with its workers."""

import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SMALL = os.path.join(HERE, "..", "..", "samples", "screen.xwd")


def q(path):
    return shlex.quote(path)


def linked_copies(folder, kind, src, count):
    """count links to src in folder, named KIND000.xwd on."""
    os.makedirs(folder, exist_ok=True)
    files = []
    for i in range(count):
        link = os.path.join(folder, f"{kind}{i:03d}.xwd")
        if not os.path.lexists(link):
            os.symlink(os.path.abspath(src), link)
        files.append(link)
    return files


def scaling_sets(inputs, work, cores):
    """Folders of 4*N small and 2*N large copies for every N, made of links."""
    counts = sorted({1, 2, 4, 8, cores})
    sets = []
    for n in counts:
        for kind, src, count in (("small", SMALL, 4 * n),
                                 ("large", os.path.join(inputs, "desk.xwd"), 2 * n)):
            sets.append((kind, n, linked_copies(os.path.join(work, f"batch-{kind}-{n}"), kind,
                                                src, count)))
    return sets


def default_sets(inputs, work, cores):
    """cores + 1 large pictures (big_true_xvfb) and 4 x cores small ones."""
    sets = []
    for kind, src, count in (("large", os.path.join(inputs, "big_true_xvfb.xwd"), cores + 1),
                             ("small", SMALL, 4 * cores)):
        sets.append((kind, "default",
                     linked_copies(os.path.join(work, f"default-batch-{kind}"), kind, src, count)))
    return sets


def scaling_commands(kuvet, n, files, out):
    kuvet_cmd = (f"{q(kuvet)} convert -j {n} --format png:threads=1 -o {q(out)} " +
                 " ".join(q(f) for f in files))
    pairs = " ".join(f"{q(f)} {q(os.path.join(out, os.path.basename(f)[:-4] + '.png'))}"
                     for f in files)
    xargs_cmd = (f"printf '%s %s\\n' {pairs} | xargs -P {n} -n 2 {q(kuvet)} convert "
                 f"--format png:threads=1")
    return kuvet_cmd, xargs_cmd


def default_commands(kuvet, files, out):
    """The batch as a user types it beside xargs giving every process all cores."""
    kuvet_cmd = f"{q(kuvet)} convert -o {q(out)} " + " ".join(q(f) for f in files)
    xargs_cmd = (f"printf '%s\\n' " + " ".join(q(f) for f in files) +
                 f" | xargs -P $(nproc) -n 1 {q(kuvet)} convert -o {q(out)}")
    return kuvet_cmd, xargs_cmd


def batch_round(run, m, kuvet, work, scaling, defaults):
    """One run of every batch command, kuvet and xargs of each set in turn."""
    for kind, n, files in scaling + defaults:
        out = os.path.join(work, f"batch-out-{kind}-{n}")
        commands = (default_commands(kuvet, files, out) if n == "default"
                    else scaling_commands(kuvet, n, files, out))
        for tool, command in zip(("kuvet -j", "xargs -P"), commands):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            elapsed, rss = run(command)
            m.add(("batch", f"{kind}-{n}", tool), elapsed, rss)


def batch_tables(m, cores, scaling, defaults, fmt_s, fmt_ratio):
    """The tables' lines and the targets as (what, measured, met)."""
    lines, targets = [], []
    if scaling:
        scaling_table(m, scaling, fmt_s, fmt_ratio, lines, targets)
    lines.append("")
    lines.append(f"The default batch `kuvet convert -o DIR FILES` (one worker per core, the "
                 f"pictures sharing the driver's compressing threads) beside `xargs -P $(nproc) "
                 f"-n 1 kuvet convert -o DIR`: large = {cores + 1} copies of big_true_xvfb, "
                 f"small = {4 * cores} of samples/screen.xwd.")
    lines.append("")
    lines.append("| files | kuvet s | xargs s | × kuvet | kuvet RSS MB | xargs RSS MB (largest) |")
    lines.append("|---|---:|---:|---:|---:|---:|")
    for kind, n, files in defaults:
        t = m.median(("batch", f"{kind}-{n}", "kuvet -j"))
        x = m.median(("batch", f"{kind}-{n}", "xargs -P"))
        lines.append(f"| {kind} ×{len(files)} | {fmt_s(t)} | {fmt_s(x)} | {fmt_ratio(x / t)} | "
                     f"{m.rss[('batch', f'{kind}-{n}', 'kuvet -j')] / 1024:.1f} | "
                     f"{m.rss[('batch', f'{kind}-{n}', 'xargs -P')] / 1024:.1f} |")
        targets.append((f"default batch {kind} ×{len(files)}: no slower than xargs -P $(nproc)",
                        f"{x / t:.2f}", t <= x))
    return lines, targets


def scaling_table(m, scaling, fmt_s, fmt_ratio, lines, targets):
    lines.append("")
    lines.append("Batch `kuvet convert -j N --format png:threads=1` beside `xargs -P N` running "
                 "one `kuvet convert` per file: small = samples/screen.xwd (4×N files), "
                 "large = desk.xwd (2×N files); speed-up = files per second over -j 1's.")
    lines.append("")
    lines.append("| files | N | kuvet -j s | speed-up | target 0.7×N | xargs -P s | × kuvet |")
    lines.append("|---|---:|---:|---:|---:|---:|---:|")
    for kind in ("small", "large"):
        one = [s for s in scaling if s[0] == kind and s[1] == 1][0]
        base_rate = len(one[2]) / m.median(("batch", f"{kind}-1", "kuvet -j"))
        for k, n, files in scaling:
            if k != kind:
                continue
            t = m.median(("batch", f"{kind}-{n}", "kuvet -j"))
            x = m.median(("batch", f"{kind}-{n}", "xargs -P"))
            speedup = len(files) / t / base_rate
            lines.append(f"| {kind} ×{len(files)} | {n} | {fmt_s(t)} | {speedup:.2f} | "
                         f"{0.7 * n:.1f} | {fmt_s(x)} | {fmt_ratio(x / t)} |")
            if n > 1:
                targets.append((f"batch {kind} -j {n}: speed-up ≥ {0.7 * n:.1f}",
                                f"{speedup:.2f}", speedup >= 0.7 * n))
            targets.append((f"batch {kind} -j {n}: no slower than xargs -P", f"{x / t:.2f}",
                            t <= x))


class Measure:
    def __init__(self):
        self.times = {}
        self.rss = {}

    def add(self, key, elapsed, rss, size=None):
        self.times.setdefault(key, []).append(elapsed)
        self.rss[key] = max(self.rss.get(key, 0), rss)

    def median(self, key):
        return statistics.median(self.times[key])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kuvet", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--work", help="scratch folder (default: a new one, removed after)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--default-only", action="store_true",
                        help="only the default batch beside xargs")
    args = parser.parse_args()

    def run(command):
        done = subprocess.run([args.measure, command], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"failed ({done.returncode}): {command}\n{done.stderr}")
        seconds, rss = done.stdout.split()
        return float(seconds), int(rss)

    work = args.work or subprocess.check_output(
        ["mktemp", "-d", os.path.join(os.environ.get("TMPDIR", "/tmp"), "kuvet-batch.XXXXXX")],
        text=True).strip()
    cores = len(os.sched_getaffinity(0))
    scaling = [] if args.default_only else scaling_sets(args.inputs, work, cores)
    defaults = default_sets(args.inputs, work, cores)
    m = Measure()
    load_before = os.getloadavg()
    started = time.time()
    try:
        for number in range(args.rounds):
            batch_round(run, m, args.kuvet, work, scaling, defaults)
            print(f"batch: round {number + 1}/{args.rounds} done", file=sys.stderr)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()
    print(f"{cores} cores, medians of {args.rounds} interleaved rounds, "
          f"{time.time() - started:.0f} s; load average before {load_before[0]:.1f}, "
          f"after {load_after[0]:.1f}.")
    lines, targets = batch_tables(m, cores, scaling, defaults, lambda s: f"{s:.3f}",
                                  lambda r: f"{r:.2f}")
    print("\n".join(lines))
    print("")
    for what, value, ok in targets:
        print(f"{'met' if ok else 'MISSED'}: {what}: {value}")


if __name__ == "__main__":
    main()
