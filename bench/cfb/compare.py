#!/usr/bin/env python3
"""Prints the compound-document read benchmark beside independent readers.

For each document of DOCS: kuvet's time (Google Benchmark's median, from
BENCH_JSON), olefile's (reading every stream in 4 KiB reads, timed inside
Debian's /usr/bin/python3 so interpreter start-up is not counted),
`gsf cat` of every stream in one run, and `7zz x -so`, each the median of
RUNS runs; then the ratios against the targets and kuvet's time per MB."""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = 5


def median_wall(command):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def median_olefile(doc):
    times = []
    for _ in range(RUNS):
        out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "olefile_read.py"), doc],
                             capture_output=True, text=True, check=True).stdout.split()
        times.append(float(out[0]))
    return statistics.median(times) * 1000


def stream_paths(kuvet, doc):
    listing = json.loads(subprocess.run([kuvet, "cfb", "ls", "--json", doc], capture_output=True,
                                        text=True, check=True).stdout)
    return [e["path"] for e in listing["entries"] if e["type"] == "stream"]


def main():
    bench_json, kuvet, docs = sys.argv[1], sys.argv[2], sys.argv[3]
    ours = {}
    for b in json.load(open(bench_json))["benchmarks"]:
        if b.get("aggregate_name") == "median" and b["run_name"].startswith("ReadEveryStream/"):
            name = b["run_name"].split("/")[1]
            ours[name] = b["real_time"]
    rows = []
    for name in sorted(ours, key=lambda n: os.path.getsize(os.path.join(docs, n))):
        doc = os.path.join(docs, name)
        mb = os.path.getsize(doc) / 1e6
        ole = median_olefile(doc)
        gsf = median_wall(["gsf", "cat", doc] + stream_paths(kuvet, doc))
        szip = median_wall(["7zz", "x", "-so", doc])
        rows.append((name, mb, ours[name], ole, gsf, szip))

    print()
    print("%-11s %7s %9s %10s %9s %9s   %-10s %-9s %-9s" %
          ("document", "MB", "kuvet ms", "olefile ms", "gsf ms", "7zz ms",
           "olefile/k", "gsf/k", "k/7zz"))
    for name, mb, k, ole, gsf, szip in rows:
        print("%-11s %7.1f %9.1f %10.1f %9.1f %9.1f   %-10s %-9s %-9s" %
              (name, mb, k, ole, gsf, szip, "%.1fx" % (ole / k), "%.2fx" % (gsf / k),
               "%.2fx" % (k / szip)))
    print()
    print("targets: olefile/k >= 3 (at least 3x faster than olefile), gsf/k >= 1 (not slower "
          "than gsf cat), k/7zz <= 2 (within 2x of 7-Zip)")
    verdicts = []
    for name, mb, k, ole, gsf, szip in rows:
        ok = ole / k >= 3 and gsf / k >= 1 and k / szip <= 2
        verdicts.append(ok)
        print("  %-11s %s" % (name, "meets all three" if ok else "MISSES a target"))
    per_mb = [(name, k / mb) for name, mb, k, _, _, _ in rows]
    print()
    print("kuvet time per MB: " + ", ".join("%s %.3f ms" % p for p in per_mb))
    spread = max(v for _, v in per_mb) / min(v for _, v in per_mb)
    print("largest / smallest time per MB: %.2f (1.00 is perfectly linear)" % spread)
    return 0 if all(verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
