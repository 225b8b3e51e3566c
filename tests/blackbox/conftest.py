"""Shared fixtures of the black-box tests: the built executable, a temporary HOME, running instances."""
import os
import pathlib
import signal
import subprocess
import time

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


def base_env(home, **extra):
    env = {"HOME": str(home), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    env.update(extra)
    return env


class Instance:
    """A started omnel with its first line of standard output (the page's address) read."""

    def __init__(self, omnel_bin, home, args=(), **env):
        self.proc = subprocess.Popen([omnel_bin, *args], env=base_env(home, **env),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.page = self.proc.stdout.readline().rstrip("\n")

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise
        return self.proc.returncode, out, err


@pytest.fixture
def start(omnel_bin):
    started = []

    def _start(home, args=(), **env):
        inst = Instance(omnel_bin, home, args, **env)
        started.append(inst)
        return inst

    yield _start
    for inst in started:
        if inst.proc.poll() is None:
            inst.proc.kill()
            inst.proc.wait()


def run(omnel_bin, home, args=(), timeout=60, **env):
    return subprocess.run([omnel_bin, *args], env=base_env(home, **env), capture_output=True, text=True,
                          timeout=timeout)


def wait_for(pred, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.02)
    return pred()
