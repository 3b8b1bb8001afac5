#!/usr/bin/python3
"""Prints why each skipped test was skipped, from ctest's JUnit report.

ctest's own summary names skipped tests without their reason; the reason is
what the test said: a GoogleTest GTEST_SKIP message, or the last line a
script printed before it exited with its skip code.
"""
import re
import sys
import xml.etree.ElementTree as ET

# unittest -v: "test_name (module.Class) ... skipped 'why'"
UNITTEST_SKIP = re.compile(r"^(\S+) \(.*\) \.\.\. skipped '(.*)'$")


def reason(case):
    out = (case.findtext("system-out") or "").splitlines()
    for i, line in enumerate(out):
        if line.endswith(": Skipped"):  # GoogleTest: the message follows
            words = []
            for more in out[i + 1:]:
                if more.startswith("[  SKIPPED ]"):
                    break
                words.append(more.strip())
            return " ".join(w for w in words if w) or "no reason given"
    # Python's unittest: each skipped case says why on its own line; its
    # last line ("OK (skipped=1)") says nothing.
    skips = [m.groups() for m in map(UNITTEST_SKIP.match, out) if m]
    if skips:
        return "; ".join(f"{name}: {why}" for name, why in skips)
    lines = [line.strip() for line in out if line.strip()]
    return lines[-1] if lines else "no reason given"


def main(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        print(f"skipped tests: cannot read {path}: {error}")
        return
    skipped = [c for c in root.iter("testcase") if c.find("skipped") is not None]
    if not skipped:
        return
    print(f"Skipped tests ({len(skipped)}), and why:")
    for case in skipped:
        name = case.get("name", "?").split("  # GetParam()")[0]
        print(f"  {name}: {reason(case)}")


if __name__ == "__main__":
    main(sys.argv[1])
