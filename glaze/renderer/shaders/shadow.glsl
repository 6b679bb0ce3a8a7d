#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef GLAZE_FRAGMENT
#define GLAZE_CONTOUR_BINDING 2
#endif
#include "common.glsl"

struct Shadow {
  uint order;
  float blur_radius;
  Bounds bounds;
  Corners corner_radii;
  Bounds content_mask;
  Hsla color;
  uint contour_reference;
  uint pad;
};

layout(std430, set = 0, binding = 1) readonly buffer Shadows { Shadow b_shadows[]; };

#ifdef GLAZE_VERTEX
layout(location = 0) out vec4 v_mask;
layout(location = 1) flat out uint v_instance;
layout(location = 2) flat out vec4 v_color;

void main() {
  Shadow s = b_shadows[gl_InstanceIndex];
  float grow = 3.0 * s.blur_radius;
  vec2 origin = vec2(s.bounds.x, s.bounds.y) - vec2(grow);
  vec2 size = vec2(s.bounds.w, s.bounds.h) + vec2(2.0 * grow);
  vec2 p = unit_corner() * size + origin;
  gl_Position = to_clip(p);
  v_mask = mask_distances(p, s.content_mask);
  v_instance = uint(gl_InstanceIndex);
  v_color = hsla_to_rgba(s.color);
}
#else
layout(location = 0) in vec4 v_mask;
layout(location = 1) flat in uint v_instance;
layout(location = 2) flat in vec4 v_color;
layout(location = 0) out vec4 out_color;

float gaussian(float x, float sigma) {
  return exp(-(x * x) / (2.0 * sigma * sigma)) / (sqrt(2.0 * PI) * sigma);
}

float slice(float x, float y, vec2 h, float r, float sigma) {
  float delta = min(h.y - r - abs(y), 0.0);
  float s = h.x - r + sqrt(max(0.0, r * r - delta * delta));
  float k = sigma * 1.41421356;
  return 0.5 * (erf_approx((x + s) / k) - erf_approx((x - s) / k));
}

void main() {
  if (outside_mask(v_mask)) { out_color = vec4(0.0); return; }
  Shadow s = b_shadows[v_instance];
  vec2 frag = gl_FragCoord.xy;
  float sigma = max(s.blur_radius, 1e-4);
  vec2 h = vec2(s.bounds.w, s.bounds.h) / 2.0;
  vec2 c = frag - vec2(s.bounds.x, s.bounds.y) - h;
  float r = corner_radius_for(c, s.corner_radii);
  float low = c.y - h.y;
  float high = c.y + h.y;
  float start = clamp(-3.0 * sigma, low, high);
  float end = clamp(3.0 * sigma, low, high);
  float step = (end - start) / 4.0;
  float alpha = 0.0;
  for (int j = 0; j < 4; ++j) {
    float y = start + step * (float(j) + 0.5);
    alpha += slice(c.x, c.y - y, h, r, sigma) * gaussian(y, sigma) * step;
  }
  out_color = apply_contour(final_color(v_color, alpha), frag, s.contour_reference);
}
#endif
