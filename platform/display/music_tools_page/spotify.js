"use strict";
// The Music Tools player. The view's token lives only in memory; every reply carries a
// generation so that a late one after a newer request, a source switch or leaving the page is
// dropped. One status read in flight, one control action at a time.
(function () {
  const $ = (id) => document.getElementById(id);
  const SPOTIFY_URI = /^spotify:track:[A-Za-z0-9]{22}$/;
  const APPLE_URI = /^music:track:[0-9]+$/;
  const EMBED_HOSTS = ["www.youtube.com", "www.youtube-nocookie.com"];
  const EMBED_ORIGIN = "https://www.youtube-nocookie.com";
  const DRAFT_LIMIT = 50;
  const PAGE_STEP = 30;
  const SERVICE = { spotify: "Spotify", appleMusic: "Apple Music" };
  const aura = window.HalvoMusicAura;

  const token = window.location.hash.slice(1);
  // The grant token is a secret: it leaves the address bar at once.
  history.replaceState(null, "", window.location.pathname + window.location.search);

  const s = {
    provider: "spotify",
    snapshot: null,
    snapshotAt: 0,
    busy: false,
    reading: false,
    revoked: false,
    disposed: false,
    editing: false,
    hostVisible: true,
    gen: { status: 0, provider: 0, saved: 0, library: 0, video: 0 },
    pendingVolume: null,
    wanted: null,
    playWorker: false,
    trackUri: null,
    saved: null,
    direction: null,
    library: { open: false, mode: "liked", offset: 0, nextOffset: null, rows: [], playlist: null, loading: false, again: false },
    drafts: { spotify: emptyDraft(), appleMusic: emptyDraft() },
    draftsLoaded: false,
    draftSaves: {},
    transfer: null,
    video: { uri: null, url: null, active: false },
    settings: aura ? aura.settings(aura.defaults) : null,
    colors: null,
    timers: { status: null, clock: null, cover: null },
    ignoreClicksUntil: 0,
  };
  function emptyDraft() {
    return { tracks: [], name: "", description: "", status: "Draft" };
  }

  // --- native host bridge (every handler optional) -------------------------------------
  function handler(name) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers && handlers[name] && typeof handlers[name].postMessage === "function" ? handlers[name] : null;
  }
  function tell(name, message) {
    const h = handler(name);
    if (h) {
      try {
        h.postMessage(message);
      } catch (_) {
        /* the host went away */
      }
    }
  }

  // --- the request routine -------------------------------------------------------------
  class CallError extends Error {
    constructor(message, flags) {
      super(message);
      Object.assign(this, flags || {});
    }
  }
  const stale = () => new CallError("Cancelled", { stale: true });

  async function request(action, fields, options) {
    const opts = options || {};
    const provider = opts.provider || s.provider;
    const providerGeneration = s.gen.provider;
    let status = 200;
    let reply;
    if (provider === "appleMusic") {
      const bridge = handler("halvoAppleMusic");
      if (!bridge) throw new CallError("Apple Music requires the native Halvo app.");
      reply = await bridge.postMessage({ action: action || "status", fields: fields || {} });
    } else {
      const controller = new AbortController();
      let timedOut = false;
      const limit = setTimeout(() => {
        timedOut = true;
        controller.abort();
      }, action === "video" ? 30000 : 14000);
      const outer = opts.signal;
      const onAbort = () => controller.abort();
      if (outer) outer.addEventListener("abort", onAbort);
      const path = !action ? "/api/spotify/status" : action === "video" ? "/api/spotify/video" : "/api/spotify/control";
      const init = { method: action ? "POST" : "GET", headers: { "X-QOZ-Token": token }, credentials: "omit", cache: "no-store", signal: controller.signal };
      if (action) {
        init.headers["Content-Type"] = "application/json";
        init.body = JSON.stringify(action === "video" ? {} : { action, ...(fields || {}) });
      }
      try {
        const response = await fetch(path, init);
        status = response.status;
        reply = await response.json().catch(() => ({}));
      } catch (error) {
        if (timedOut) throw new CallError("timeout", { timeout: true });
        if (outer && outer.aborted) throw stale();
        throw new CallError("That action could not be completed. Try again.");
      } finally {
        clearTimeout(limit);
        if (outer) outer.removeEventListener("abort", onAbort);
      }
    }
    if (s.disposed || providerGeneration !== s.gen.provider) throw stale();
    if (status < 200 || status > 299 || !reply || reply.ok !== true) {
      throw new CallError((reply && typeof reply.error === "string" && reply.error) || "That action could not be completed. Try again.", {
        revoked: status === 403 || status === 401,
      });
    }
    return reply;
  }

  // --- notices -------------------------------------------------------------------------
  function notify(message) {
    $("notice").textContent = message || "";
    $("retry").hidden = !message || s.revoked;
  }
  function failed(error, timeoutMessage) {
    if (!error || error.stale) return;
    if (error.revoked) return revoke(error.message);
    notify(error.timeout ? timeoutMessage : error.message);
  }
  function revoke(message) {
    s.revoked = true;
    clearTimeout(s.timers.status);
    stopClock();
    notify(message || "This view has ended.");
    renderControls();
  }

  // --- status polling ------------------------------------------------------------------
  function canPoll() {
    return !s.revoked && !s.disposed && !document.hidden && s.hostVisible;
  }
  function schedule() {
    clearTimeout(s.timers.status);
    s.timers.status = null;
    if (canPoll()) s.timers.status = setTimeout(readStatus, 1000);
  }
  async function readStatus() {
    if (s.revoked || s.disposed) return;
    if (s.busy || s.reading || s.playWorker || s.editing) return schedule();
    s.reading = true;
    const generation = s.gen.status;
    try {
      const reply = await request();
      if (generation === s.gen.status) render(reply);
    } catch (error) {
      if (generation === s.gen.status && !error.stale) {
        if (error.revoked) revoke(error.message);
        else {
          if (s.snapshot) s.snapshot = { ...s.snapshot, ok: false };
          stopClock();
          notify(error.timeout ? "Playback is not responding. Try again." : error.message);
          renderControls();
        }
      }
    } finally {
      s.reading = false;
      schedule();
    }
  }

  // --- control actions -----------------------------------------------------------------
  function beginAction() {
    s.gen.status += 1;
    clearTimeout(s.timers.status);
    clearTimeout(s.timers.cover);
    s.timers.cover = null;
  }
  async function act(action, fields, options) {
    const opts = options || {};
    if (s.revoked) return;
    if (s.busy || s.playWorker) {
      if (action === "volume") s.pendingVolume = fields.value;
      return;
    }
    s.busy = true;
    beginAction();
    try {
      const reply = await request(action, fields);
      let message = "";
      if (opts.onReply) message = opts.onReply(reply) || "";
      else render(reply);
      notify(message);
    } catch (error) {
      failed(error, opts.timeoutMessage || "No confirmation received. Check playback before trying again.");
    } finally {
      s.busy = false;
      if (s.pendingVolume !== null && !s.revoked) {
        const value = s.pendingVolume;
        s.pendingVolume = null;
        act("volume", { value });
      } else schedule();
    }
  }

  // Play and pause answer at once on screen; one worker sends the latest wish.
  function togglePlay() {
    if (!controlsEnabled()) return;
    if (s.busy && !s.playWorker) return;
    const playing = s.wanted !== null ? s.wanted : s.snapshot.state === "playing";
    s.wanted = !playing;
    s.snapshot = { ...s.snapshot, state: s.wanted ? "playing" : "paused", positionSeconds: position() };
    s.snapshotAt = performance.now();
    renderPlayState();
    if (!s.playWorker) playWorker();
  }
  async function playWorker() {
    s.playWorker = true;
    beginAction();
    try {
      for (;;) {
        const wish = s.wanted;
        let reply = null;
        let failure = null;
        try {
          reply = await request(wish ? "play" : "pause");
        } catch (error) {
          failure = error;
        }
        if (s.wanted !== wish) continue;
        s.wanted = null;
        if (failure) {
          failed(failure, "No confirmation received. Check playback before trying again.");
          s.playWorker = false;
          if (!failure.stale && !failure.revoked) {
            s.gen.status += 1;
            readStatus();
          }
        } else {
          render(reply);
          notify("");
        }
        break;
      }
    } finally {
      s.playWorker = false;
      schedule();
    }
  }

  // --- rendering -----------------------------------------------------------------------
  function trackUriOf(snapshot) {
    const uri = snapshot && snapshot.spotifyUrl;
    if (typeof uri !== "string") return null;
    return (s.provider === "appleMusic" ? APPLE_URI : SPOTIFY_URI).test(uri) ? uri : null;
  }
  function httpUrl(text) {
    try {
      const url = new URL(text);
      return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
    } catch (_) {
      return null;
    }
  }
  function running() {
    return Boolean(s.snapshot && s.snapshot.ok && s.snapshot.running);
  }
  function controlsEnabled() {
    return running() && !s.revoked;
  }
  function position() {
    const snap = s.snapshot;
    if (!snap) return 0;
    let seconds = Number(snap.positionSeconds) || 0;
    if (snap.state === "playing") seconds += (performance.now() - s.snapshotAt) / 1000;
    const duration = Math.max(0, Number(snap.durationMs) || 0) / 1000;
    return Math.min(Math.max(seconds, 0), duration);
  }
  function clock(seconds) {
    const whole = Math.floor(seconds);
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
  }
  function drawProgress() {
    const duration = s.snapshot ? Math.max(0, Number(s.snapshot.durationMs) || 0) / 1000 : 0;
    const at = position();
    const share = duration > 0 ? (at / duration) * 100 : 0;
    $("ring").style.strokeDasharray = `${share} 100`;
    const label = $("progress");
    label.setAttribute("aria-valuemax", String(Math.round(duration)));
    label.setAttribute("aria-valuenow", String(Math.round(at)));
    label.setAttribute("aria-valuetext", `${clock(at)} of ${clock(duration)}`);
  }
  function startClock() {
    stopClock();
    drawProgress();
    s.timers.clock = setInterval(drawProgress, 1000);
  }
  function stopClock() {
    clearInterval(s.timers.clock);
    s.timers.clock = null;
  }

  function render(snapshot) {
    if (!snapshot || typeof snapshot !== "object") return;
    s.snapshot = snapshot;
    s.snapshotAt = performance.now();
    const on = running();
    const service = SERVICE[s.provider];
    $("player").hidden = false;
    $("title").textContent = !on ? (s.provider === "appleMusic" ? "Apple Music" : "Spotify is closed") : snapshot.title || "No track selected";
    $("subtitle").textContent = on ? [snapshot.artist || "Unknown artist", snapshot.album].filter(Boolean).join(" — ") : "";
    const art = on ? httpUrl(snapshot.artworkUrl) : null;
    const img = $("artwork");
    if (art) {
      if (img.getAttribute("src") !== art) img.src = art;
      img.hidden = false;
    } else {
      img.removeAttribute("src");
      img.hidden = true;
    }
    $("placeholder").hidden = Boolean(art);
    tell("qozArtwork", art || "");
    const stopped = !snapshot.running || snapshot.state === "stopped";
    $("open-app").hidden = !stopped;
    $("open-app").textContent = `Open ${service}`;
    if (!s.editing) {
      const volume = Math.round(Number(snapshot.volume) || 0);
      $("volume").value = String(volume);
      $("volume-value").textContent = snapshot.volumeAvailable === false ? "System" : String(volume);
    }
    $("shuffle").setAttribute("aria-pressed", String(Boolean(snapshot.shuffle)));
    $("repeat").setAttribute("aria-pressed", String(Boolean(snapshot.repeat)));
    const uri = trackUriOf(snapshot);
    if (uri !== s.trackUri) trackChanged(uri);
    renderPlayState();
    renderControls();
    updateAura();
  }
  function renderPlayState() {
    const playing = s.snapshot && s.snapshot.state === "playing";
    $("play").innerHTML = playing ? "&#x23F8;" : "&#x25B6;";
    $("play").setAttribute("aria-label", playing ? "Pause" : "Play");
    if (playing && running()) startClock();
    else {
      stopClock();
      drawProgress();
    }
    updateAura();
  }
  function renderControls() {
    const on = controlsEnabled();
    const snap = s.snapshot || {};
    for (const id of ["previous", "play", "next", "zone-previous", "zone-play", "zone-next", "open-app"]) $(id).disabled = id === "open-app" ? s.revoked : !on;
    $("volume").disabled = !on || snap.volumeAvailable === false;
    $("shuffle").disabled = !on || !snap.shuffleAvailable;
    $("repeat").disabled = !on || !snap.repeatAvailable;
    $("like").disabled = !on || !s.trackUri;
    $("video-open").disabled = !on || !s.trackUri;
    $("like").setAttribute("aria-pressed", String(s.saved === true));
    $("like").innerHTML = s.saved === true ? "&#x2665;" : "&#x2661;";
    $("apple-connect").hidden = !(s.provider === "appleMusic" && !running());
    $("source-apple").setAttribute("aria-pressed", String(s.provider === "appleMusic"));
    $("source-spotify").setAttribute("aria-pressed", String(s.provider === "spotify"));
    $("draft-copy").textContent = `Copy to ${SERVICE[other(s.provider)]}`;
    renderDraftStatus();
  }
  function trackChanged(uri) {
    const cover = $("cover");
    cover.classList.remove("slide-next", "slide-previous");
    if (s.direction && s.trackUri) {
      void cover.offsetWidth;
      cover.classList.add(s.direction === "next" ? "slide-next" : "slide-previous");
    }
    s.direction = null;
    if (s.video.active) closeVideo();
    s.trackUri = uri;
    s.saved = null;
    s.gen.saved += 1;
    if (uri) readSaved(uri);
  }
  async function readSaved(uri) {
    const generation = s.gen.saved;
    try {
      const reply = await request("saved-status", { uri });
      if (generation === s.gen.saved && s.trackUri === uri) {
        s.saved = reply.saved === true;
        renderControls();
      }
    } catch (error) {
      if (error.revoked) revoke(error.message);
    }
  }

  // --- like ----------------------------------------------------------------------------
  function like(only) {
    if (!controlsEnabled() || !s.trackUri) return;
    const uri = s.trackUri;
    const wantLike = only || s.saved !== true;
    act(wantLike ? "like" : "unlike", { uri }, {
      timeoutMessage: "The like was not confirmed. Check your library before trying again.",
      onReply(reply) {
        s.gen.saved += 1;
        if (s.trackUri === uri) s.saved = reply.saved === true;
        if (reply.saved === true && wantLike) burst();
        renderControls();
      },
    });
  }
  function burst() {
    const heart = $("burst");
    heart.hidden = true;
    void heart.offsetWidth;
    heart.hidden = false;
    setTimeout(() => (heart.hidden = true), 750);
  }

  // --- cover gestures ------------------------------------------------------------------
  function coverAction(zone) {
    if (zone === "previous") {
      s.direction = "previous";
      act("previous");
    } else if (zone === "next") {
      s.direction = "next";
      act("next");
    } else togglePlay();
  }
  for (const zone of ["previous", "play", "next"]) {
    $(`zone-${zone}`).addEventListener("click", (event) => {
      if (performance.now() < s.ignoreClicksUntil) return;
      if (event.detail === 0) return coverAction(zone);  // keyboard: at once
      if (event.detail > 1) return;
      clearTimeout(s.timers.cover);
      s.timers.cover = setTimeout(() => {
        s.timers.cover = null;
        coverAction(zone);
      }, 250);
    });
    $(`zone-${zone}`).addEventListener("dblclick", () => {
      clearTimeout(s.timers.cover);
      s.timers.cover = null;
      like(true);
    });
  }
  let swipe = null;
  $("cover").addEventListener("pointerdown", (event) => (swipe = { x: event.clientX, y: event.clientY }));
  $("cover").addEventListener("pointerup", (event) => {
    if (!swipe) return;
    const dx = event.clientX - swipe.x;
    const dy = event.clientY - swipe.y;
    swipe = null;
    if (Math.abs(dx) > 48 && Math.abs(dx) > 1.5 * Math.abs(dy) && controlsEnabled()) {
      s.ignoreClicksUntil = performance.now() + 600;
      clearTimeout(s.timers.cover);
      coverAction(dx < 0 ? "next" : "previous");
    }
  });

  // --- transport -----------------------------------------------------------------------
  $("play").addEventListener("click", togglePlay);
  $("next").addEventListener("click", () => coverAction("next"));
  $("previous").addEventListener("click", () => coverAction("previous"));
  $("shuffle").addEventListener("click", () => act("shuffle", { value: s.snapshot && s.snapshot.shuffle ? 0 : 1 }));
  $("repeat").addEventListener("click", () => act("repeat", { value: s.snapshot && s.snapshot.repeat ? 0 : 1 }));
  $("open-app").addEventListener("click", () => act("open"));
  $("like").addEventListener("click", () => like(false));
  $("volume").addEventListener("input", () => {
    s.editing = true;
    $("volume-value").textContent = $("volume").value;
  });
  $("volume").addEventListener("change", () => {
    s.editing = false;
    act("volume", { value: Number($("volume").value) });
  });

  // --- live performance ----------------------------------------------------------------
  function validEmbed(text) {
    try {
      const url = new URL(text);
      return url.protocol === "https:" && EMBED_HOSTS.includes(url.hostname) && url.pathname.startsWith("/embed/") ? url : null;
    } catch (_) {
      return null;
    }
  }
  function showVideo(url) {
    s.video.active = true;
    if (window.__HALVO_NATIVE__ === true) {
      tell("qozVideo", { active: true, url: url.href });
      return;
    }
    const embed = new URL(url.href);
    embed.searchParams.set("enablejsapi", "1");
    embed.searchParams.set("autoplay", "1");
    embed.searchParams.set("mute", "1");
    const frame = $("video-frame");
    frame.src = embed.href;
    $("player").hidden = true;
    $("video").hidden = false;
    $("video-status").textContent = "";
  }
  $("video-frame").addEventListener("load", () => {
    const target = $("video-frame").contentWindow;
    if (!target) return;
    for (const func of ["mute", "playVideo"]) target.postMessage(JSON.stringify({ event: "command", func, args: [] }), EMBED_ORIGIN);
  });
  window.addEventListener("message", (event) => {
    if (event.origin !== EMBED_ORIGIN || !s.video.active) return;
    let data = event.data;
    try {
      if (typeof data === "string") data = JSON.parse(data);
    } catch (_) {
      return;
    }
    if (data && data.event === "onError") $("video-status").textContent = "This performance cannot be embedded.";
  });
  function closeVideo() {
    if (!s.video.active) return false;
    s.video.active = false;
    s.gen.video += 1;
    if (window.__HALVO_NATIVE__ === true) tell("qozVideo", { active: false, url: "" });
    $("video-frame").removeAttribute("src");
    $("video").hidden = true;
    $("player").hidden = false;
    return true;
  }
  async function findVideo() {
    if (!controlsEnabled() || !s.trackUri || s.busy) return;
    const uri = s.trackUri;
    if (s.video.uri === uri && s.video.url) return showVideo(new URL(s.video.url));
    s.gen.video += 1;
    const generation = s.gen.video;
    s.busy = true;
    notify("");
    try {
      const reply = await request("video");
      if (generation !== s.gen.video) return;
      if (s.trackUri !== uri) return notify("The track changed before the performance was ready. Return to the player and try again.");
      if (typeof reply.spotifyUrl === "string" && reply.spotifyUrl !== uri) return notify("The track changed before the performance was ready.");
      const url = validEmbed(reply.url);
      if (!url) return notify("The live performance link was invalid.");
      s.video.uri = uri;
      s.video.url = url.href;
      showVideo(url);
    } catch (error) {
      if (generation === s.gen.video) failed(error, "The live performance search timed out.");
    } finally {
      s.busy = false;
      schedule();
    }
  }
  $("video-open").addEventListener("click", findVideo);
  $("video-back").addEventListener("click", closeVideo);

  // --- library -------------------------------------------------------------------------
  const MODE_TITLES = {
    liked: "Liked songs", search: "Search catalog", playlists: "Cloud playlists", "playlist-tracks": "Playlist songs",
    queue: "Queue", draft: "Playlist draft", transfer: "Match songs",
  };
  function openLibrary(mode) {
    s.library.open = true;
    $("library").hidden = false;
    $("player").hidden = true;
    setMode(mode || "liked");
  }
  function closeLibrary() {
    if (!s.library.open) return false;
    s.library.open = false;
    s.gen.library += 1;
    $("library").hidden = true;
    $("player").hidden = s.video.active;
    return true;
  }
  function setMode(mode, keepFilter) {
    const lib = s.library;
    lib.mode = mode;
    lib.offset = 0;
    lib.nextOffset = null;
    lib.rows = [];
    $("library-mode").value = mode;
    $("library-title").textContent = mode === "playlist-tracks" && lib.playlist ? lib.playlist.title : MODE_TITLES[mode];
    $("draft-fields").hidden = mode !== "draft";
    $("matching").hidden = mode !== "transfer";
    if (!keepFilter) $("library-filter").value = "";
    $("library-filter").placeholder = mode === "search" || mode === "transfer" ? "Search" : "Filter";
    if (mode === "draft") {
      $("draft-name").value = draft().name;
      $("draft-description").value = draft().description;
    }
    load();
  }
  function modeRequest() {
    const lib = s.library;
    switch (lib.mode) {
      case "liked": return ["liked", { value: lib.offset }];
      case "playlists": return ["playlists", { value: lib.offset }];
      case "playlist-tracks": return lib.playlist ? ["playlist-tracks", { id: lib.playlist.id, value: lib.offset }] : null;
      case "queue": return ["queue", {}];
      case "search": {
        const query = $("library-filter").value.trim();
        return query ? ["search", { query }] : null;
      }
      case "transfer": {
        const query = s.transfer && s.transfer.query;
        return query ? ["search", { query }] : null;
      }
      default: return null;
    }
  }
  // Loads are coalesced: one in flight, and the newest wish runs after it.
  async function load() {
    const lib = s.library;
    if (lib.mode === "draft") {
      s.gen.library += 1;
      lib.rows = draft().tracks.slice();
      return renderRows();
    }
    if (lib.loading) {
      lib.again = true;
      return;
    }
    const asked = modeRequest();
    s.gen.library += 1;
    const generation = s.gen.library;
    if (!asked) {
      lib.rows = [];
      return renderRows();
    }
    lib.loading = true;
    $("library-note").textContent = "Loading…";
    const provider = lib.mode === "transfer" && s.transfer ? s.transfer.target : s.provider;
    try {
      const reply = await request(asked[0], asked[1], { provider });
      if (generation !== s.gen.library || lib.again) return;
      lib.rows = Array.isArray(reply.tracks) ? reply.tracks.filter((row) => row && typeof row === "object") : [];
      lib.nextOffset = Number.isInteger(reply.nextOffset) ? reply.nextOffset : null;
      $("library-count").textContent = Number.isInteger(reply.total) ? `${reply.total}` : "";
      renderRows();
    } catch (error) {
      if (generation === s.gen.library && !lib.again) {
        $("library-note").textContent = "";
        failed(error, "The library did not answer. Try again.");
      }
    } finally {
      lib.loading = false;
      if (lib.again) {
        lib.again = false;
        load();
      }
    }
  }
  function sortedRows() {
    const lib = s.library;
    let rows = lib.rows.slice();
    const filter = lib.mode === "search" || lib.mode === "transfer" ? "" : $("library-filter").value.trim().toLowerCase();
    if (filter) rows = rows.filter((row) => `${row.title || ""} ${row.artist || ""} ${row.album || ""}`.toLowerCase().includes(filter));
    const sort = $("library-sort").value;
    if (sort === "artist") rows.sort((a, b) => String(a.artist || "").localeCompare(String(b.artist || "")));
    if (sort === "duration") rows.sort((a, b) => (Number(a.durationMs) || 0) - (Number(b.durationMs) || 0));
    return rows;
  }
  function renderRows() {
    const lib = s.library;
    const list = $("tracks");
    list.textContent = "";
    $("library-note").textContent = lib.rows.length ? "" : lib.mode === "search" ? "Search the catalog." : "Nothing here yet.";
    const isDraft = lib.mode === "draft";
    const full = draft().tracks.length >= DRAFT_LIMIT;
    sortedRows().forEach((row, index) => {
      const item = document.createElement("li");
      const art = typeof row.artworkUrl === "string" && /^https:/.test(row.artworkUrl) ? row.artworkUrl : null;
      const thumb = document.createElement(art ? "img" : "span");
      if (art) {
        thumb.src = art;
        thumb.alt = "";
        thumb.loading = "lazy";
      }
      const text = document.createElement("div");
      const title = document.createElement("div");
      title.textContent = row.title || "Untitled";
      const artist = document.createElement("div");
      artist.className = "artist";
      artist.textContent = row.artist || "";
      text.append(title, artist);
      const duration = document.createElement("span");
      duration.className = "duration";
      duration.textContent = Number(row.durationMs) > 0 ? clock(Number(row.durationMs) / 1000) : "";
      const actions = document.createElement("span");
      actions.className = "row-actions";
      if (isDraft) {
        actions.append(
          rowButton("↑", "Move up", () => moveDraft(index, index - 1)),
          rowButton("↓", "Move down", () => moveDraft(index, index + 1)),
          rowButton("✕", "Remove", () => removeDraft(index)),
        );
        item.draggable = true;
        item.addEventListener("dragstart", (event) => {
          item.classList.add("dragging");
          event.dataTransfer.setData("text/plain", String(index));
        });
        item.addEventListener("dragend", () => item.classList.remove("dragging"));
        item.addEventListener("dragover", (event) => event.preventDefault());
        item.addEventListener("drop", (event) => {
          event.preventDefault();
          moveDraft(Number(event.dataTransfer.getData("text/plain")), index);
        });
      } else if (lib.mode !== "playlists" && lib.mode !== "transfer" && typeof row.uri === "string") {
        const add = rowButton("+", "Add to draft", () => addToDraft(row));
        add.className = "add";
        add.disabled = full || draft().tracks.some((t) => t.uri === row.uri);
        actions.append(add);
      }
      item.append(thumb, text, duration, actions);
      item.addEventListener("click", () => rowClicked(row));
      list.append(item);
    });
    $("page-previous").disabled = lib.offset <= 0 || isDraft;
    $("page-next").disabled = lib.nextOffset === null || isDraft;
    renderDraftStatus();
  }
  function rowButton(label, name, onClick) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.setAttribute("aria-label", name);
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      onClick();
    });
    return button;
  }
  function rowClicked(row) {
    const lib = s.library;
    if (lib.mode === "playlists") {
      if (typeof row.id !== "string") return;
      lib.playlist = { id: row.id, title: row.title || "Playlist" };
      return setMode("playlist-tracks");
    }
    if (lib.mode === "transfer") return takeMatch(row);
    if (lib.mode === "draft") return;
    if (typeof row.uri === "string") act("play-uri", { uri: row.uri });
  }
  $("library-open").addEventListener("click", () => openLibrary("liked"));
  $("search-open").addEventListener("click", () => openLibrary("search"));
  $("library-back").addEventListener("click", () => back());
  $("library-home").addEventListener("click", () => setMode("liked"));
  $("library-new").addEventListener("click", () => setMode("draft"));
  $("library-queue").addEventListener("click", () => setMode("queue"));
  $("library-mode").addEventListener("change", () => {
    const mode = $("library-mode").value;
    if (mode === "playlist-tracks" && !s.library.playlist) return setMode("playlists");
    if (mode === "transfer" && !s.transfer) return setMode("draft");
    setMode(mode);
  });
  $("library-form").addEventListener("submit", (event) => {
    event.preventDefault();
    if (s.library.mode === "search") load();
    else if (s.library.mode === "transfer" && s.transfer) {
      s.transfer.query = $("library-filter").value.trim().slice(0, 200);
      load();
    } else renderRows();
  });
  $("library-filter").addEventListener("input", () => {
    if (s.library.mode !== "search" && s.library.mode !== "transfer") renderRows();
  });
  $("library-sort").addEventListener("change", renderRows);
  $("page-previous").addEventListener("click", () => {
    s.library.offset = Math.max(0, s.library.offset - PAGE_STEP);
    load();
  });
  $("page-next").addEventListener("click", () => {
    if (s.library.nextOffset === null) return;
    s.library.offset = s.library.nextOffset;
    load();
  });

  // --- drafts --------------------------------------------------------------------------
  function other(provider) {
    return provider === "spotify" ? "appleMusic" : "spotify";
  }
  function draft(provider) {
    return s.drafts[provider || s.provider];
  }
  function draftTrack(row) {
    return {
      id: typeof row.id === "string" ? row.id : "",
      uri: row.uri,
      title: String(row.title || ""),
      artist: String(row.artist || ""),
      album: String(row.album || ""),
      durationMs: Number(row.durationMs) || 0,
      artworkUrl: typeof row.artworkUrl === "string" ? row.artworkUrl : "",
    };
  }
  function addToDraft(row, provider) {
    const target = draft(provider);
    if (target.tracks.length >= DRAFT_LIMIT || target.tracks.some((t) => t.uri === row.uri)) return false;
    target.tracks.push(draftTrack(row));
    draftChanged(provider || s.provider);
    return true;
  }
  function removeDraft(index) {
    draft().tracks.splice(index, 1);
    draftChanged(s.provider);
  }
  function moveDraft(from, to) {
    const tracks = draft().tracks;
    if (from === to || from < 0 || to < 0 || from >= tracks.length || to >= tracks.length) return;
    const [moved] = tracks.splice(from, 1);
    tracks.splice(to, 0, moved);
    draftChanged(s.provider);
  }
  function renderDraftStatus() {
    const d = draft();
    $("draft-status").textContent = `${d.tracks.length} / ${DRAFT_LIMIT} songs · ${d.status}`;
    $("draft-save").disabled = s.revoked || d.tracks.length === 0;
  }
  function draftChanged(provider) {
    if (s.library.open) {
      if (s.library.mode === "draft" && provider === s.provider) s.library.rows = draft().tracks.slice();
      renderRows();
    }
    persistDraft(provider);
  }
  // Saved after every change, coalesced per provider; a failed load never overwrites.
  async function persistDraft(provider) {
    const bridge = handler("halvoMusicDrafts");
    if (!bridge || !s.draftsLoaded) return;
    const slot = s.draftSaves[provider] || (s.draftSaves[provider] = { running: false, again: false });
    if (slot.running) {
      slot.again = true;
      return;
    }
    slot.running = true;
    try {
      do {
        slot.again = false;
        const d = s.drafts[provider];
        const reply = await bridge.postMessage({ action: "save", provider, name: d.name, description: d.description, tracks: d.tracks });
        if (!reply || reply.ok !== true) {
          d.status = "Not saved";
          break;
        }
        d.status = "Saved";
      } while (slot.again && !s.disposed);
    } catch (_) {
      s.drafts[provider].status = "Not saved";
    } finally {
      slot.running = false;
      renderDraftStatus();
    }
  }
  async function loadDrafts() {
    const bridge = handler("halvoMusicDrafts");
    if (!bridge) return;
    try {
      const reply = await bridge.postMessage({ action: "load" });
      const stored = reply && reply.drafts && typeof reply.drafts === "object" ? reply.drafts : reply || {};
      for (const provider of ["spotify", "appleMusic"]) {
        const d = stored[provider];
        if (!d || typeof d !== "object") continue;
        s.drafts[provider] = {
          tracks: Array.isArray(d.tracks) ? d.tracks.filter((t) => t && typeof t.uri === "string").slice(0, DRAFT_LIMIT).map(draftTrack) : [],
          name: typeof d.name === "string" ? d.name.slice(0, 100) : "",
          description: typeof d.description === "string" ? d.description.slice(0, 300) : "",
          status: "Saved",
        };
      }
      s.draftsLoaded = true;
    } catch (_) {
      notify("Your saved draft could not be restored. Reopen the player to retry.");
    }
    renderDraftStatus();
  }
  $("draft-name").addEventListener("change", () => {
    draft().name = $("draft-name").value.slice(0, 100);
    persistDraft(s.provider);
  });
  $("draft-description").addEventListener("change", () => {
    draft().description = $("draft-description").value.slice(0, 300);
    persistDraft(s.provider);
  });
  $("draft-save").addEventListener("click", () => {
    const d = draft();
    const provider = s.provider;
    d.name = $("draft-name").value.slice(0, 100);
    d.description = $("draft-description").value.slice(0, 300);
    const uris = d.tracks.map((t) => t.uri);
    act("create-playlist", { name: d.name.trim(), description: d.description, uris }, {
      onReply() {
        const sent = new Set(uris);
        s.drafts[provider].tracks = s.drafts[provider].tracks.filter((t) => !sent.has(t.uri));
        draftChanged(provider);
        return `Playlist saved to ${SERVICE[provider]}.`;
      },
    });
  });

  // Copying a draft to the other source: each song is searched there and the user picks.
  $("draft-copy").addEventListener("click", () => {
    const source = s.provider;
    const target = other(source);
    const from = s.drafts[source];
    const to = s.drafts[target];
    if (!from.tracks.length) return;
    if (to.tracks.length >= DRAFT_LIMIT) return notify("The other source’s draft is full. Review it before copying more songs.");
    if (!to.tracks.length) {
      to.name = from.name;
      to.description = from.description;
    }
    s.transfer = { source, target, queue: from.tracks.slice(), added: 0, query: "" };
    nextMatch();
  });
  function nextMatch() {
    const t = s.transfer;
    if (!t) return;
    const full = s.drafts[t.target].tracks.length >= DRAFT_LIMIT;
    const song = t.queue.shift();
    if (!song || full) return finishMatching();
    t.current = song;
    t.query = `${song.title} ${song.artist}`.trim().slice(0, 200);
    $("matching-progress").textContent = `${song.title} — ${t.queue.length} left`;
    $("library-filter").value = t.query;
    if (!s.library.open) openLibrary("transfer");
    else setMode("transfer", true);
  }
  function takeMatch(row) {
    const t = s.transfer;
    const pattern = t.target === "appleMusic" ? APPLE_URI : SPOTIFY_URI;
    if (typeof row.uri !== "string" || !pattern.test(row.uri)) return notify("This result belongs to a different source.");
    if (addToDraft(row, t.target)) t.added += 1;
    nextMatch();
  }
  function finishMatching() {
    const t = s.transfer;
    s.transfer = null;
    if (!t) return;
    const added = t.added;
    setMode("draft");
    notify(`${added} ${added === 1 ? "song" : "songs"} added to the ${SERVICE[t.target]} draft.`);
  }
  $("matching-skip").addEventListener("click", nextMatch);
  $("matching-finish").addEventListener("click", finishMatching);

  // --- switching source ----------------------------------------------------------------
  async function switchProvider(target) {
    if (target === s.provider) return;
    if (s.busy || s.playWorker) return;
    if (s.snapshot && s.snapshot.state === "playing" && running()) {
      s.busy = true;
      beginAction();
      let reply = null;
      try {
        reply = await request("pause");
      } catch (error) {
        failed(error, "No confirmation received. Check playback before trying again.");
        return;
      } finally {
        s.busy = false;
      }
      if (reply && reply.state === "playing") {
        render(reply);
        return notify("Pause playback before changing source.");
      }
    }
    s.provider = target;
    for (const name of Object.keys(s.gen)) s.gen[name] += 1;
    s.snapshot = null;
    s.trackUri = null;
    s.saved = null;
    s.video = { uri: null, url: null, active: false };
    $("video").hidden = true;
    $("artwork").hidden = true;
    $("placeholder").hidden = false;
    tell("qozArtwork", "");
    notify("");
    render({ ok: false, running: false });
    if (s.library.open) setMode(s.library.mode === "transfer" ? "draft" : s.library.mode);
    readStatus();
  }
  $("source-apple").addEventListener("click", () => switchProvider("appleMusic"));
  $("source-spotify").addEventListener("click", () => switchProvider("spotify"));
  $("apple-connect").addEventListener("click", async () => {
    try {
      render(await request("connect"));
    } catch (error) {
      failed(error, "Apple Music did not answer. Try again.");
    }
  });

  // --- retry, back and host hooks ------------------------------------------------------
  $("retry").addEventListener("click", () => {
    notify("");
    if (s.library.open) return load();
    s.gen.status += 1;
    readStatus();
    if (s.trackUri) readSaved(s.trackUri);
  });
  function back() {
    if (!$("aura-panel").hidden) {
      $("aura-panel").hidden = true;
      $("aura-toggle").setAttribute("aria-expanded", "false");
      return true;
    }
    if (closeVideo()) return true;
    return closeLibrary();
  }
  function setSize(size) {
    if (size !== "compact" && size !== "expanded") return;
    document.body.classList.toggle("compact", size === "compact");
  }
  $("size-toggle").addEventListener("click", () => {
    const next = document.body.classList.contains("compact") ? "expanded" : "compact";
    if (handler("qozMusicSize")) tell("qozMusicSize", next);
    else setSize(next);
  });
  window.__HALVO_SET_PLAYER_SIZE__ = setSize;
  window.__HALVO_SET_CHROME__ = (palette) => {
    if (!palette || typeof palette !== "object") return;
    const colour = /^#[0-9a-fA-F]{6}$/;
    for (const name of ["accent", "edge", "muted"]) {
      if (colour.test(palette[name])) document.documentElement.style.setProperty(`--${name}`, palette[name]);
    }
    if (Array.isArray(palette.aura) && palette.aura.length === 3 && palette.aura.every((c) => colour.test(c))) {
      s.colors = palette.aura.slice();
      updateAura();
    }
  };
  window.__HALVO_SET_VISIBLE__ = (visible) => {
    s.hostVisible = visible === true;
    if (s.hostVisible) schedule();
    else clearTimeout(s.timers.status);
    updateAura();
  };
  window.__HALVO_SET_AURA_SETTINGS__ = (settings) => {
    if (!aura) return;
    s.settings = aura.settings(settings);
    showSettings();
    updateAura();
  };
  window.__HALVO_FOCUS_AURA__ = () => {
    if (window.__HALVO_TUNING__ !== true) return;
    $("aura-panel").hidden = false;
    $("aura-style").focus();
  };
  window.__qozCloseVideo = closeVideo;
  window.__qozVideoFailed = (message) => {
    $("video-status").textContent = typeof message === "string" && message ? message : "This performance cannot be embedded.";
    notify($("video-status").textContent);
  };
  window.__qozBack = back;

  // --- background ----------------------------------------------------------------------
  const AURA_FIELDS = ["intensity", "speed", "scale", "warp", "grain"];
  let background = null;
  function showSettings() {
    if (!s.settings) return;
    $("aura-style").value = s.settings.style;
    for (const name of AURA_FIELDS) $(`aura-${name}`).value = String(s.settings[name]);
  }
  function settingsChanged() {
    const input = { style: $("aura-style").value };
    for (const name of AURA_FIELDS) input[name] = Number($(`aura-${name}`).value);
    s.settings = aura.settings(input);
    tell("halvoAuraTuning", { settings: s.settings });
    updateAura();
  }
  function updateAura() {
    if (!background) return;
    const snap = s.snapshot || {};
    background.update({
      settings: s.settings,
      track: running() ? { uri: s.trackUri || "", title: snap.title, artist: snap.artist, album: snap.album, genre: snap.genre, key: snap.key, bpm: snap.bpm } : null,
      colors: s.colors,
      playing: running() && snap.state === "playing",
      visible: s.hostVisible && !s.disposed,
    });
  }
  if (aura) {
    background = aura.mount($("aura"));
    showSettings();
    $("aura-style").addEventListener("change", settingsChanged);
    for (const name of AURA_FIELDS) $(`aura-${name}`).addEventListener("input", settingsChanged);
    $("aura-reset").addEventListener("click", () => {
      s.settings = aura.settings(aura.defaults);
      showSettings();
      settingsChanged();
    });
  }
  $("aura-toggle").addEventListener("click", () => {
    const panel = $("aura-panel");
    panel.hidden = !panel.hidden;
    $("aura-toggle").setAttribute("aria-expanded", String(!panel.hidden));
    if (window.__HALVO_TUNING__ === true) tell("halvoAuraTuning", { collapse: panel.hidden });
  });
  $("aura-panel").addEventListener("pointerdown", () => {
    if (window.__HALVO_TUNING__ === true) tell("halvoAuraTuning", { interaction: true });
  });

  // --- lifecycle -----------------------------------------------------------------------
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) clearTimeout(s.timers.status);
    else schedule();
    updateAura();
  });
  window.addEventListener("pagehide", () => {
    s.disposed = true;
    for (const name of Object.keys(s.gen)) s.gen[name] += 1;
    clearTimeout(s.timers.status);
    clearTimeout(s.timers.cover);
    stopClock();
    if (background) background.dispose();
    background = null;
  });

  setSize(window.__HALVO_MUSIC_LAYOUT__);
  if (window.__HALVO_TUNING__ === true) $("aura-panel").hidden = false;
  renderDraftStatus();
  if (!/^[0-9a-f]{64}$/.test(token)) {
    revoke("This view has ended.");
    return;
  }
  loadDrafts();
  readStatus();
})();
