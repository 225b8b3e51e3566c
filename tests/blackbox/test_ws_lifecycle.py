"""Start-up and shut-down of the services as the log shows them."""
import re

ANSI = re.compile(r"\x1b\[[0-9;]*m")
LINE = re.compile(r"^(\w{4})\[[^\]]+\] (.*?)\s*$")


def messages(stderr):
    out = []
    for raw in stderr.splitlines():
        m = LINE.match(ANSI.sub("", raw))
        if m:
            out.append((m.group(1), m.group(2)))
    return out


CLOSE_ORDER = [
    "close uploader", "uploader stoped",
    "close persistent cache", "persistent cache closed",
    "close temporary cache", "temporary cache closed",
    "close app data", "app data closed",
    "close database", "database closed",
]


def test_normal_quit_closes_the_services_in_order(start, home):
    inst = start(home, ["-debug"])
    status, _, err = inst.stop()
    assert status == 0
    debug = [msg for level, msg in messages(err) if level == "DEBU"]
    closing = [m for m in debug if m in CLOSE_ORDER]
    assert closing == CLOSE_ORDER, err
    problems = [m for level, m in messages(err) if level in ("ERRO", "FATA", "WARN")]
    assert [m for m in problems if not m.startswith("secret service unavailable")] == [], err
    data = home / ".omnel"
    assert (data / "db").is_dir()
    assert (data / "cache" / "temporary").is_dir()
    assert (data / "cache" / "artworks").is_dir()


def test_ui_host_status_other_than_zero_closes_nothing(start, home):
    inst = start(home, ["-debug"], OMNEL_UI_EXIT_STATUS="3")
    inst.proc.wait(timeout=30)
    status, _, err = inst.stop()
    assert status == 3
    assert not [m for _, m in messages(err) if m in CLOSE_ORDER], err
    assert (home / ".omnel" / ".lock").exists(), "the lock file stays"
