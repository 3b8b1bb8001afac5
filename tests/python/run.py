"""Runs one test file of the Python package with pytest, as ctest calls it:
exits 77 (ctest's skip) when a Debian package it needs is missing or when
every test skipped."""
import importlib
import sys

SKIP = 77
NEEDED = {"pytest": "python3-pytest", "PIL": "python3-pil", "olefile": "python3-olefile"}


def main():
    for module, package in NEEDED.items():
        try:
            importlib.import_module(module)
        except ImportError:
            print("SKIPPED: %s lacks %s (Debian's %s; scripts/setup.sh --test installs it)"
                  % (sys.executable, module, package), flush=True)
            return SKIP
    import pytest

    class Outcomes:
        ran = skipped = 0

        def pytest_runtest_logreport(self, report):
            if report.when == "call" or (report.when == "setup" and report.skipped):
                Outcomes.ran += 1
                Outcomes.skipped += report.skipped

    status = pytest.main(["-q", "-p", "no:cacheprovider", "-rs"] + sys.argv[1:],
                         plugins=[Outcomes()])
    if status == 0 and Outcomes.ran and Outcomes.ran == Outcomes.skipped:
        return SKIP
    return int(status)


if __name__ == "__main__":
    sys.exit(main())
