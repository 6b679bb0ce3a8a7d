"use strict";
// The page's background module: settings normalisation and the per-track animation recipe.
// Published as HalvoMusicAura (window) and as a CommonJS module for the page's tests.
(function (root) {
  const STYLES = ["aurora", "still", "artwork", "caustics", "starfield", "mesh"];
  const RANGES = {
    intensity: [0, 0.85, 0.55],
    speed: [0, 0.35, 0.18],
    scale: [0.4, 4, 2.19],
    warp: [0, 1.5, 0.05],
    grain: [0, 0.06, 0.025],
  };
  const defaults = Object.freeze({
    style: "aurora",
    intensity: 0.55,
    speed: 0.18,
    scale: 2.19,
    warp: 0.05,
    grain: 0.025,
  });

  // A known style stays; every finite number is clamped into its range; anything else
  // takes the default.
  function settings(input) {
    const given = input && typeof input === "object" ? input : {};
    const out = { style: STYLES.includes(given.style) ? given.style : defaults.style };
    for (const [name, [low, high, fallback]] of Object.entries(RANGES)) {
      const value = given[name];
      out[name] = typeof value === "number" && Number.isFinite(value) ? Math.min(high, Math.max(low, value)) : fallback;
    }
    return out;
  }

  // 32-bit FNV-1a over the UTF-8 bytes of the text.
  function fnv1a(text) {
    let hash = 2166136261;
    for (const byte of new TextEncoder().encode(String(text))) {
      hash ^= byte;
      hash = Math.imul(hash, 16777619) >>> 0;
    }
    return hash >>> 0;
  }

  function recipe(track) {
    const t = track && typeof track === "object" ? track : {};
    const identity = t.uri ? String(t.uri) : [t.title || "", t.artist || "", t.album || ""].join("|");
    const hash = fnv1a(identity + "|" + String(t.key ?? "") + "|" + String(t.genre ?? ""));
    let rate = 1 + (hash % 1601) / 10000 - 0.08;
    const bpm = Number(t.bpm);
    if (Number.isFinite(bpm) && bpm >= 30 && bpm <= 240) rate += Math.min(1, Math.max(-1, (bpm - 120) / 120)) * 0.04;
    return { seed: hash, phase: (hash % 10000) / 100, rate };
  }

  // This build draws no animated background: the element keeps the page's colours.
  function mount(host) {
    let state = { settings: settings(), track: null, playing: false, visible: false };
    return {
      update(next) {
        const given = next || {};
        state = {
          settings: settings(given.settings),
          track: given.track || null,
          playing: Boolean(given.playing),
          visible: Boolean(given.visible),
        };
      },
      inspect() {
        return { ...state, drawing: false, recipe: recipe(state.track) };
      },
      dispose() {
        state = null;
        void host;
      },
    };
  }

  const api = { mount, settings, recipe, defaults, fnv1a };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.HalvoMusicAura = api;
})(typeof window !== "undefined" ? window : globalThis);
