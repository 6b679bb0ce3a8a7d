"use strict";
const test = require("node:test");
const assert = require("node:assert");
const aura = require("../music-aura.js");

test("FNV-1a over UTF-8 bytes", () => {
  assert.strictEqual(aura.fnv1a(""), 2166136261);
  assert.strictEqual(aura.fnv1a("a"), 0xe40c292c);
  assert.strictEqual(aura.fnv1a("foobar"), 0xbf9cf968);
});

test("recipe from the track URI, key and genre", () => {
  const hash = aura.fnv1a("spotify:track:4uLU6hMCjMI75M1A2tKUQC||");
  const r = aura.recipe({ uri: "spotify:track:4uLU6hMCjMI75M1A2tKUQC" });
  assert.strictEqual(r.seed, hash);
  assert.strictEqual(r.phase, (hash % 10000) / 100);
  assert.ok(Math.abs(r.rate - (1 + (hash % 1601) / 10000 - 0.08)) < 1e-12);
  const fallback = aura.recipe({ title: "T", artist: "A", album: "B", genre: "g" });
  assert.strictEqual(fallback.seed, aura.fnv1a("T|A|B||g"));
  const fast = aura.recipe({ uri: "x", bpm: 360 });
  const plain = aura.recipe({ uri: "x" });
  assert.strictEqual(fast.rate, plain.rate);  // outside 30..240 no tempo term
  assert.ok(Math.abs(aura.recipe({ uri: "x", bpm: 240 }).rate - plain.rate - 0.04) < 1e-12);
});

test("settings keep known styles and clamp finite numbers", () => {
  assert.deepStrictEqual(aura.settings(undefined), { ...aura.defaults });
  const s = aura.settings({ style: "mesh", intensity: 2, speed: -1, scale: "3", warp: NaN, grain: 0.01 });
  assert.deepStrictEqual(s, { style: "mesh", intensity: 0.85, speed: 0, scale: 2.19, warp: 0.05, grain: 0.01 });
  assert.strictEqual(aura.settings({ style: "disco" }).style, "aurora");
});
