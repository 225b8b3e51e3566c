"""The running instance: data directory, lock, log, UI host call, exit statuses."""
import fcntl
import os
import re
import signal
import stat
import subprocess
import time

import pytest

from conftest import run, wait_for


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def test_start_and_stop_with_sigterm(start, home):
    inst = start(home)
    data = home / ".omnel"
    assert inst.page.startswith("http://") and "/?ws=" in inst.page
    assert (data / ".lock").read_text() == str(inst.proc.pid)
    assert mode(data) == 0o700
    assert mode(data / ".lock") == 0o600
    assert mode(data / "logs") == 0o700
    assert mode(data / "logs" / "app.log") == 0o600
    assert mode(data / "db") == 0o700
    status, _, err = inst.stop()
    assert status == 0
    assert not (data / ".lock").exists(), "the normal end removes the lock file"
    assert err == "", "info lines are below the log file's level and the log replaced standard error"
    # Without a reachable keyring (as here) the one warning says credentials stay in memory.
    log_lines = (data / "logs" / "app.log").read_text().splitlines()
    assert [l for l in log_lines if "secret service unavailable" not in l] == []


def test_sigint_ends_like_sigterm(start, home):
    inst = start(home)
    status, _, _ = inst.stop(signal.SIGINT)
    assert status == 0
    assert not (home / ".omnel" / ".lock").exists()


def test_sigpipe_changes_nothing(start, home):
    inst = start(home)
    inst.proc.send_signal(signal.SIGPIPE)
    time.sleep(0.3)
    assert inst.proc.poll() is None
    assert inst.stop()[0] == 0


def test_second_start_waits_signals_and_ends_with_one(omnel_bin, start, home):
    first = start(home)
    began = time.monotonic()
    second = run(omnel_bin, home, timeout=60)
    waited = time.monotonic() - began
    assert second.returncode == 1
    assert 4.5 <= waited < 15
    assert "lock file error: context deadline exceeded" in second.stderr
    assert "could not" not in second.stderr
    assert second.stdout == "", "the UI host is never called"
    assert first.proc.poll() is None, "the running instance carries on"
    assert (home / ".omnel" / ".lock").read_text() == str(first.proc.pid)
    assert first.stop()[0] == 0


def test_stale_lock_file_is_taken_at_once(start, home):
    data = home / ".omnel"
    data.mkdir(mode=0o700)
    (data / ".lock").write_text("999999")
    began = time.monotonic()
    inst = start(home)
    assert time.monotonic() - began < 4
    assert (data / ".lock").read_text() == str(inst.proc.pid)
    assert inst.stop()[0] == 0


def test_garbage_in_a_held_lock_file(omnel_bin, home):
    data = home / ".omnel"
    data.mkdir(mode=0o700)
    with open(data / ".lock", "w") as f:
        f.write("garbage")
        f.flush()
        fcntl.flock(f, fcntl.LOCK_EX)
        out = run(omnel_bin, home, timeout=60)
    assert out.returncode == 1
    assert "could not parse pid 'garbage':" in out.stderr
    assert "could not send signal" not in out.stderr


def test_lock_held_by_another_program_is_not_signalled(omnel_bin, home):
    # A lock file naming a process that is not omnel (here a sleep holding the lock) must not get
    # the signal: SIGPIPE would end it.
    data = home / ".omnel"
    data.mkdir(mode=0o700)
    lock = data / ".lock"
    lock.write_text("")
    holder = subprocess.Popen(["/usr/bin/flock", "-x", str(lock), "/bin/sleep", "60"])
    try:
        assert wait_for(lambda: _holder_pid(holder.pid) is not None)
        sleeper = _holder_pid(holder.pid)
        lock.write_text(str(sleeper))
        out = run(omnel_bin, home, timeout=60)
        assert out.returncode == 1
        assert "lock file error: context deadline exceeded" in out.stderr
        assert f"lock holder {sleeper} is not a running instance" in out.stderr
        assert holder.poll() is None, "the holder was left alone"
    finally:
        holder.kill()
        holder.wait()


def _holder_pid(flock_pid):
    try:
        children = open(f"/proc/{flock_pid}/task/{flock_pid}/children").read().split()
    except OSError:
        return None
    return int(children[0]) if children else None


@pytest.mark.parametrize("status", [3, 1, 255])
def test_ui_host_status_other_than_zero_ends_at_once(omnel_bin, home, status):
    out = run(omnel_bin, home, timeout=30, OMNEL_UI_EXIT_STATUS=str(status))
    assert out.returncode == status
    assert out.stdout.startswith("http://")
    assert (home / ".omnel" / ".lock").exists(), "no shut-down step runs, the lock file stays"


def test_ui_host_status_zero_runs_the_shutdown(omnel_bin, home):
    out = run(omnel_bin, home, timeout=30, OMNEL_UI_EXIT_STATUS="0")
    assert out.returncode == 0
    assert not (home / ".omnel" / ".lock").exists()


COLORED = re.compile(r"^\x1b\[36mINFO\x1b\[0m\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\] (.{44}) $")


def test_debug_mode_logs_coloured_to_stderr(start, home):
    inst = start(home, ["-debug"])
    status, _, err = inst.stop()
    assert status == 0
    lines = err.splitlines()
    messages = [COLORED.match(l).group(1).rstrip() for l in lines if COLORED.match(l)]
    assert re.fullmatch(r"\[web\] start listen to: 127\.0\.0\.1:\d+", messages[0]), err
    assert re.fullmatch(r"\[ws\]  start listen to: 127\.0\.0\.1:\d+", messages[1]), err
    assert (home / ".omnel" / "logs").exists() is False, "debug mode writes no log file"


def test_without_home_the_data_dir_is_beside_the_executable(omnel_bin, tmp_path):
    # No HOME: "data" beside the executable, which is not created here; with no such folder the
    # lock file cannot be made and start-up ends fatally.
    exe_dir = tmp_path / "bin"
    exe_dir.mkdir()
    exe = exe_dir / "omnel"
    os.symlink(omnel_bin, exe)
    real_data = os.path.join(os.path.dirname(os.path.realpath(omnel_bin)), "data")
    if os.path.exists(real_data):
        pytest.skip("a data folder exists beside the built executable")
    out = subprocess.run([str(exe)], env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True, timeout=30)
    assert out.returncode == 1
    assert "could not read from lock file:" in out.stderr
    assert "level=fatal" in out.stderr


def test_unwritable_log_folder_falls_back_to_stderr(start, home):
    data = home / ".omnel"
    data.mkdir(mode=0o700)
    (data / "logs").write_text("a file where the folder should be")
    inst = start(home)
    status, _, err = inst.stop()
    assert status == 0
    assert 'level=error msg="could not create log dir"' in err
    assert 'msg="could not open log file (' in err
