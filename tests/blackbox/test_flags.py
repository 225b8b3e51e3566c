import pytest

from conftest import run

USAGE_BODY = (
    "  -apiSrvAddr string\n"
    "    \tcustom API server address (ex: api.zelcloud.net:443)\n"
    "  -debug\n"
    "    \trun in debug mode\n"
    "  -debugAppAddr string\n"
    "    \tcustom address for web app (ex: localhost:3000)\n"
    "  -version\n"
    "    \tshow app version\n"
)


@pytest.mark.parametrize("args,status,first_line", [
    (["-h"], 0, None),
    (["--help"], 0, None),
    (["-nope"], 2, "flag provided but not defined: -nope"),
    (["--debug=maybe"], 2, 'invalid boolean value "maybe" for -debug: parse error'),
    (["-debugAppAddr"], 2, "flag needs an argument: -debugAppAddr"),
    (["---debug"], 2, "bad flag syntax: ---debug"),
])
def test_usage_and_exit_status(omnel_bin, home, args, status, first_line):
    out = run(omnel_bin, home, args, timeout=30)
    assert out.returncode == status
    assert out.stdout == ""
    usage = f"Usage of {omnel_bin}:\n" + USAGE_BODY
    expected = usage if first_line is None else first_line + "\n" + usage
    assert out.stderr == expected
    assert list(home.iterdir()) == [], "nothing is created before the flags are read"


def test_version_wins_over_other_flags(omnel_bin, home):
    out = run(omnel_bin, home, ["-debug", "-apiSrvAddr", "127.0.0.1:1", "-version"], timeout=30)
    assert out.returncode == 0
    assert out.stdout.startswith("Name:    ZEL Tarvo\n")
