# Where the tests find the klyx command and the examples: set by the build's
# test (ctest), else the build tree's release command and the source tree's
# examples.
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def command():
    path = os.path.abspath(os.environ.get("KLYX_COMMAND", str(ROOT / "build" / "release" / "klyx")))
    if not os.access(path, os.X_OK):
        pytest.skip("no klyx command at " + path)
    return path


@pytest.fixture(scope="session")
def examples():
    return sorted((ROOT / "examples").glob("*.klx"))


@pytest.fixture(scope="session")
def trees():
    return sorted((ROOT / "examples").glob("*.swc"))
