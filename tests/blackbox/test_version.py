import subprocess


def test_version_prints_name_and_version_before_anything_exists(omnel_bin, home):
    env = {"HOME": str(home), "PATH": "/usr/bin:/bin"}
    out = subprocess.run([omnel_bin, "-version"], env=env, capture_output=True, text=True, timeout=30)
    assert out.returncode == 0
    assert out.stdout == "Name:    ZEL Tarvo\nVersion: 0.9.31\n"
    assert list(home.iterdir()) == []
