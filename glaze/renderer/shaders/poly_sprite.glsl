#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef GLAZE_FRAGMENT
#define GLAZE_CONTOUR_BINDING 4
#endif
#include "common.glsl"

struct PolychromeSprite {
  uint order;
  uint pad0;
  uint grayscale;
  float opacity;
  Bounds bounds;
  Bounds content_mask;
  Corners corner_radii;
  AtlasTile tile;
  uint contour_reference;
  uint pad;
};

layout(set = 0, binding = 1) uniform texture2D t_sprite;
layout(set = 0, binding = 2) uniform sampler s_sprite;
layout(std430, set = 0, binding = 3) readonly buffer PolySprites { PolychromeSprite b_poly_sprites[]; };

#ifdef GLAZE_VERTEX
layout(location = 0) out vec4 v_mask;
layout(location = 1) out vec2 v_tile;
layout(location = 2) flat out uint v_instance;

void main() {
  PolychromeSprite s = b_poly_sprites[gl_InstanceIndex];
  vec2 corner = unit_corner();
  vec2 p = corner * vec2(s.bounds.w, s.bounds.h) + vec2(s.bounds.x, s.bounds.y);
  gl_Position = to_clip(p);
  v_mask = mask_distances(p, s.content_mask);
  vec2 atlas = vec2(textureSize(sampler2D(t_sprite, s_sprite), 0));
  v_tile = (vec2(s.tile.bounds.x, s.tile.bounds.y) + corner * vec2(s.tile.bounds.w, s.tile.bounds.h)) / atlas;
  v_instance = uint(gl_InstanceIndex);
}
#else
layout(location = 0) in vec4 v_mask;
layout(location = 1) in vec2 v_tile;
layout(location = 2) flat in uint v_instance;
layout(location = 0) out vec4 out_color;

void main() {
  PolychromeSprite s = b_poly_sprites[v_instance];
  vec2 atlas = vec2(textureSize(sampler2D(t_sprite, s_sprite), 0));
  vec2 lo = (vec2(s.tile.bounds.x, s.tile.bounds.y) + 0.5) / atlas;
  vec2 hi = (vec2(s.tile.bounds.x + s.tile.bounds.w, s.tile.bounds.y + s.tile.bounds.h) - 0.5) / atlas;
  vec4 texel = texture(sampler2D(t_sprite, s_sprite), clamp(v_tile, lo, hi));
  if (outside_mask(v_mask)) { out_color = vec4(0.0); return; }
  vec2 frag = gl_FragCoord.xy;
  float distance = rounded_box_distance(frag, s.bounds, s.corner_radii);
  vec4 color = texel;
  if ((s.grayscale & 0xFFu) != 0u) {
    float luma = dot(color.rgb, vec3(0.2126, 0.7152, 0.0722));
    color = vec4(vec3(luma), color.a);
  }
  out_color = apply_contour(final_color(color, s.opacity * clamp(0.5 - distance, 0.0, 1.0)), frag, s.contour_reference);
}
#endif
