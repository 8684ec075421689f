// Screen colour model: linearise each channel with the screen's gamma and gain, convert from the
// screen's primaries to the target's (both D65, so no chromatic adaptation), lift the black level
// and encode with the sRGB transfer curve.
#include "gpu/color_lut.h"

#include <cmath>
#include <cstring>
#include <new>

// Builds and reads a table that turns each 15-bit colour into three display bytes.
// color_lut_create does all the costly work: it derives RGB-to-XYZ matrices from the
// chromaticities below, joins the screen's matrix with the inverse of the target's, and runs all
// 32,768 colours through it. color_lut_map555 is then a plain index. The caller owns the table and
// releases it with color_lut_destroy.
struct Chroma {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

static const Chroma kScreen12 = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329};
static const Chroma kScreen3 = {0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329};
static const Chroma kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
static const Chroma kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

using Mat3 = double[3][3];

// Divides the adjugate by the determinant, so the matrix must not be singular. out must not be the
// same array as m, because m is still read after the first elements are written.
static void color_lut_invert(const Mat3 m, Mat3 out) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  out[0][0] = c00 / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = c01 / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = c02 / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// Each column starts as one primary at luminance 1. Solving for the white point gives the three
// scales that make RGB (1, 1, 1) land exactly on white.
static void color_lut_rgb_to_xyz(const Chroma& c, Mat3 out) {
  const double xs[3] = {c.rx, c.gx, c.bx}, ys[3] = {c.ry, c.gy, c.by};
  Mat3 p;
  for (int i = 0; i < 3; ++i) {
    p[0][i] = xs[i] / ys[i];
    p[1][i] = 1.0;
    p[2][i] = (1.0 - xs[i] - ys[i]) / ys[i];
  }
  const double white[3] = {c.wx / c.wy, 1.0, (1.0 - c.wx - c.wy) / c.wy};
  Mat3 inv;
  color_lut_invert(p, inv);
  double scale[3];
  for (int i = 0; i < 3; ++i) scale[i] = inv[i][0] * white[0] + inv[i][1] * white[1] + inv[i][2] * white[2];
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) out[r][col] = p[r][col] * scale[col];
}

// Negative input takes the linear branch, so pow never sees it, and ends as 0.
static uint8_t color_lut_encode(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  if (v < 0.0) return 0;
  if (v > 1.0) return 255;
  return (uint8_t)(v * 255.0 + 0.5);
}

// Matching is case-sensitive, and *kind is left alone on failure. The index found is the value
// ColorLutParams::kind expects.
int screen_kind_from_name(const char* name, int* kind) {
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  if (!name || !kind) return 0;
  for (int i = 0; i < 4; ++i)
    if (!strcmp(name, kNames[i])) {
      *kind = i;
      return 1;
    }
  return 0;
}

ColorLut* color_lut_create(const ColorLutParams* params) {
  ColorLut* lut = new (std::nothrow) ColorLut;
  if (!lut) return nullptr;
  const int kind = params ? params->kind : 0;
  // Null params and unknown kinds also get the plain expansion, so params is known to be non-null
  // below.
  if (kind < 1 || kind > 3) {
    for (uint32_t c = 0; c < 32768; ++c)
      for (int ch = 0; ch < 3; ++ch) {
        const uint32_t v = (c >> (5 * ch)) & 31;
        // Repeating the top bits in the low ones spans the full range: 31 gives 255 and 16 gives
        // 132.
        lut->rgb[c * 3 + ch] = (uint8_t)((v << 3) | (v >> 2));
      }
    lut->passthrough = 1;
    return lut;
  }
  double gamma = kind == 1 ? 2.4 : kind == 2 ? 2.5 : 2.35;
  const double gain = kind == 1 ? 0.92 : kind == 2 ? 0.9 : 0.95;
  const double black = kind == 1 ? 0.004 : kind == 2 ? 0.012 : 0.002;
  // Strength 0.5 gives a gamma of 2.6. Kind 3 ignores strength, and a negative one keeps the
  // default.
  if (kind != 3 && params->strength >= 0.0) gamma = params->strength > 1.0 ? 2.8 : 2.4 + 0.4 * params->strength;
  Mat3 screen, target, target_inv, conv;
  color_lut_rgb_to_xyz(kind == 3 ? kScreen3 : kScreen12, screen);
  color_lut_rgb_to_xyz(params->target == 1 ? kDisplayP3 : kSrgb, target);
  color_lut_invert(target, target_inv);
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col)
      conv[r][col] = target_inv[r][0] * screen[0][col] + target_inv[r][1] * screen[1][col] +
                     target_inv[r][2] * screen[2][col];
  double linear[32];
  for (int v = 0; v < 32; ++v) linear[v] = std::fmin(1.0, std::pow(v / 31.0, gamma) * gain);
  for (uint32_t c = 0; c < 32768; ++c) {
    const double in[3] = {linear[c & 31], linear[(c >> 5) & 31], linear[(c >> 10) & 31]};
    for (int ch = 0; ch < 3; ++ch) {
      double v = conv[ch][0] * in[0] + conv[ch][1] * in[1] + conv[ch][2] * in[2];
      v = std::fmin(1.0, std::fmax(0.0, v));
      // The lift maps 0 to black and leaves 1 at 1; for kind 1, black 0.004 encodes to 13.
      lut->rgb[c * 3 + ch] = color_lut_encode(v * (1.0 - black) + black);
    }
  }
  lut->passthrough = 0;
  return lut;
}

void color_lut_destroy(ColorLut* lut) { delete lut; }

int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->passthrough : 0; }

// Bit 15 is masked off, so 0xFFFF and 0x7FFF read the same entry. lut must not be null.
void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
  const uint8_t* e = lut->rgb + (colour & 0x7FFF) * 3;
  *r = e[0];
  *g = e[1];
  *b = e[2];
}
