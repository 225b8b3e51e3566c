// Stand-in for the web app: connects to the back end's websocket as the page ("app") with the
// address and token it was given in its own query string, and shows the connection state.
(function () {
  const query = new URLSearchParams(window.location.search);
  const wsAddr = query.get("ws");
  const token = query.get("token") || "";
  const state = document.getElementById("state");
  const version = document.getElementById("version");

  function show(text) {
    state.textContent = text;
    state.dataset.state = text;
  }

  function connect() {
    if (!wsAddr) {
      show("disconnected");
      return;
    }
    const ws = new WebSocket("ws://" + wsAddr + "/?id=app&token=" + encodeURIComponent(token));
    ws.onopen = function () {
      show("connected");
      ws.send(JSON.stringify({ uuid: "info", cmd: "app.info" }));
    };
    ws.onmessage = function (ev) {
      const msg = JSON.parse(ev.data);
      if (msg.uuid === "info" && msg.data) version.textContent = "Version " + msg.data.version;
    };
    ws.onclose = function () {
      show("disconnected");
      setTimeout(connect, 3000);
    };
  }

  connect();
})();
