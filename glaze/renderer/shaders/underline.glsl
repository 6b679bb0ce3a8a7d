#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef GLAZE_FRAGMENT
#define GLAZE_CONTOUR_BINDING 2
#endif
#include "common.glsl"

struct Underline {
  uint order;
  uint pad0;
  Bounds bounds;
  Bounds content_mask;
  Hsla color;
  float thickness;
  uint wavy;
  uint contour_reference;
  uint pad;
};

layout(std430, set = 0, binding = 1) readonly buffer Underlines { Underline b_underlines[]; };

#ifdef GLAZE_VERTEX
layout(location = 0) out vec4 v_mask;
layout(location = 1) flat out uint v_instance;
layout(location = 2) flat out vec4 v_color;

void main() {
  Underline u = b_underlines[gl_InstanceIndex];
  vec2 p = unit_corner() * vec2(u.bounds.w, u.bounds.h) + vec2(u.bounds.x, u.bounds.y);
  gl_Position = to_clip(p);
  v_mask = mask_distances(p, u.content_mask);
  v_instance = uint(gl_InstanceIndex);
  v_color = hsla_to_rgba(u.color);
}
#else
layout(location = 0) in vec4 v_mask;
layout(location = 1) flat in uint v_instance;
layout(location = 2) flat in vec4 v_color;
layout(location = 0) out vec4 out_color;

void main() {
  if (outside_mask(v_mask)) { out_color = vec4(0.0); return; }
  Underline u = b_underlines[v_instance];
  vec2 frag = gl_FragCoord.xy;
  float factor;
  if ((u.wavy & 0xFFu) == 0u) {
    factor = v_color.a;
  } else {
    float H = u.bounds.h;
    float d = u.thickness;
    vec2 st = (frag - vec2(u.bounds.x, u.bounds.y)) / H - vec2(0.0, 0.5);
    float f = 2.0 * PI * d / H;
    float A = 0.8 * d / H;
    float dist = (st.y - sin(st.x * f) * A) / sqrt(1.0 + pow(cos(st.x * f) * A * f, 2.0)) * H;
    float coverage = clamp(0.5 - max(-(dist + d / 2.0), dist - d / 2.0), 0.0, 1.0);
    factor = coverage * v_color.a;
  }
  out_color = apply_contour(final_color(v_color, factor), frag, u.contour_reference);
}
#endif
