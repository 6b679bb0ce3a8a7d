"use strict";
// Pure helpers of the page: the FNV-1a hash of a text (32-bit) and settings normalisation.
(function (root) {
  function fnv1a(text) {
    let hash = 0x811c9dc5;
    const bytes = new TextEncoder().encode(String(text));
    for (const byte of bytes) {
      hash ^= byte;
      hash = Math.imul(hash, 0x01000193) >>> 0;
    }
    return hash >>> 0;
  }
  function normaliseSettings(value) {
    const settings = value && typeof value === "object" ? value : {};
    const volume = Number(settings.volume);
    return { volume: Number.isFinite(volume) ? Math.min(100, Math.max(0, Math.round(volume))) : 50 };
  }
  const api = { fnv1a, normaliseSettings };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.MusicAura = api;
})(typeof window !== "undefined" ? window : globalThis);
