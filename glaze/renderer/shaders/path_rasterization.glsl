#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef GLAZE_FRAGMENT
#define GLAZE_CONTOUR_BINDING 2
#endif
#include "common.glsl"

struct PathRasterizationVertex {
  float x;
  float y;
  float s;
  float t;
  Background fill;
  Bounds bounds;
  uint contour_reference;
  uint pad;
};

layout(std430, set = 0, binding = 1) readonly buffer PathVertices { PathRasterizationVertex b_path_vertices[]; };

#ifdef GLAZE_VERTEX
layout(location = 0) out vec4 v_mask;
layout(location = 1) out vec2 v_st;
layout(location = 2) flat out uint v_vertex;

void main() {
  PathRasterizationVertex v = b_path_vertices[gl_VertexIndex];
  vec2 p = vec2(v.x, v.y);
  gl_Position = to_clip(p);
  v_mask = mask_distances(p, v.bounds);
  v_st = vec2(v.s, v.t);
  v_vertex = uint(gl_VertexIndex);
}
#else
layout(location = 0) in vec4 v_mask;
layout(location = 1) in vec2 v_st;
layout(location = 2) flat in uint v_vertex;
layout(location = 0) out vec4 out_color;

void main() {
  if (outside_mask(v_mask)) { out_color = vec4(0.0); return; }
  PathRasterizationVertex v = b_path_vertices[v_vertex];
  vec2 dx = dFdx(v_st);
  vec2 dy = dFdy(v_st);
  float coverage = 1.0;
  if (length(vec2(dx.x, dy.x)) >= 0.001) {
    vec2 gradient = vec2(2.0 * v_st.x * dx.x - dx.y, 2.0 * v_st.x * dy.x - dy.y);
    coverage = clamp(0.5 - (v_st.x * v_st.x - v_st.y) / length(gradient), 0.0, 1.0);
  }
  vec4 solid, stop0, stop1;
  prepare_background(v.fill, solid, stop0, stop1);
  vec4 c = background_color(v.fill, gl_FragCoord.xy, v.bounds, solid, stop0, stop1);
  vec4 color = vec4(c.rgb * c.a * coverage, c.a * coverage);
  out_color = apply_contour(color, gl_FragCoord.xy, v.contour_reference, true);
}
#endif
