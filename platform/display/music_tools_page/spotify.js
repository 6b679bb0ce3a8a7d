"use strict";
// The Music Tools player: one status read a second while visible, one control action at a
// time, every call with the view's token, which lives only in memory.
(function () {
  const token = window.location.hash.slice(1);
  // The grant token is a secret: it leaves the address bar at once.
  history.replaceState(null, "", window.location.pathname);
  const $ = (id) => document.getElementById(id);
  const notice = $("notice");
  let revoked = !/^[0-9a-f]{64}$/.test(token);
  let busy = false;
  let reading = false;
  let left = false;
  let timer = null;
  let statusGeneration = 0;
  let snapshot = null;

  function endView(message) {
    revoked = true;
    clearTimeout(timer);
    $("player").hidden = true;
    notice.textContent = message || "This view has ended.";
  }
  if (revoked) {
    endView("This view has ended.");
    return;
  }

  async function call(action, fields) {
    const path = action === undefined ? "/api/spotify/status" : action === "video" ? "/api/spotify/video" : "/api/spotify/control";
    const init = {
      method: action === undefined ? "GET" : "POST",
      headers: { "X-QOZ-Token": token },
      credentials: "omit",
      cache: "no-store",
      signal: AbortSignal.timeout(action === "video" ? 30000 : 14000),
    };
    if (action !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(action === "video" ? {} : { action, ...(fields || {}) });
    }
    const response = await fetch(path, init);
    const reply = await response.json().catch(() => ({}));
    if (!response.ok || reply.ok !== true) {
      const error = new Error(reply.error || "That action could not be completed. Try again.");
      error.revoked = response.status === 403 || response.status === 401;
      throw error;
    }
    return reply;
  }

  function render(next) {
    snapshot = next;
    const running = next && next.ok && next.running;
    $("player").hidden = false;
    $("title").textContent = !running ? "Spotify is closed" : next.title || "No track selected";
    $("track").textContent = running ? next.artist || "Unknown artist" : "";
    for (const id of ["previous", "play", "next"]) $(id).disabled = !running || revoked;
    $("play").textContent = running && next.state === "playing" ? "Pause" : "Play";
  }

  function fail(error) {
    if (error && error.revoked) return endView(error.message);
    notice.textContent =
      error && error.name === "TimeoutError" ? "Playback is not responding. Try again." : (error && error.message) || "";
  }

  function schedule() {
    clearTimeout(timer);
    if (revoked || left || document.hidden) return;
    timer = setTimeout(readStatus, 1000);
  }

  async function readStatus() {
    if (revoked || left) return;
    if (busy || reading) return schedule();
    reading = true;
    const generation = statusGeneration;
    try {
      const reply = await call();
      if (generation === statusGeneration) render(reply);
    } catch (error) {
      if (generation === statusGeneration) fail(error);
    } finally {
      reading = false;
      schedule();
    }
  }

  async function control(action, fields) {
    if (busy || revoked) return;
    busy = true;
    statusGeneration += 1;
    clearTimeout(timer);
    try {
      render(await call(action, fields));
      notice.textContent = "";
    } catch (error) {
      if (error && error.name === "TimeoutError") notice.textContent = "No confirmation received. Check playback before trying again.";
      else fail(error);
    } finally {
      busy = false;
      schedule();
    }
  }

  $("play").addEventListener("click", () =>
    control(snapshot && snapshot.state === "playing" ? "pause" : "play"));
  $("next").addEventListener("click", () => control("next"));
  $("previous").addEventListener("click", () => control("previous"));
  document.addEventListener("visibilitychange", () => (document.hidden ? clearTimeout(timer) : schedule()));
  window.addEventListener("pagehide", () => {
    left = true;
    statusGeneration += 1;
    clearTimeout(timer);
  });
  readStatus();
})();
