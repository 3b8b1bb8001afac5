#!/usr/bin/python3
"""Times kuvet beside its peers on the pictures of make-inputs.sh and writes
the tables (compare.md, compare.csv) and a chart (compare.png).

Every command runs once per round, all commands of all pictures in turn
(interleaved, so a change in the machine's load touches every tool alike),
and the table shows the median of the rounds; max RSS is the largest of the
rounds, as the kernel reports it for the command and the processes it waited
for.  Called by bench/compare.sh, which builds kuvet and makes the inputs."""

import argparse
import csv
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

import batch
import webp

PNG_TOOLS = ["kuvet", "kuvet threads=1", "xwdtopnm|pnmtopng", "convert", "ffmpeg"]
PNG_PEERS = PNG_TOOLS[2:]
# Every other effort of kuvet's, in every round; effort 9 and the PNG
# optimizers (run on kuvet's default PNG) are slow: one round.
EFFORTS = [f"kuvet effort={n}" for n in (1, 2, 3, 4, 6, 7, 8)]
EFFORTS_UP_TO_DEFAULT = [f"kuvet effort={n}" for n in (1, 2, 3, 4)]
SLOW_TOOLS = ["kuvet effort=9", "optipng -o2", "zopflipng -y"]
PPM_TOOLS = ["kuvet", "xwdtopnm", "convert", "cat (floor)"]
PPM_PEERS = ["xwdtopnm", "convert"]
RSS_LIMIT_MB = 32

# The content table: screens whose repeats lie further back than a pixel.
CONTENT_TABLE = ["tile_fractal", "tile_gradient", "tile_photo", "tile_noise", "icons", "terminal",
                 "noise"]
FULL_INPUTS = ["desk", "grey", "desk8", "big_true_xvfb", "big_pseudo_xvfb", "big_true_netpbm",
               "big_true_im", "desk_x4", "late257"] + CONTENT_TABLE
QUICK_INPUTS = ["desk", "grey", "desk8", "big_true_xvfb", "tile_fractal", "icons"]
# Screens, where zopflipng's minutes are spent: the others get optipng only.
SCREENS = {"desk", "grey", "desk8", "desk_x4"} | set(CONTENT_TABLE) - {"noise"}
# Timed and measured like the others, but held only to the memory target:
# the 257th colour in its last pixel is the PNG writer's worst case.
MEMORY_ONLY = {"late257"}


def q(path):
    return shlex.quote(path)


def png_command(tool, kuvet, src, out, default_png=None):
    if tool.startswith("kuvet effort="):
        return f"{q(kuvet)} convert --format png:{tool[6:]} {q(src)} {q(out)}"
    if tool == "optipng -o2":
        return f"cp {q(default_png)} {q(out)} && optipng -quiet -o2 {q(out)}"
    if tool == "zopflipng -y":
        return f"zopflipng -y {q(default_png)} {q(out)} >/dev/null"
    return {
        "kuvet": f"{q(kuvet)} convert {q(src)} {q(out)}",
        "kuvet threads=1": f"{q(kuvet)} convert --format png:threads=1 {q(src)} {q(out)}",
        "xwdtopnm|pnmtopng": f"xwdtopnm {q(src)} 2>/dev/null | pnmtopng > {q(out)} 2>/dev/null",
        "convert": f"/usr/bin/convert {q(src)} {q(out)}",
        "ffmpeg": f"ffmpeg -nostdin -loglevel error -y -i {q(src)} {q(out)}",
    }[tool]


def ppm_command(tool, kuvet, src, out, floor):
    return {
        "kuvet": f"{q(kuvet)} convert {q(src)} {q(out)}",
        "xwdtopnm": f"xwdtopnm {q(src)} > {q(out)} 2>/dev/null",
        "convert": f"/usr/bin/convert {q(src)} ppm:{q(out)}",
        "cat (floor)": f"cat {q(floor)} > {q(out)}",
    }[tool]


MEASURE = None  # the measure program, set from the command line


def run(command):
    """Wall seconds and max RSS (KB) of one shell command; raises on failure."""
    done = subprocess.run([MEASURE, command], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise RuntimeError(f"failed ({done.returncode}): {command}\n{done.stderr}")
    seconds, rss = done.stdout.split()
    return float(seconds), int(rss)


class Measure:
    def __init__(self):
        self.times = {}
        self.rss = {}
        self.size = {}
        self.slow = set()  # keys run in the first round only
        self.exact = {}  # WebP outputs that decode to kuvet's PPM
        self.other_pixels = set()  # PNG peers' (input, tool) whose pixels differ from kuvet's

    def add(self, key, elapsed, rss, size=None):
        self.times.setdefault(key, []).append(elapsed)
        self.rss[key] = max(self.rss.get(key, 0), rss)
        if size is not None:
            self.size[key] = size

    def median(self, key):
        return statistics.median(self.times[key])


def cell(text):
    """Text for a Markdown table cell, where a bare | would end it."""
    return text.replace("|", " \\| ")


def fmt_s(seconds):
    return f"{seconds:.3f}"


def fmt_ratio(value):
    return f"{value:.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kuvet", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--command", default="bench/compare.sh")
    parser.add_argument("--readme", help="README whose compare table is replaced")
    args = parser.parse_args()
    global MEASURE
    MEASURE = args.measure

    names = QUICK_INPUTS if args.quick else FULL_INPUTS
    cores = len(os.sched_getaffinity(0))
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.results, exist_ok=True)
    load_before = os.getloadavg()

    # The floor for PPM: cat of a file of the PPM's size.
    floors = {}
    for name in names:
        src = os.path.join(args.inputs, name + ".xwd")
        floor = os.path.join(args.work, name + ".floor.ppm")
        run(f"{q(args.kuvet)} convert {q(src)} {q(floor)}")
        floors[name] = floor

    m = Measure()
    sets = batch.scaling_sets(args.inputs, args.work, cores)
    default_sets = batch.default_sets(args.inputs, args.work, cores)
    started = time.time()
    for round_number in range(args.rounds):
        for name in names:
            src = os.path.join(args.inputs, name + ".xwd")
            tools = PNG_TOOLS + EFFORTS + (slow_tools(name) if round_number == 0 else [])
            default_png = os.path.join(args.work, "default.png")
            run(png_command("kuvet", args.kuvet, src, default_png))
            for number, tool in enumerate(tools):
                out = os.path.join(args.work, f"out-{number}.png")
                elapsed, rss = run(png_command(tool, args.kuvet, src, out, default_png))
                m.add(("png", name, tool), elapsed, rss, os.path.getsize(out))
                if round_number == 0 and tool in PNG_PEERS and not same_pixels(out, floors[name]):
                    m.other_pixels.add((name, tool))
                os.remove(out)
            os.remove(default_png)
            for tool in PPM_TOOLS:
                out = os.path.join(args.work, f"out-{PPM_TOOLS.index(tool)}.ppm")
                elapsed, rss = run(ppm_command(tool, args.kuvet, src, out, floors[name]))
                m.add(("ppm", name, tool), elapsed, rss, os.path.getsize(out))
                os.remove(out)
        webp.webp_round(run, m, names, args.kuvet, args.inputs, args.work, floors,
                        round_number == 0)
        batch.batch_round(run, m, args.kuvet, args.work, sets, default_sets)
        print(f"compare: round {round_number + 1}/{args.rounds} done "
              f"({time.time() - started:.0f} s)", file=sys.stderr)
    load_after = os.getloadavg()
    write_results(args, names, cores, sets, default_sets, m, load_before, load_after,
                  time.time() - started)


def same_pixels(png, ppm):
    """Whether a peer's PNG holds the picture kuvet's PPM holds, at 8 bits a
    sample (a 16-bit PNG by its high bytes): a peer that reads a dump
    otherwise (netpbm maps a DirectColor dump's samples through its colour
    map: 199 colours of icons' 3,020) wrote another picture, whose size says
    nothing."""
    from PIL import Image
    with Image.open(png) as a, Image.open(ppm) as b:
        return a.convert("RGB").tobytes() == b.convert("RGB").tobytes()


def slow_tools(name):
    return [t for t in SLOW_TOOLS if t != "zopflipng -y" or name in SCREENS]


def write_results(args, names, cores, sets, default_sets, m, load_before, load_after, seconds):
    csv_path = os.path.join(args.results, "compare.csv")
    with open(csv_path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["kind", "input", "tool", "median_s", "bytes", "max_rss_kb", "rounds"])
        for key in sorted(m.times):
            w.writerow([*key, f"{m.median(key):.4f}", m.size.get(key, ""), m.rss[key],
                        len(m.times[key])])

    lines = []
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    lines.append(f"Made by `{args.command}` on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}"
                 f": {cores} cores ({cpu}), medians of {args.rounds} interleaved rounds, "
                 f"{seconds:.0f} s in all. Load average before {load_before[0]:.1f}, "
                 f"after {load_after[0]:.1f}. Every tool writes each run to a path that does "
                 f"not exist yet (the output of the run before is removed first), so none "
                 f"replaces a file.")
    lines.append("")
    lines.append("XWD → PNG: median seconds, × = the tool's time or size over kuvet's "
                 "(above 1: kuvet is faster or smaller); max RSS in MB. late257 (256 colours, "
                 "the 257th in the last pixel) is the PNG writer's memory worst case and is "
                 "held to the memory target only. A peer's bytes marked † are of other pixels "
                 "than the dump's (it read the dump otherwise) and count for no target.")
    lines.append("")
    lines.append("| input | tool | s | × time | bytes | × size | RSS MB |")
    lines.append("|---|---|---:|---:|---:|---:|---:|")
    targets = []
    for name in names:
        base = m.median(("png", name, "kuvet"))
        base_size = m.size[("png", name, "kuvet")]
        for tool in PNG_TOOLS + EFFORTS + slow_tools(name):
            key = ("png", name, tool)
            if key not in m.times:
                continue
            mark = " †" if (name, tool) in m.other_pixels else ""
            lines.append(f"| {name} | {cell(tool)} | {fmt_s(m.median(key))} | "
                         f"{fmt_ratio(m.median(key) / base)} | {m.size[key]}{mark} | "
                         f"{fmt_ratio(m.size[key] / base_size)} | {m.rss[key] / 1024:.1f} |")
        fastest = min(m.median(("png", name, t)) for t in PNG_PEERS)
        # 1 when no peer wrote the dump's pixels: the size targets then fail
        smallest = min([m.size[("png", name, t)] for t in PNG_PEERS
                        if (name, t) not in m.other_pixels] or [1])
        optimizer_targets(targets, m, name)
        if name in MEMORY_ONLY:
            continue
        if name in CONTENT_TABLE:
            key = ("png", name, "kuvet")
            targets.append((f"{name}: PNG kuvet size ≤ 1.05 × smallest peer",
                            f"{m.size[key] / smallest:.3f}", m.size[key] <= 1.05 * smallest))
            targets.append((f"{name}: PNG kuvet ≥ 3× faster than fastest peer",
                            f"{fastest / m.median(key):.2f}×", fastest / m.median(key) >= 3))
            continue
        for tool, speed in (("kuvet", 3.0), ("kuvet threads=1", 1.5)):
            key = ("png", name, tool)
            targets.append((f"{name}: PNG {tool} size ≤ smallest peer",
                            f"{m.size[key] / smallest:.3f}", m.size[key] <= smallest))
            targets.append((f"{name}: PNG {tool} ≥ {speed:g}× faster than fastest peer",
                            f"{fastest / m.median(key):.2f}×", fastest / m.median(key) >= speed))
    lines.append("")
    lines.append("XWD → PPM (xwdtopnm writes PGM for grey pictures); `cat (floor)` copies a "
                 "file of kuvet's output size.")
    lines.append("")
    lines.append("| input | tool | s | × time | bytes | RSS MB |")
    lines.append("|---|---|---:|---:|---:|---:|")
    for name in names:
        base = m.median(("ppm", name, "kuvet"))
        for tool in PPM_TOOLS:
            key = ("ppm", name, tool)
            lines.append(f"| {name} | {tool} | {fmt_s(m.median(key))} | "
                         f"{fmt_ratio(m.median(key) / base)} | {m.size[key]} | "
                         f"{m.rss[key] / 1024:.1f} |")
        fastest = min(m.median(("ppm", name, t)) for t in PPM_PEERS)
        floor = m.median(("ppm", name, "cat (floor)"))
        if name not in MEMORY_ONLY:
            targets.append((f"{name}: PPM ≥ 2× faster than fastest peer",
                            f"{fastest / base:.2f}×", fastest / base >= 2))
            targets.append((f"{name}: PPM within 3× of cat", f"{base / floor:.2f}×",
                            base <= 3 * floor))
        # The memory target holds for the efforts up to the default; the
        # higher ones trade memory for size too, and their rows say how much.
        rss = max(m.rss[(kind, name, "kuvet")] for kind in ("png", "ppm"))
        rss = max([rss, m.rss[("png", name, "kuvet threads=1")]] +
                  [m.rss[("png", name, t)] for t in EFFORTS_UP_TO_DEFAULT])
        targets.append((f"{name}: kuvet peak RSS < {RSS_LIMIT_MB} MB at efforts 1–5", f"{rss / 1024:.1f} MB",
                        rss < RSS_LIMIT_MB * 1024))
    batch_lines, batch_targets = batch.batch_tables(m, cores, sets, default_sets, fmt_s,
                                                    fmt_ratio)
    lines.extend(batch_lines)
    targets.extend(batch_targets)
    webp_lines, webp_targets = webp.webp_tables(m, names, fmt_s, fmt_ratio, cell)
    lines.extend(webp_lines)
    targets.extend(webp_targets)
    lines.append("")
    met = sum(1 for t in targets if t[2])
    lines.append(f"Targets: {met} of {len(targets)} met.")
    lines.append("")
    lines.append("| target | measured | met |")
    lines.append("|---|---:|:---:|")
    for what, value, ok in targets:
        lines.append(f"| {cell(what)} | {value} | {'yes' if ok else '**no**'} |")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(args.results, "compare.md"), "w") as f:
        f.write("# kuvet beside its peers\n\n" + text)
    write_chart(args, names, m)
    if args.readme:
        update_readme(args.readme, readme_text(text))
    print(text)


def optimizer_targets(targets, m, name):
    """Effort 9 beside zopflipng (screens), some effort beside optipng -o2."""
    def key(tool):
        return ("png", name, tool)
    if key("kuvet effort=9") not in m.times:
        return
    if key("zopflipng -y") in m.times:
        ratio = m.size[key("kuvet effort=9")] / m.size[key("zopflipng -y")]
        speed = m.median(key("zopflipng -y")) / m.median(key("kuvet effort=9"))
        targets.append((f"{name}: effort 9 ≤ 1.01 × zopflipng -y", f"{ratio:.3f}", ratio <= 1.01))
        targets.append((f"{name}: effort 9 ≥ 10× faster than zopflipng -y", f"{speed:.1f}×",
                        speed >= 10))
    sizes = [m.size[key("kuvet" if n == 5 else f"kuvet effort={n}")] for n in range(1, 10)]
    larger = [f"{n + 1}>{n}" for n in range(1, 9) if sizes[n] > sizes[n - 1]]
    targets.append((f"{name}: each effort no larger than the one below",
                    ", ".join(larger) or "yes", not larger))
    if name.startswith("big_true"):
        targets.append((f"{name}: effort 9 no larger than the default",
                        f"{m.size[key('kuvet effort=9')] / m.size[key('kuvet')]:.4f}",
                        m.size[key("kuvet effort=9")] <= m.size[key("kuvet")]))
    if key("optipng -o2") in m.times:
        best = None
        for tool in ["kuvet"] + EFFORTS:
            ratio = m.size[key(tool)] / m.size[key("optipng -o2")]
            faster = m.median(key(tool)) < m.median(key("optipng -o2"))
            if ratio <= 1.02 and faster:
                best = (tool, ratio)
                break
        targets.append((f"{name}: some effort ≤ 1.02 × optipng -o2 and faster",
                        f"{best[0]}: {best[1]:.3f}" if best else "none", best is not None))


def write_chart(args, names, m):
    """PNG conversion time of each tool, per input, on a log scale."""
    if shutil.which("gnuplot") is None:
        print("compare: gnuplot missing, no chart", file=sys.stderr)
        return
    data = os.path.join(args.work, "chart.dat")
    with open(data, "w") as f:
        f.write("input " + " ".join(f'"{t}"' for t in PNG_TOOLS) + "\n")
        for name in names:
            f.write(name + " " + " ".join(f"{m.median(('png', name, t)):.4f}" for t in PNG_TOOLS)
                    + "\n")
    chart = os.path.join(args.results, "compare.png")
    columns = ", ".join(f"'{data}' using {i + 2}:xtic(1) title columnheader({i + 2})"
                        for i in range(len(PNG_TOOLS)))
    script = f"""
set terminal pngcairo size 1200,600 noenhanced
set output '{chart}'
set title 'XWD to PNG, median seconds (log scale, lower is better)'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border -1
set logscale y
set yrange [0.005:*]
set key top left
set xtics rotate by -20
plot {columns}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=False)


def readme_text(text):
    """The tables without the list of targets, which compare.md keeps."""
    head, _, tail = text.partition("\nTargets: ")
    summary = tail.split("\n", 1)[0]
    return (head + f"\nTargets: {summary} Each target and its figure: "
            "[bench/results/compare.md](bench/results/compare.md).\n")


def update_readme(readme, text):
    """Replaces the table between the README's compare markers."""
    begin, end = "<!-- compare:begin -->", "<!-- compare:end -->"
    try:
        with open(readme) as f:
            content = f.read()
    except OSError:
        return
    if begin not in content or end not in content:
        return
    head, rest = content.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(readme, "w") as f:
        f.write(head + begin + "\n" + text + end + tail)


if __name__ == "__main__":
    main()
