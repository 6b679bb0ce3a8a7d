// The frame's contour coverage. Every index is checked before it is read: a malformed buffer
// makes the coverage 0, never an out-of-range read.

layout(std430, set = 0, binding = GLAZE_CONTOUR_BINDING) readonly buffer ContourMasks {
  uint words[];
} b_contour_masks;

const uint kDataStart = 4100u;
const uint kMaxChains = 512u;
const uint kMaxWords = 4194304u;
const uint kAnalyticTag = 0x414E4C59u;

uint cw(uint i) { return b_contour_masks.words[i]; }
float cf(uint i) { return uintBitsToFloat(b_contour_masks.words[i]); }

float mask_texel(uint offset, uint width, uint height, int x, int y) {
  if (x < 0 || y < 0 || uint(x) >= width || uint(y) >= height) return 0.0;
  uint i = uint(y) * width + uint(x);
  uint word = cw(offset + i / 4u);
  return float((word >> (8u * (i % 4u))) & 0xFFu) / 255.0;
}

float mask_coverage(uint entry, uint total, vec2 position) {
  float ox = cf(entry);
  float oy = cf(entry + 1u);
  uint width = cw(entry + 2u);
  uint height = cw(entry + 3u);
  uint offset = cw(entry + 4u);
  uint bytes = cw(entry + 5u);
  if (cw(entry + 6u) != 0u || cw(entry + 7u) != 0u) return 0.0;
  if (width < 1u || width > 4096u || height < 1u || height > 4096u) return 0.0;
  if (bytes != width * height || bytes > kMaxWords) return 0.0;
  if (offset < kDataStart || offset > total) return 0.0;
  if ((bytes + 3u) / 4u > total - offset) return 0.0;
  if (isnan(ox) || isinf(ox) || isnan(oy) || isinf(oy)) return 0.0;
  vec2 p = position - vec2(ox, oy) - vec2(0.5);
  if (p.x < -1.0 || p.y < -1.0 || p.x > float(width) || p.y > float(height)) return 0.0;
  vec2 fl = floor(p);
  ivec2 i = ivec2(clamp(fl, vec2(-2147483648.0), vec2(2147483520.0)));
  vec2 f = p - fl;
  float t00 = mask_texel(offset, width, height, i.x, i.y);
  float t10 = mask_texel(offset, width, height, i.x + 1, i.y);
  float t01 = mask_texel(offset, width, height, i.x, i.y + 1);
  float t11 = mask_texel(offset, width, height, i.x + 1, i.y + 1);
  return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
}

vec2 smooth_point(uint index, float r, float reach_x, float reach_y, float i1x, float i1y, float i2x, float i2y) {
  vec2 p;
  switch (index) {
    case 0u: p = vec2(0.0, 1.528665); break;
    case 1u: p = vec2(0.0, 1.088490); break;
    case 2u: p = vec2(0.0, 0.868407); break;
    case 3u: p = vec2(0.074911, 0.631494); break;
    case 4u: p = vec2(0.074911, 0.631494); break;
    case 5u: p = vec2(0.169060, 0.372824); break;
    case 6u: p = vec2(0.372824, 0.169060); break;
    case 7u: p = vec2(0.631494, 0.074911); break;
    case 8u: p = vec2(0.631494, 0.074911); break;
    case 9u: p = vec2(0.868407, 0.0); break;
    case 10u: p = vec2(1.088490, 0.0); break;
    default: p = vec2(1.528665, 0.0); break;
  }
  p *= r;
  if (index == 0u) p.y = reach_y;
  if (index == 1u) p.y = i1y;
  if (index == 2u) p.y = i2y;
  if (index == 9u) p.x = i2x;
  if (index == 10u) p.x = i1x;
  if (index == 11u) p.x = reach_x;
  return p;
}

float record_distance(uint rec, vec2 point) {
  vec2 origin = vec2(cf(rec), cf(rec + 1u));
  vec2 size = vec2(cf(rec + 2u), cf(rec + 3u));
  float radius = cf(rec + 4u);
  float offset = cf(rec + 5u);
  uint flags = cw(rec + 6u);
  vec2 h = size / 2.0;
  vec2 w = h - abs(point - origin - h);
  float d = length(max(-w, vec2(0.0)));
  if (w.x > 0.0 && w.y > 0.0) d = -min(w.x, w.y);
  float r = min(radius, min(h.x, h.y));
  if (r <= 0.0) return d + offset;
  if ((flags & 1u) == 0u) {
    vec2 v = vec2(r) - w;
    return length(max(v, vec2(0.0))) + min(max(v.x, v.y), 0.0) - r + offset;
  }
  const float K = 1.528665;
  float kx = (flags & 2u) != 0u ? min(K, h.x / r) : K;
  float ky = (flags & 2u) != 0u ? min(K, h.y / r) : K;
  float tx = (kx - 1.0) / (K - 1.0);
  float ty = (ky - 1.0) / (K - 1.0);
  float reach_x = kx * r, reach_y = ky * r;
  if (w.x >= reach_x || w.y >= reach_y) return d + offset;
  float i1x = (0.96 + 0.12849 * tx) * r, i1y = (0.96 + 0.12849 * ty) * r;
  float i2x = (0.82 + 0.048407 * tx) * r, i2y = (0.82 + 0.048407 * ty) * r;
  float m = 1e30;
  bool inside = false;
  vec2 prev = vec2(0.0);
  vec2 start = smooth_point(0u, r, reach_x, reach_y, i1x, i1y, i2x, i2y);
  // Closing polygon: (0,0) -> point 0 -> chord ends -> (0,0).
  {
    vec2 a = vec2(0.0), b = start;
    if ((a.y > w.y) != (b.y > w.y) && w.x < (b.x - a.x) * (w.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  prev = start;
  for (uint arc = 0u; arc < 3u; ++arc) {
    vec2 p0 = smooth_point(arc * 4u, r, reach_x, reach_y, i1x, i1y, i2x, i2y);
    vec2 p1 = smooth_point(arc * 4u + 1u, r, reach_x, reach_y, i1x, i1y, i2x, i2y);
    vec2 p2 = smooth_point(arc * 4u + 2u, r, reach_x, reach_y, i1x, i1y, i2x, i2y);
    vec2 p3 = smooth_point(arc * 4u + 3u, r, reach_x, reach_y, i1x, i1y, i2x, i2y);
    for (uint j = 1u; j <= 8u; ++j) {
      float t = float(j) / 8.0;
      float u = 1.0 - t;
      vec2 q = u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
      vec2 e = q - prev;
      float len2 = max(dot(e, e), 1e-12);
      float s = clamp(dot(w - prev, e) / len2, 0.0, 1.0);
      vec2 diff = w - (prev + e * s);
      m = min(m, dot(diff, diff));
      vec2 a = prev, b = q;
      if ((a.y > w.y) != (b.y > w.y) && w.x < (b.x - a.x) * (w.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
      prev = q;
    }
  }
  {
    vec2 a = prev, b = vec2(0.0);
    if ((a.y > w.y) != (b.y > w.y) && w.x < (b.x - a.x) * (w.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  float curve = inside ? sqrt(m) : -sqrt(m);
  return max(d, curve) + offset;
}

float analytic_coverage(uint entry, uint total, vec2 position) {
  uint offset = cw(entry);
  uint count = cw(entry + 1u);
  if (offset < kDataStart || offset > total) return 0.0;
  if (count < 1u || count > 64u || count * 8u > total - offset) return 0.0;
  float a = 1.0;
  float b = 1.0;
  for (uint i = 0u; i < count; ++i) {
    uint rec = offset + 8u * i;
    uint flags = cw(rec + 6u);
    if ((flags & 8u) != 0u) {
      float sigma = cf(rec);
      vec2 q = position - vec2(cf(rec + 1u), cf(rec + 2u));
      float s = 0.0;
      for (uint j = 0u; j < count; ++j) {
        uint other = offset + 8u * j;
        uint of = cw(other + 6u);
        if ((of & 16u) == 0u) continue;
        float d = record_distance(other, q);
        float c = sigma > 0.0 ? 0.5 - 0.5 * erf_approx(d / (sigma * 1.41421356)) : clamp(0.5 - d, 0.0, 1.0);
        s += (of & 4u) != 0u ? -c : c;
      }
      a *= clamp(1.0 - clamp(s, 0.0, 1.0), 0.0, 1.0);
    } else if ((flags & 4u) != 0u) {
      b *= 1.0 - clamp(0.5 - record_distance(rec, position), 0.0, 1.0);
    } else {
      a *= b;
      b = clamp(0.5 - record_distance(rec, position), 0.0, 1.0);
    }
  }
  return a * b;
}

float contour_coverage(vec2 position, uint reference) {
  if (reference == 0u) return 1.0;
  // The count is the frame's own (from the uniforms); a buffer whose header names another count
  // is not this frame's words, and covers nothing.
  uint n = globals.contour_word_count;
  if (n < kDataStart || n > uint(b_contour_masks.words.length())) return 0.0;
  if (cw(0u) != n || cw(2u) != 0u || cw(3u) != 0u || cw(1u) > kMaxChains || cw(1u) < reference || cw(0u) > kMaxWords)
    return 0.0;
  uint entry = 4u + 8u * (reference - 1u);
  if (cw(entry + 6u) == kAnalyticTag) return analytic_coverage(entry, n, position);
  return mask_coverage(entry, n, position);
}

vec4 apply_contour(vec4 color, vec2 position, uint reference, bool premultiplied) {
  if (!GLAZE_FULL_SHADING) return color;
  float c = contour_coverage(position, reference);
  return premultiplied ? color * c : vec4(color.rgb, color.a * c);
}

vec4 apply_contour(vec4 color, vec2 position, uint reference) {
  return apply_contour(color, position, reference, globals.premultiplied != 0u);
}
