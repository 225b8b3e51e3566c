"""Shared fixtures of the black-box tests: the built executable and a temporary HOME."""
import os
import pathlib

import pytest


@pytest.fixture(scope="session")
def omnel_bin():
    path = os.environ.get("OMNEL_BIN")
    if not path:
        path = str(pathlib.Path(__file__).resolve().parents[2] / "build" / "src" / "omnel")
    assert os.access(path, os.X_OK), f"omnel executable not found at {path}"
    return path


@pytest.fixture
def home(tmp_path):
    h = tmp_path / "home"
    h.mkdir()
    return h
