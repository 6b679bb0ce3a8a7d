#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef GLAZE_FRAGMENT
#define GLAZE_CONTOUR_BINDING 2
#endif
#include "common.glsl"

struct Quad {
  uint order;
  uint border_style;
  Bounds bounds;
  Bounds content_mask;
  Background background;
  Hsla border_color;
  Corners corner_radii;
  Edges border_widths;
  uint contour_reference;
  uint pad;
};

layout(std430, set = 0, binding = 1) readonly buffer Quads { Quad b_quads[]; };

// A batch of quads without corners, borders, gradients or contours: each covered pixel takes the
// fill. A CPU rasteriser runs every branch of the full stage for each pixel, so a window-sized
// background would otherwise pay for the corner and border geometry it does not have; its
// vertex stage prepares only the mask and the fill, the rest of the record is never read.
#ifdef GLAZE_FIXED_PLAIN_QUADS
const bool GLAZE_PLAIN_QUADS = GLAZE_FIXED_PLAIN_QUADS;
#else
layout(constant_id = 1) const bool GLAZE_PLAIN_QUADS = false;
#endif

// Plain quads drawn without blending, each cut to its content mask where no mask edge comes
// near a pixel centre: every pixel the rasteriser gives such a quad passes the mask test, so the
// fragment stage writes the fill alone. A CPU rasteriser shades backgrounds and panels with it,
// the largest areas of most frames.
#ifdef GLAZE_FIXED_OPAQUE_QUADS
const bool GLAZE_OPAQUE_QUADS = GLAZE_FIXED_OPAQUE_QUADS;
#else
layout(constant_id = 2) const bool GLAZE_OPAQUE_QUADS = false;
#endif

#ifdef GLAZE_VERTEX
layout(location = 0) out vec4 v_mask;
layout(location = 1) flat out uint v_instance;
layout(location = 2) flat out vec4 v_solid;
layout(location = 3) flat out vec4 v_stop0;
layout(location = 4) flat out vec4 v_stop1;
layout(location = 5) flat out vec4 v_border;
// The instance's geometry travels with the primitive, so that a fragment reads no instance
// record unless it needs a gradient or a dash.
layout(location = 6) flat out vec4 v_bounds;
layout(location = 7) flat out vec4 v_radii;
layout(location = 8) flat out vec4 v_widths;
layout(location = 9) flat out uvec2 v_style_contour;

void main() {
  Quad q = b_quads[gl_InstanceIndex];
  vec2 p = unit_corner() * vec2(q.bounds.w, q.bounds.h) + vec2(q.bounds.x, q.bounds.y);
  gl_Position = to_clip(p);
  v_mask = mask_distances(p, q.content_mask);
  prepare_background(q.background, v_solid, v_stop0, v_stop1);
  if (GLAZE_PLAIN_QUADS) {
    // A driver that compiles its vertex stages on the processor compiles each output it writes.
    v_instance = 0u;
    v_border = vec4(0.0);
    v_bounds = vec4(0.0);
    v_radii = vec4(0.0);
    v_widths = vec4(0.0);
    v_style_contour = uvec2(0u);
    return;
  }
  v_bounds = vec4(q.bounds.x, q.bounds.y, q.bounds.w, q.bounds.h);
  v_radii = vec4(q.corner_radii.top_left, q.corner_radii.top_right, q.corner_radii.bottom_right, q.corner_radii.bottom_left);
  v_widths = vec4(q.border_widths.top, q.border_widths.right, q.border_widths.bottom, q.border_widths.left);
  v_style_contour = uvec2(q.border_style, q.contour_reference);
  v_instance = uint(gl_InstanceIndex);
  v_border = hsla_to_rgba(q.border_color);
}
#else
layout(location = 0) in vec4 v_mask;
layout(location = 1) flat in uint v_instance;
layout(location = 2) flat in vec4 v_solid;
layout(location = 3) flat in vec4 v_stop0;
layout(location = 4) flat in vec4 v_stop1;
layout(location = 5) flat in vec4 v_border;
layout(location = 6) flat in vec4 v_bounds;
layout(location = 7) flat in vec4 v_radii;
layout(location = 8) flat in vec4 v_widths;
layout(location = 9) flat in uvec2 v_style_contour;
layout(location = 0) out vec4 out_color;

float dash_factor(Quad q, vec2 p, vec2 size, vec2 k, bool near_corner, float r) {
  Edges bw = q.border_widths;
  Corners cr = q.corner_radii;
  float t, total, v;
  bool straight = cr.top_left == 0.0 && cr.top_right == 0.0 && cr.bottom_right == 0.0 && cr.bottom_left == 0.0;
  if (straight) {
    bool horizontal = k.x < k.y;
    float width = horizontal ? max(bw.top, bw.bottom) : max(bw.left, bw.right);
    v = 1.0 / (3.0 * width);
    t = (horizontal ? p.x : p.y) * v;
    total = (horizontal ? size.x : size.y) * v;
    total -= 2.0 / 3.0;
  } else {
    float vt = bw.top > 0.0 ? 1.0 / (3.0 * bw.top) : 0.0;
    float vr = bw.right > 0.0 ? 1.0 / (3.0 * bw.right) : 0.0;
    float vb = bw.bottom > 0.0 ? 1.0 / (3.0 * bw.bottom) : 0.0;
    float vl = bw.left > 0.0 ? 1.0 / (3.0 * bw.left) : 0.0;
    float v_tr = vt == 0.0 ? vr : (vr == 0.0 ? vt : min(vt, vr));
    float v_br = vb == 0.0 ? vr : (vr == 0.0 ? vb : min(vb, vr));
    float v_bl = vb == 0.0 ? vl : (vl == 0.0 ? vb : min(vb, vl));
    float v_tl = vt == 0.0 ? vl : (vl == 0.0 ? vt : min(vt, vl));
    float quarter = PI / 2.0;
    float top_len = (size.x - cr.top_left - cr.top_right) * vt;
    float A = top_len + cr.top_right * quarter * v_tr;
    float B = A + (size.y - cr.top_right - cr.bottom_right) * vr;
    float C = B + cr.bottom_right * quarter * v_br + (size.x - cr.bottom_right - cr.bottom_left) * vb;
    float D = C + cr.bottom_left * quarter * v_bl;
    float E = D + (size.y - cr.bottom_left - cr.top_left) * vl;
    total = E + cr.top_left * quarter * v_tl;
    vec2 c = p - size / 2.0;
    if (near_corner) {
      float theta = atan(k.y, k.x);
      if (c.x >= 0.0 && c.y < 0.0) { v = v_tr; t = A - theta * r * v; }
      else if (c.x >= 0.0) { v = v_br; t = B + theta * r * v; }
      else if (c.y >= 0.0) { v = v_bl; t = D - theta * r * v; }
      else { v = v_tl; t = E + theta * r * v; }
    } else if (k.x < k.y) {
      if (c.y < 0.0) { v = vt; t = (p.x - cr.top_left) * v; }
      else { v = vb; t = C - (p.x - cr.bottom_left) * v; }
    } else {
      if (c.x < 0.0) { v = vl; t = E - (p.y - cr.top_left) * v; }
      else { v = vr; t = A + (p.y - cr.top_right) * v; }
    }
  }
  float period;
  if (total >= 1.0) period = total / floor(total);
  else if (straight && total - 2.0 / 3.0 > 0.0) period = total;
  else return 1.0;
  if (v <= 0.0) return 1.0;
  float a = t + period / 2.0 - 1.0 / 3.0;
  float u = a - period * trunc(a / period);
  return clamp(0.5 - (abs(u - period / 2.0) - 1.0 / 3.0) / v, 0.0, 1.0);
}

void main() {
  if (GLAZE_OPAQUE_QUADS) { out_color = final_color(v_solid, 1.0); return; }
  if (outside_mask(v_mask)) { out_color = vec4(0.0); return; }
  if (GLAZE_PLAIN_QUADS) { out_color = final_color(v_solid, 1.0); return; }
  vec2 frag = gl_FragCoord.xy;
  Bounds bounds = Bounds(v_bounds.x, v_bounds.y, v_bounds.z, v_bounds.w);
  uint contour_reference = v_style_contour.y;
  vec4 background = v_solid;
  if (GLAZE_FULL_SHADING) background = background_color(b_quads[v_instance].background, frag, bounds, v_solid, v_stop0, v_stop1);
  Corners cr = Corners(v_radii.x, v_radii.y, v_radii.z, v_radii.w);
  Edges bw = Edges(v_widths.x, v_widths.y, v_widths.z, v_widths.w);
  if (cr.top_left == 0.0 && cr.top_right == 0.0 && cr.bottom_right == 0.0 && cr.bottom_left == 0.0 &&
      bw.top == 0.0 && bw.right == 0.0 && bw.bottom == 0.0 && bw.left == 0.0) {
    out_color = apply_contour(final_color(background, 1.0), frag, contour_reference);
    return;
  }
  vec2 size = vec2(bounds.w, bounds.h);
  vec2 h = size / 2.0;
  vec2 p = frag - vec2(bounds.x, bounds.y);
  vec2 c = p - h;
  float r = corner_radius_for(c, cr);
  vec2 w = vec2(c.x < 0.0 ? bw.left : bw.right, c.y < 0.0 ? bw.top : bw.bottom);
  if (w.x == 0.0) w.x = -0.5;
  if (w.y == 0.0) w.y = -0.5;
  vec2 qd = abs(c) - h;
  vec2 k = qd + vec2(r);
  bool near_corner = k.x >= 0.0 && k.y >= 0.0;
  vec2 i = qd + w;
  if (i.x < -0.5 && i.y < -0.5 && !near_corner) {
    out_color = apply_contour(final_color(background, 1.0), frag, contour_reference);
    return;
  }
  float o = r == 0.0 ? max(k.x, k.y) : length(max(k, vec2(0.0))) + min(max(k.x, k.y), 0.0) - r;
  float n;
  if (k.x <= 0.0 || k.y <= 0.0) n = -max(i.x, i.y);
  else if (i.x > 0.0 || i.y > 0.0) n = -1.0;
  else if (w.x == w.y) n = -(o + w.x);
  else {
    vec2 e = max(vec2(r) - w, vec2(0.0));
    n = (1.0 - length(k / max(e, vec2(1e-6)))) * (e.x + e.y) / 2.0;
  }
  vec4 color = background;
  if (max(n, o) < 0.5) {
    vec4 border = v_border;
    if (GLAZE_FULL_SHADING && v_style_contour.x == 1u) border.a *= dash_factor(b_quads[v_instance], p, size, k, near_corner, r);
    color = mix(background, over(border, background), clamp(0.5 - n, 0.0, 1.0));
  }
  out_color = apply_contour(final_color(color, clamp(0.5 - o, 0.0, 1.0)), frag, contour_reference);
}
#endif
