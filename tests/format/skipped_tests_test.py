"""scripts/skipped-tests.py names the reason of every kind of skip ctest
reports: a GoogleTest GTEST_SKIP message, a Python unittest skip, a script's
last line."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "skipped-tests.py")

REPORT = """<testsuite>
<testcase name="Gtest.Case"><skipped/><system-out>[ RUN      ] Gtest.Case
x.cpp:3: Skipped
needs 3072 open files (ulimit -n)
[  SKIPPED ] Gtest.Case (0 ms)</system-out></testcase>
<testcase name="Desktop.Qt5"><skipped/><system-out>test_reads (qt_test.Qt) ... skipped 'python3-pyqt5 is not installed'
test_other (qt_test.Qt) ... ok

Ran 2 tests in 0.001s

OK (skipped=1)</system-out></testcase>
<testcase name="Script"><skipped/><system-out>SKIPPED: no corpus</system-out></testcase>
</testsuite>
"""


class SkippedTests(unittest.TestCase):
    def test_every_reason_is_named(self):
        with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
            f.write(REPORT)
        try:
            out = subprocess.run([sys.executable, SCRIPT, f.name], capture_output=True,
                                 text=True, check=True).stdout
        finally:
            os.unlink(f.name)
        self.assertIn("Gtest.Case: needs 3072 open files (ulimit -n)", out)
        self.assertIn("Desktop.Qt5: test_reads: python3-pyqt5 is not installed", out)
        self.assertNotIn("OK (skipped=1)", out)
        self.assertIn("Script: SKIPPED: no corpus", out)


if __name__ == "__main__":
    unittest.main()
