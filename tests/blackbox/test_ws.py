"""The built executable's two servers driven by a real websocket client and real HTTP requests."""
import asyncio
import json
import re
import urllib.error
import urllib.parse
import urllib.request

import pytest
import websockets

from conftest import wait_for


def addresses(page):
    url = urllib.parse.urlsplit(page)
    q = urllib.parse.parse_qs(url.query)
    return url.netloc, q["ws"][0], q["token"][0]


@pytest.fixture
def omnel(start, home):
    inst = start(home)
    web, ws, token = addresses(inst.page)
    yield inst, web, ws, token
    inst.stop()


def ws_url(ws, token, client_id="app"):
    return f"ws://{ws}/?id={client_id}&token={token}"


async def call(conn, request):
    await conn.send(json.dumps(request))
    return json.loads(await asyncio.wait_for(conn.recv(), 10))


def test_both_servers_listen_on_loopback_and_page_carries_token(omnel):
    _, web, ws, token = omnel
    assert web.startswith("127.0.0.1:") and ws.startswith("127.0.0.1:")
    assert re.fullmatch(r"[0-9a-f]{32}", token)


def test_app_info_over_the_page_connection(omnel):
    _, web, ws, token = omnel

    async def go():
        async with websockets.connect(ws_url(ws, token), origin=f"http://{web}") as conn:
            return await call(conn, {"uuid": "u1", "cmd": "app.info"})

    reply = asyncio.run(go())
    assert reply == {"uuid": "u1", "cmd": "app.info", "data": {
        "version": "0.9.31", "channel": "beta", "environment": "production", "platform": "darwin",
        "arch": "amd64",
        "downloadUrl": "https://releases.zelcloud.net/dl/omnel/beta/darwin/amd64",
        "latestReleaseUrl": "https://releases.zelcloud.net/api/v1/releases/omnel/beta/latest"}}


@pytest.mark.parametrize("origin,query,status", [
    ("http://evil.example", "own", 403),
    (None, "none", 403),
    (None, "wrong", 403),
])
def test_refused_handshakes(omnel, origin, query, status):
    _, web, ws, token = omnel
    tok = {"own": token, "none": None, "wrong": "0" * len(token)}[query]
    url = f"ws://{ws}/?id=app" + (f"&token={tok}" if tok else "")

    async def go():
        with pytest.raises(websockets.exceptions.InvalidStatusCode) as e:
            async with websockets.connect(url, origin=origin):
                pass
        return e.value.status_code

    assert asyncio.run(go()) == status


def test_oversized_message_closes_with_1009_and_the_page_can_come_back(omnel):
    _, web, ws, token = omnel

    async def go():
        conn = await websockets.connect(ws_url(ws, token))
        await conn.send("x" * 10241)
        with pytest.raises(websockets.exceptions.ConnectionClosed):
            await asyncio.wait_for(conn.recv(), 10)
        code = conn.close_code
        async with websockets.connect(ws_url(ws, token)) as again:
            reply = await call(again, {"uuid": "2", "cmd": "app.info"})
        return code, reply

    code, reply = asyncio.run(go())
    assert code == 1009
    assert reply["data"]["version"] == "0.9.31"


def test_quit_writes_its_line_to_standard_error(omnel):
    inst, web, ws, token = omnel

    async def go():
        async with websockets.connect(ws_url(ws, token)) as conn:
            return await call(conn, {"uuid": "q", "cmd": "app.quit"})

    assert asyncio.run(go()) == {"uuid": "q", "cmd": "app.quit"}
    status, _, err = inst.stop()
    assert status == 0
    assert re.search(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d app quit called$", err, re.M), err


def http_get(url, headers=None, method="GET"):
    req = urllib.request.Request(url, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(req, timeout=10) as res:
            return res.status, dict(res.headers), res.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def test_web_server_serves_the_carried_app(omnel):
    _, web, _, _ = omnel
    status, headers, body = http_get(f"http://{web}/")
    assert status == 200
    assert headers["Content-Type"] == "text/html; charset=utf-8"
    assert b"<html" in body
    status, headers, js = http_get(f"http://{web}/static/placeholder.js")
    assert status == 200 and headers["Content-Type"] == "text/javascript; charset=utf-8"
    assert b"id=app&token=" in js

    status, headers, part = http_get(f"http://{web}/static/placeholder.js", {"Range": "bytes=3-9"})
    assert status == 206
    assert headers["Content-Range"] == f"bytes 3-9/{len(js)}"
    assert part == js[3:10]
    status, headers, _ = http_get(f"http://{web}/static/placeholder.js", {"Range": f"bytes={len(js)}-"})
    assert status == 416

    status, headers, body = http_get(f"http://{web}/static/placeholder.js", method="HEAD")
    assert status == 200 and body == b"" and headers["Content-Length"] == str(len(js))

    assert http_get(f"http://{web}/missing.js")[0] == 404
    # A path that climbs above the root stays inside it.
    assert http_get(f"http://{web}/static/../../index.html")[0] == 200
    assert http_get(f"http://{web}/", method="POST")[0] == 405
