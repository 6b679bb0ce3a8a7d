"use strict";
// The page's background module: settings normalisation, the per-track animation recipe and
// the WebGL drawing.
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

  const MAX_WIDTH = 480;
  const MAX_HEIGHT = 320;
  const FRAME_MS = 1000 / 24;
  const GREYS = ["#2a3330", "#46524d", "#1b2220"];
  const STYLE_INDEX = { aurora: 0, still: 0, caustics: 1, starfield: 2, mesh: 3 };

  const VERTEX = "attribute vec2 p;void main(){gl_Position=vec4(p,0.0,1.0);}";
  // Five styles in one program; every style ends in the same 4x4 ordered dither of the grain.
  const FRAGMENT = `precision mediump float;
uniform vec2 res;uniform float t;uniform float seed;uniform int style;
uniform float intensity;uniform float scale;uniform float warp;uniform float grain;
uniform vec3 c0;uniform vec3 c1;uniform vec3 c2;
float h(vec2 q){return fract(sin(dot(q,vec2(127.1,311.7))+seed)*43758.5453);}
float n(vec2 q){vec2 i=floor(q),f=fract(q);f=f*f*(3.0-2.0*f);
return mix(mix(h(i),h(i+vec2(1,0)),f.x),mix(h(i+vec2(0,1)),h(i+vec2(1,1)),f.x),f.y);}
float fbm(vec2 q){float v=0.0,a=0.5;for(int i=0;i<5;i++){v+=a*n(q);q*=2.02;a*=0.5;}return v;}
float lum(vec3 c){return dot(c,vec3(0.2126,0.7152,0.0722));}
vec3 capped(vec3 c,float m){float l=lum(c);return l>m?c*(m/l):c;}
float bayer(vec2 f){int x=int(mod(f.x,4.0)),y=int(mod(f.y,4.0));int i=x+y*4;float b=0.0;
if(i==0)b=0.0;else if(i==1)b=8.0;else if(i==2)b=2.0;else if(i==3)b=10.0;else if(i==4)b=12.0;else if(i==5)b=4.0;
else if(i==6)b=14.0;else if(i==7)b=6.0;else if(i==8)b=3.0;else if(i==9)b=11.0;else if(i==10)b=1.0;else if(i==11)b=9.0;
else if(i==12)b=15.0;else if(i==13)b=7.0;else if(i==14)b=13.0;else b=5.0;return b/16.0-0.5;}
void main(){vec2 uv=gl_FragCoord.xy/res;vec2 q=(uv-0.5)*vec2(res.x/res.y,1.0)*scale;vec3 col;
if(style==0){vec2 w=vec2(fbm(q+t*0.3),fbm(q+vec2(5.2,1.3)-t*0.2));float v=fbm(q+warp*4.0*w+t*0.1);
col=mix(mix(c0,c1,smoothstep(0.2,0.6,v)),c2,smoothstep(0.5,0.9,w.x));}
else if(style==1){float v=0.0;vec2 r=q*2.0;for(int i=0;i<3;i++){r+=vec2(sin(r.y+t),cos(r.x-t))*(0.6+warp*0.5);v+=abs(sin(r.x+r.y));}
col=capped(c0*(0.4+0.25*v),0.34);}
else if(style==2){vec2 g=floor(q*12.0+vec2(t*0.5,0.0));float s=step(0.985,h(g));float tw=0.5+0.5*sin(t*3.0+h(g+1.0)*6.28);
col=capped(c0*0.25+vec3(s*tw),0.42);}
else{vec2 a0=vec2(0.2+0.1*sin(t),0.2),a1=vec2(0.8,0.3+0.1*cos(t)),a2=vec2(0.5,0.8),a3=vec2(0.1,0.9);
float w0=1.0/(0.05+distance(uv,a0)),w1=1.0/(0.05+distance(uv,a1)),w2=1.0/(0.05+distance(uv,a2)),w3=1.0/(0.05+distance(uv,a3));
col=capped((c0*w0+c1*w1+c2*w2+mix(c0,c2,0.5)*w3)/(w0+w1+w2+w3),0.42);}
col=mix(vec3(0.063,0.094,0.086),col,intensity/0.85);col+=grain*bayer(gl_FragCoord.xy);gl_FragColor=vec4(col,1.0);}`;

  function rgb(hex) {
    const value = parseInt(String(hex).slice(1), 16);
    return [((value >> 16) & 255) / 255, ((value >> 8) & 255) / 255, (value & 255) / 255];
  }
  function colors(input) {
    const valid = Array.isArray(input) && input.length === 3 && input.every((c) => /^#[0-9a-fA-F]{6}$/.test(c));
    return (valid ? input : GREYS).map(rgb);
  }
  function trackKey(track) {
    if (!track) return "";
    return track.uri ? String(track.uri) : [track.title || "", track.artist || "", track.album || ""].join("|");
  }

  // Draws on a canvas inside `host` with WebGL, only while it can be seen.
  function mount(host) {
    const doc = host.ownerDocument;
    const win = doc.defaultView;
    const canvas = doc.createElement("canvas");
    host.appendChild(canvas);
    let gl = null;
    let program = null;
    let lost = false;
    let onScreen = true;
    let frame = 0;
    let lastFrame = 0;
    let clock = 0;
    let key = null;
    let drawn = 0;
    let state = { settings: settings(), track: null, colors: colors(null), playing: false, visible: false, recipe: recipe(null) };
    const motion = win.matchMedia ? win.matchMedia("(prefers-reduced-motion: reduce)") : { matches: false };

    function setup() {
      gl = canvas.getContext("webgl", { alpha: false, antialias: false, preserveDrawingBuffer: false });
      if (!gl) {
        lost = true;
        return;
      }
      const compile = (type, source) => {
        const shader = gl.createShader(type);
        gl.shaderSource(shader, source);
        gl.compileShader(shader);
        return gl.getShaderParameter(shader, gl.COMPILE_STATUS) ? shader : null;
      };
      const vertex = compile(gl.VERTEX_SHADER, VERTEX);
      const fragment = compile(gl.FRAGMENT_SHADER, FRAGMENT);
      if (!vertex || !fragment) {
        lost = true;
        return;
      }
      program = gl.createProgram();
      gl.attachShader(program, vertex);
      gl.attachShader(program, fragment);
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
        lost = true;
        return;
      }
      gl.useProgram(program);
      const buffer = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
      const at = gl.getAttribLocation(program, "p");
      gl.enableVertexAttribArray(at);
      gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
    }
    // A lost context hides the canvas for good.
    canvas.addEventListener("webglcontextlost", (event) => {
      event.preventDefault();
      lost = true;
      canvas.hidden = true;
      stop();
    });
    const observer = win.IntersectionObserver
      ? new win.IntersectionObserver((entries) => {
          onScreen = entries.some((entry) => entry.isIntersecting);
          schedule();
        })
      : null;
    if (observer) observer.observe(host);

    function size() {
      const width = Math.max(1, host.clientWidth || MAX_WIDTH);
      const height = Math.max(1, host.clientHeight || MAX_HEIGHT);
      const fit = Math.min(1, MAX_WIDTH / width, MAX_HEIGHT / height);
      const w = Math.max(1, Math.round(width * fit));
      const h = Math.max(1, Math.round(height * fit));
      // Resizing reallocates the drawing buffer, so only a changed size is set.
      if (canvas.width !== w) canvas.width = w;
      if (canvas.height !== h) canvas.height = h;
    }
    function draw() {
      if (lost || !gl) return;
      size();
      const set = state.settings;
      const u = (name) => gl.getUniformLocation(program, name);
      gl.viewport(0, 0, canvas.width, canvas.height);
      gl.uniform2f(u("res"), canvas.width, canvas.height);
      gl.uniform1f(u("t"), clock);
      gl.uniform1f(u("seed"), (state.recipe.seed % 1000) / 10);
      gl.uniform1i(u("style"), STYLE_INDEX[set.style] || 0);
      gl.uniform1f(u("intensity"), set.intensity);
      gl.uniform1f(u("scale"), set.scale);
      gl.uniform1f(u("warp"), set.warp);
      gl.uniform1f(u("grain"), set.grain);
      const [a, b, c] = state.colors;
      gl.uniform3fv(u("c0"), a);
      gl.uniform3fv(u("c1"), b);
      gl.uniform3fv(u("c2"), c);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      drawn += 1;
    }
    function animating() {
      const set = state.settings;
      return !lost && state.visible && onScreen && !doc.hidden && state.playing && !motion.matches &&
        set.style !== "still" && set.style !== "artwork" && set.speed > 0;
    }
    function tick(now) {
      frame = 0;
      if (!animating()) return;
      if (now - lastFrame >= FRAME_MS) {
        const elapsed = lastFrame ? (now - lastFrame) / 1000 : 0;
        clock += Math.min(0.1, elapsed) * state.settings.speed * state.recipe.rate;
        lastFrame = now;
        draw();
      }
      frame = win.requestAnimationFrame(tick);
    }
    function stop() {
      if (frame) win.cancelAnimationFrame(frame);
      frame = 0;
      lastFrame = 0;
    }
    function schedule() {
      if (!gl && !lost && state.settings.style !== "artwork") setup();
      canvas.hidden = lost || state.settings.style === "artwork";
      if (animating()) {
        if (!frame) frame = win.requestAnimationFrame(tick);
      } else {
        stop();
        if (!lost && gl && state.visible && state.settings.style !== "artwork") draw();  // one still frame
      }
    }
    doc.addEventListener("visibilitychange", schedule);

    return {
      update(next) {
        const given = next || {};
        const track = given.track || null;
        const nextKey = trackKey(track);
        const r = recipe(track);
        if (nextKey !== key) {
          key = nextKey;
          clock = r.phase;  // the clock starts at the track's phase
        }
        state = { settings: settings(given.settings), track, colors: colors(given.colors), playing: Boolean(given.playing), visible: Boolean(given.visible), recipe: r };
        schedule();
      },
      inspect() {
        return {
          settings: state.settings, track: state.track, playing: state.playing, visible: state.visible, recipe: state.recipe,
          drawing: Boolean(frame), lost, frames: drawn, width: canvas.width, height: canvas.height, hidden: canvas.hidden, clock,
        };
      },
      dispose() {
        stop();
        doc.removeEventListener("visibilitychange", schedule);
        if (observer) observer.disconnect();
        canvas.remove();
        gl = null;
      },
    };
  }

  const api = { mount, settings, recipe, defaults, fnv1a };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.HalvoMusicAura = api;
})(typeof window !== "undefined" ? window : globalThis);
