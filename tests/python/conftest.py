"""What the Python package's tests share: the desktop tests' corpus
helpers (cases, references, hand-made and damaged dumps), the build's
paths, and a folder for scratch files."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "desktop"))

BUILD = os.environ.get("KUVET_BUILD_DIR", "")
SOURCE = os.environ.get("KUVET_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SHARED = os.environ.get("KUVET_SHARED_DIR", "")
CFB_CORPUS = os.path.join(SHARED, "corpus", "cfb")


@pytest.fixture
def work(tmp_path):
    return tmp_path
