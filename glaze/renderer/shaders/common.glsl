// Records, parameters and colour rules shared by every fixed stage. All records hold scalar
// members only, so that their std430 offsets are the byte offsets the host writes.

struct Bounds { float x; float y; float w; float h; };
struct Corners { float top_left; float top_right; float bottom_right; float bottom_left; };
struct Edges { float top; float right; float bottom; float left; };
struct Hsla { float h; float s; float l; float a; };
struct LinearColorStop { Hsla color; float percentage; };
struct Background {
  uint kind;
  uint color_space;
  Hsla solid;
  float parameter;
  LinearColorStop stops[2];
  uint pad;
};
struct AtlasTextureId { uint index; uint kind; };
struct AtlasBounds { int x; int y; int w; int h; };
struct AtlasTile { AtlasTextureId texture_id; uint tile_id; uint pad; AtlasBounds bounds; };
struct TransformationMatrix { float m00; float m01; float m10; float m11; float tx; float ty; };

layout(set = 0, binding = 0) uniform GlobalParams {
  vec2 viewport;
  uint premultiplied;
  uint contour_word_count;  // the frame's contour word count; the buffer's header must match it
} globals;

// Off in the lean variant of a pipeline (both its stages), chosen for batches whose primitives
// have no contour, no dashed border and no gradient or pattern fill: the driver then drops that
// code from the stages, which a CPU rasteriser would otherwise run for every lane of every
// fragment and compile before the first frame.
// The build compiles the lean and plain variants once more with the value fixed, so their code
// reaches the driver already folded.
#ifdef GLAZE_FIXED_FULL_SHADING
const bool GLAZE_FULL_SHADING = GLAZE_FIXED_FULL_SHADING;
#else
layout(constant_id = 0) const bool GLAZE_FULL_SHADING = true;
#endif

const float PI = 3.14159265358979;
const float SIN45 = 0.70710678118;

#ifdef GLAZE_VERTEX
vec2 unit_corner() {
  uint v = uint(gl_VertexIndex);
  return vec2(float(v & 1u), float((v & 2u) >> 1));
}
#endif

vec4 to_clip(vec2 p) {
  vec2 c = p / globals.viewport * vec2(2.0, -2.0) + vec2(-1.0, 1.0);
  return vec4(c, 0.0, 1.0);
}

vec4 mask_distances(vec2 p, Bounds m) {
  return vec4(p.x - m.x, m.x + m.w - p.x, p.y - m.y, m.y + m.h - p.y);
}

bool outside_mask(vec4 d) { return any(lessThan(d, vec4(0.0))); }

vec4 hsla_to_rgba(Hsla c) {
  float h6 = c.h * 6.0;
  float ch = (1.0 - abs(2.0 * c.l - 1.0)) * c.s;
  float x = ch * (1.0 - abs((h6 - 2.0 * trunc(h6 / 2.0)) - 1.0));
  float m = c.l - ch / 2.0;
  vec3 rgb = vec3(m);
  if (h6 >= 0.0 && h6 < 1.0) rgb += vec3(ch, x, 0.0);
  else if (h6 >= 1.0 && h6 < 2.0) rgb += vec3(x, ch, 0.0);
  else if (h6 >= 2.0 && h6 < 3.0) rgb += vec3(0.0, ch, x);
  else if (h6 >= 3.0 && h6 < 4.0) rgb += vec3(0.0, x, ch);
  else if (h6 >= 4.0 && h6 < 5.0) rgb += vec3(x, 0.0, ch);
  else rgb += vec3(ch, 0.0, x);
  return vec4(rgb, c.a);
}

float srgb_encode1(float v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * pow(v, 1.0 / 2.4) - 0.055; }
float srgb_decode1(float v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }
vec4 srgb_encode(vec4 c) { return vec4(srgb_encode1(c.r), srgb_encode1(c.g), srgb_encode1(c.b), c.a); }
vec4 srgb_decode(vec4 c) { return vec4(srgb_decode1(c.r), srgb_decode1(c.g), srgb_decode1(c.b), c.a); }

vec4 linear_to_oklab(vec4 c) {
  float l = 0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b;
  float m = 0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b;
  float s = 0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b;
  float l_ = sign(l) * pow(abs(l), 1.0 / 3.0);
  float m_ = sign(m) * pow(abs(m), 1.0 / 3.0);
  float s_ = sign(s) * pow(abs(s), 1.0 / 3.0);
  return vec4(0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_,
              1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_,
              0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_, c.a);
}

vec4 oklab_to_linear(vec4 c) {
  float l_ = c.r + 0.3963377774 * c.g + 0.2158037573 * c.b;
  float m_ = c.r - 0.1055613458 * c.g - 0.0638541728 * c.b;
  float s_ = c.r - 0.0894841775 * c.g - 1.2914855480 * c.b;
  float l = l_ * l_ * l_;
  float m = m_ * m_ * m_;
  float s = s_ * s_ * s_;
  return vec4(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
              -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
              -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s, c.a);
}

vec4 final_color(vec4 c, float f) {
  float a = c.a * f;
  return globals.premultiplied != 0u ? vec4(c.rgb * a, a) : vec4(c.rgb, a);
}

vec4 over(vec4 t, vec4 b) {
  float a = t.a + b.a * (1.0 - t.a);
  if (a <= 0.0) return vec4(0.0);
  return vec4((t.rgb * t.a + b.rgb * b.a * (1.0 - t.a)) / a, a);
}

// The per-instance preparation of a fill: solid colour, then both stop colours in the space
// the gradient interpolates in (none in the lean variant, which draws solid fills only).
void prepare_background(Background bg, out vec4 solid, out vec4 stop0, out vec4 stop1) {
  solid = hsla_to_rgba(bg.solid);
  stop0 = vec4(0.0);
  stop1 = vec4(0.0);
  if (GLAZE_FULL_SHADING && bg.kind == 1u) {
    stop0 = hsla_to_rgba(bg.stops[0].color);
    stop1 = hsla_to_rgba(bg.stops[1].color);
    if (bg.color_space == 0u) {
      stop0 = srgb_encode(stop0);
      stop1 = srgb_encode(stop1);
    } else {
      stop0 = linear_to_oklab(stop0);
      stop1 = linear_to_oklab(stop1);
    }
  }
}

float rem_dividend(float a, float b) { return a - b * trunc(a / b); }

vec4 background_color(Background bg, vec2 frag, Bounds box, vec4 solid, vec4 stop0, vec4 stop1) {
  if (!GLAZE_FULL_SHADING) return solid;
  if (bg.kind == 1u) {
    float angle = (rem_dividend(bg.parameter, 360.0) - 90.0) * PI / 180.0;
    vec2 dir = vec2(cos(angle), sin(angle));
    if (box.w > box.h) dir.y *= box.h / box.w; else dir.x *= box.w / box.h;
    vec2 centre = vec2(box.x, box.y) + vec2(box.w, box.h) / 2.0;
    float t = dot(frag - centre, dir) / length(dir);
    if (abs(dir.x) > abs(dir.y)) t = (t + box.w / 2.0) / box.w; else t = (t + box.h / 2.0) / box.h;
    float p0 = bg.stops[0].percentage;
    float p1 = bg.stops[1].percentage;
    float span = p1 - p0;
    t = span != 0.0 ? clamp((t - p0) / span, 0.0, 1.0) : (t < p0 ? 0.0 : 1.0);
    vec4 c = mix(stop0, stop1, t);
    return bg.color_space == 0u ? srgb_decode(c) : oklab_to_linear(c);
  }
  if (bg.kind == 2u) {
    float p = bg.parameter;
    float a = floor(p / 65535.0) / 255.0;
    float g = rem_dividend(floor(p), 65535.0) / 255.0;
    if (a + g <= 0.0) return solid;
    float period = (a + g) * SIN45;
    vec2 rel = frag - vec2(box.x, box.y);
    float u = (rel.x + rel.y) * SIN45;
    float d = rem_dividend(u, period);
    float f = clamp(0.5 - (min(d, period - d) - period * a / (a + g) / 2.0), 0.0, 1.0);
    return vec4(solid.rgb, solid.a * f);
  }
  return solid;
}

float corner_radius_for(vec2 c, Corners r) {
  if (c.x < 0.0) return c.y < 0.0 ? r.top_left : r.bottom_left;
  return c.y < 0.0 ? r.top_right : r.bottom_right;
}

float rounded_box_distance(vec2 frag, Bounds b, Corners radii) {
  vec2 h = vec2(b.w, b.h) / 2.0;
  vec2 c = frag - vec2(b.x, b.y) - h;
  float r = corner_radius_for(c, radii);
  vec2 k = abs(c) - h + vec2(r);
  if (r == 0.0) return max(k.x, k.y);
  return length(max(k, vec2(0.0))) + min(max(k.x, k.y), 0.0) - r;
}

float erf_approx(float x) {
  float ax = abs(x);
  float d = 1.0 + 0.278393 * ax + 0.230389 * ax * ax + 0.000972 * ax * ax * ax + 0.078108 * ax * ax * ax * ax;
  return sign(x) * (1.0 - 1.0 / (d * d * d * d));
}

#ifdef GLAZE_CONTOUR_BINDING
#include "contour.glsl"
#endif
