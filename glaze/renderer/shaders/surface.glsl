#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef GLAZE_FRAGMENT
#define GLAZE_CONTOUR_BINDING 5
#endif
#include "common.glsl"

layout(set = 0, binding = 1) uniform SurfaceParams {
  float bounds_x;
  float bounds_y;
  float bounds_w;
  float bounds_h;
  float mask_x;
  float mask_y;
  float mask_w;
  float mask_h;
  uint contour_reference;
  uint pad;
} surface_locals;
layout(set = 0, binding = 2) uniform texture2D t_y;
layout(set = 0, binding = 3) uniform texture2D t_cb_cr;
layout(set = 0, binding = 4) uniform sampler s_surface;

#ifdef GLAZE_VERTEX
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_mask;

void main() {
  vec2 corner = unit_corner();
  vec2 p = corner * vec2(surface_locals.bounds_w, surface_locals.bounds_h) + vec2(surface_locals.bounds_x, surface_locals.bounds_y);
  gl_Position = to_clip(p);
  Bounds m = Bounds(surface_locals.mask_x, surface_locals.mask_y, surface_locals.mask_w, surface_locals.mask_h);
  v_mask = mask_distances(p, m);
  v_uv = corner;
}
#else
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_mask;
layout(location = 0) out vec4 out_color;

void main() {
  if (outside_mask(v_mask)) { out_color = vec4(0.0); return; }
  float y = texture(sampler2D(t_y, s_surface), v_uv).r;
  vec2 cbcr = texture(sampler2D(t_cb_cr, s_surface), v_uv).rg;
  vec4 color = vec4(y + 1.402 * cbcr.y - 0.701, y - 0.3441 * cbcr.x - 0.7141 * cbcr.y + 0.5291,
                    y + 1.772 * cbcr.x - 0.886, 1.0);
  out_color = apply_contour(color, gl_FragCoord.xy, surface_locals.contour_reference);
}
#endif
