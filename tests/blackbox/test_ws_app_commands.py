"""The app.* commands of the built executable against its real data directory."""
import asyncio
import json
import os
import signal
import urllib.parse

import pytest
import websockets

from conftest import wait_for


def connect_info(inst):
    q = urllib.parse.parse_qs(urllib.parse.urlsplit(inst.page).query)
    return q["ws"][0], q["token"][0]


def session(inst, requests):
    """Sends each request on one page connection and returns the replies in order."""
    ws, token = connect_info(inst)

    async def go():
        async with websockets.connect(f"ws://{ws}/?id=app&token={token}") as conn:
            out = []
            for i, (cmd, params) in enumerate(requests):
                req = {"uuid": str(i), "cmd": cmd}
                if params is not None:
                    req["params"] = params
                await conn.send(json.dumps(req))
                out.append(json.loads(await asyncio.wait_for(conn.recv(), 10)))
            return out

    return asyncio.run(go())


def test_page_data_is_stored_read_back_across_runs_and_deleted(start, home):
    inst = start(home)
    never, stored, again = session(inst, [
        ("app.data", {"key": "never"}),
        ("app.setData", {"key": "layout", "data": {"columns": ["title", "artist"], "width": 320}}),
        ("app.data", {"Key": "layout"}),
    ])
    assert "data" not in never and never["error"] == "EOF"
    assert stored == {"uuid": "1", "cmd": "app.setData"}
    assert again["data"] == {"columns": ["title", "artist"], "width": 320}
    assert inst.stop()[0] == 0

    inst = start(home)
    kept, deleted, gone = session(inst, [
        ("app.data", {"key": "layout"}),
        ("app.deleteData", {"key": "layout"}),
        ("app.data", {"key": "layout"}),
    ])
    assert kept["data"] == {"columns": ["title", "artist"], "width": 320}
    assert "error" not in deleted
    assert gone["error"] == "EOF" and "data" not in gone


def test_set_data_needs_a_map(start, home):
    inst = start(home)
    (reply,) = session(inst, [("app.setData", {"key": "k", "data": "not a map"})])
    assert "data" not in reply and reply["error"]


def test_settings_changed_with_keys_in_any_case_and_kept(start, home):
    inst = start(home)
    before, changed, bad, after = session(inst, [
        ("app.settings", None),
        ("app.setSettings", {"settings": {"Volume": 0.25, "cueispriority": False, "noSuchSetting": 1}}),
        ("app.setSettings", {"settings": "loud"}),
        ("app.settings", None),
    ])
    assert before["data"]["volume"] == 0.5
    assert list(before["data"]) == ["accountInfo", "cueIsPriority", "temporaryCacheSize", "volume",
                                    "watchFolders", "downloadDirectory"]
    assert "error" not in changed
    assert bad["error"] and "data" not in bad
    assert after["data"]["volume"] == 0.25 and after["data"]["cueIsPriority"] is False
    assert inst.stop()[0] == 0
    saved = json.loads((home / ".omnel" / "db" / "settings").read_text())
    assert saved["Volume"] == 0.25 and saved["CueIsPriority"] is False


def test_settings_reply_never_carries_credentials(start, home):
    inst = start(home)
    assert inst.stop()[0] == 0
    path = home / ".omnel" / "db" / "settings"
    saved = json.loads(path.read_text())
    saved["AccountInfo"].update({
        "UserID": "u1", "Email": "ann@example.org", "FirstName": "Ann", "LastName": "Lee",
        "CloudToken": "cloud-secret", "Soundcloud": {"ClientID": "sc", "AccessToken": "sc-secret"},
        "Dropbox": {"AccessToken": "db-secret"}, "Spotify": {"Username": "ann", "AuthData": "sp-secret"},
        "OAuthToken": {"AccessToken": "oa-secret", "TokenType": "bearer", "RefreshToken": "rf-secret"},
    })
    path.write_text(json.dumps(saved))

    inst = start(home)
    (reply,) = session(inst, [("app.settings", None)])
    account = reply["data"]["accountInfo"]
    assert (account["email"], account["firstName"], account["lastName"]) == ("ann@example.org", "Ann", "Lee")
    assert "secret" not in json.dumps(reply)


def test_restart_starts_the_program_anew_after_the_interface_quits(start, home):
    inst = start(home)
    (reply,) = session(inst, [("app.restart", None)])
    assert reply == {"uuid": "0", "cmd": "app.restart"}
    assert inst.proc.poll() is None, "nothing happens until the interface quits"
    lock = home / ".omnel" / ".lock"
    # The new process inherits standard output, so wait for the old one's end rather than its output's.
    inst.proc.send_signal(signal.SIGTERM)
    assert inst.proc.wait(timeout=30) == 0
    try:
        assert wait_for(lambda: lock.exists() and lock.read_text() not in ("", str(inst.proc.pid)), 15)
    finally:
        if lock.exists() and lock.read_text().isdigit():
            os.kill(int(lock.read_text()), signal.SIGTERM)
