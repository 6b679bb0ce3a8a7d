"use strict";
(function () {
  const fragment = window.location.hash.slice(1);
  // The grant token is a secret: keep it only in memory and drop it from the address.
  history.replaceState(null, "", window.location.pathname);
  const notice = document.getElementById("notice");
  if (!/^[0-9a-f]{64}$/.test(fragment)) {
    notice.textContent = "This view has ended.";
    return;
  }
  const token = fragment;
  let busy = false;
  async function call(path, body) {
    const init = { method: body === undefined ? "GET" : "POST", headers: { "x-qoz-token": token } };
    if (body !== undefined) {
      init.headers["content-type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetch(path, init);
    const reply = await response.json();
    if (response.status === 403) {
      notice.textContent = "This view has ended.";
      document.getElementById("player").hidden = true;
    } else if (!reply.ok) {
      notice.textContent = reply.error || "The music request failed.";
    }
    return reply;
  }
  function show(snapshot) {
    if (!snapshot || !snapshot.ok) return;
    document.getElementById("player").hidden = false;
    document.getElementById("track").textContent =
      snapshot.title ? snapshot.title + (snapshot.artist ? " — " + snapshot.artist : "") : "Nothing is playing.";
  }
  async function control(action) {
    if (busy) return;
    busy = true;
    try {
      show(await call("/api/spotify/control", { action }));
    } finally {
      busy = false;
    }
  }
  document.getElementById("play").addEventListener("click", () => control("playpause"));
  document.getElementById("next").addEventListener("click", () => control("next"));
  document.getElementById("previous").addEventListener("click", () => control("previous"));
  call("/api/spotify/status").then(show).catch(() => { notice.textContent = "Music Tools is unavailable."; });
})();
