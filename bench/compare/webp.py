"""The WebP part of bench/compare.sh: kuvet at every webp:effort beside
`cwebp -lossless` of kuvet's PPM (its default, and -z 9) and ImageMagick's
lossless WebP; every file kuvet writes is decoded with dwebp and compared
with kuvet's PPM of the same dump.  run.py calls webp_round once per round
and webp_tables at the end."""

import filecmp
import os
import shlex

EFFORTS = list(range(1, 10))
DEFAULT_EFFORT = 5
TOOLS = ([f"kuvet e{e}" for e in EFFORTS] +
         ["cwebp -lossless", "cwebp -lossless -z 9", "convert lossless"])
# Screens: the highest effort is held to -z 9's size on them.
SCREENS = {"desk", "grey", "desk8", "desk_x4", "late257"}
# A command slower than this in the first round runs in that round only.
SLOW_SECONDS = 5.0


def q(path):
    return shlex.quote(path)


def command(tool, kuvet, src, ppm, out):
    if tool.startswith("kuvet e"):
        return f"{q(kuvet)} convert --format webp:effort={tool[7:]} {q(src)} {q(out)}"
    return {
        "cwebp -lossless": f"cwebp -quiet -lossless -exact {q(ppm)} -o {q(out)}",
        "cwebp -lossless -z 9": f"cwebp -quiet -lossless -exact -z 9 {q(ppm)} -o {q(out)}",
        "convert lossless": f"/usr/bin/convert {q(src)} -define webp:lossless=true {q(out)}",
    }[tool]


def decodes_exactly(run, webp, ppm, work):
    """True when dwebp gives back exactly the pixels of kuvet's PPM."""
    back = os.path.join(work, "webp-back.ppm")
    run(f"dwebp -quiet -ppm {q(webp)} -o {q(back)}")
    same = filecmp.cmp(back, ppm, shallow=False)
    os.remove(back)
    return same


def webp_round(run, m, names, kuvet, inputs, work, ppms, first):
    """One round of every WebP command on every input, into the Measure m."""
    for name in names:
        src = os.path.join(inputs, name + ".xwd")
        for tool in TOOLS:
            key = ("webp", name, tool)
            if not first and key in m.slow:
                continue
            out = os.path.join(work, f"out-webp-{TOOLS.index(tool)}.webp")
            elapsed, rss = run(command(tool, kuvet, src, ppms[name], out))
            m.add(key, elapsed, rss, os.path.getsize(out))
            if first and elapsed > SLOW_SECONDS:
                m.slow.add(key)
            if first and tool.startswith("kuvet"):
                m.exact[key] = decodes_exactly(run, out, ppms[name], work)
            os.remove(out)


def webp_tables(m, names, fmt_s, fmt_ratio, cell):
    """Markdown lines of the WebP table and the WebP targets."""
    lines = ["", "XWD → lossless WebP: median seconds (one round for a command slower than "
             f"{SLOW_SECONDS:g} s in the first), × = the tool's time or size over kuvet's "
             f"default (effort {DEFAULT_EFFORT}); cwebp reads kuvet's PPM; max RSS in MB; "
             "exact = dwebp gives back kuvet's PPM.", "",
             "| input | tool | s | × time | bytes | × size | RSS MB | exact |",
             "|---|---|---:|---:|---:|---:|---:|:---:|"]
    targets = []
    default = f"kuvet e{DEFAULT_EFFORT}"
    for name in names:
        base = m.median(("webp", name, default))
        base_size = m.size[("webp", name, default)]
        for tool in TOOLS:
            key = ("webp", name, tool)
            exact = {True: "yes", False: "**no**"}.get(m.exact.get(key), "")
            lines.append(f"| {name} | {cell(tool)} | {fmt_s(m.median(key))} | "
                         f"{fmt_ratio(m.median(key) / base)} | {m.size[key]} | "
                         f"{fmt_ratio(m.size[key] / base_size)} | {m.rss[key] / 1024:.1f} | "
                         f"{exact} |")
        im = ("webp", name, "convert lossless")
        targets.append((f"{name}: WebP default size ≤ ImageMagick's",
                        f"{base_size / m.size[im]:.3f}", base_size <= m.size[im]))
        speed = m.median(im) / base
        targets.append((f"{name}: WebP default ≥ 1.2× faster than ImageMagick", f"{speed:.2f}×",
                        speed >= 1.2))
        rss, im_rss = m.rss[("webp", name, default)], m.rss[im]
        targets.append((f"{name}: WebP default peak RSS ≤ ImageMagick's",
                        f"{rss / 1024:.0f} / {im_rss / 1024:.0f} MB", rss <= im_rss))
        sizes = [m.size[("webp", name, f"kuvet e{e}")] for e in EFFORTS]
        grows = [e for e, (a, b) in zip(EFFORTS[1:], zip(sizes, sizes[1:])) if b > a]
        targets.append((f"{name}: WebP each effort ≤ the one below",
                        "all" if not grows else "grows at " + ", ".join(map(str, grows)),
                        not grows))
        if name in SCREENS:
            z9 = m.size[("webp", name, "cwebp -lossless -z 9")]
            targets.append((f"{name}: WebP effort 9 ≤ cwebp -z 9", f"{sizes[-1] / z9:.3f}",
                            sizes[-1] <= z9))
        wrong = [e for e in EFFORTS if not m.exact.get(("webp", name, f"kuvet e{e}"), False)]
        targets.append((f"{name}: every WebP decodes to kuvet's PPM",
                        "all" if not wrong else "not at " + ", ".join(map(str, wrong)),
                        not wrong))
    return lines, targets
