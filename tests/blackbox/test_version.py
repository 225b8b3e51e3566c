from conftest import run


def test_version_prints_name_and_version_before_anything_exists(omnel_bin, home):
    for flag in ("-version", "--version", "-version=true"):
        out = run(omnel_bin, home, [flag], timeout=30)
        assert out.returncode == 0
        assert out.stdout == "Name:    ZEL Tarvo\nVersion: 0.9.31\n"
        assert list(home.iterdir()) == []
