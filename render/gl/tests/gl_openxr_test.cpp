// The VR interface's OpenGL side on a real context, with ordinary textures as headset images and the
// statistics seam standing in for a runtime mid-frame: the mod entry points' guards, the eye copy's
// blit and colour paths (one orientation, the encoding each format needs), mod surfaces composited
// where the eye's projection puts them, the native copy, and GL state left as found.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/pass/pass_state.h"

namespace {

// Drives the headset callbacks and mod entry points directly and judges them by return values,
// texels read back and GL state. The fixture builds the two inputs most tests share: a published
// pair of eye images drawn through the normal stereo begin, end and publish calls, and made-up
// runtime statistics that describe an open frame. Tests also set renderer globals such as the
// gamma, the pass flag and the native surface rectangle by hand, so the fixture resets several of
// them around each test. A pair has to be published before an eye copy or a submit can succeed,
// and the statistics must name the target's format before a copy into it.
constexpr int kW = 64, kH = 32;
// VRAM words hold five bits per channel with red lowest, so 0x4210 is 16 of 31 in red, green and
// blue alike, close to 132 of 255 once widened.
constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00, kGrey = 0x4210, kBlack = 0x0000;

class GlOpenXr : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so without this check the
    // lines below would go on to touch a renderer that was never set up.
    if (IsSkipped()) return;
    gl_renderer_stereo_reset();
    psx_openxr_enable(0);
    s_present_gamma = 1.0f;
    s_native_surface_enabled = 0;
  }
  void TearDown() override {
    psx_openxr_shutdown();
    psx_openxr_enable(0);
    s_present_gamma = 1.0f;
    s_native_surface_enabled = 0;
    for (GLuint t : textures_) glDeleteTextures(1, &t);
  }
  // A stereo set whose eyes hold the given VRAM rows (top first) in bands.
  void publish(uint64_t pair_id, std::vector<std::pair<int, uint16_t>> bands) {
    // Both eyes are drawn and ended before the one publish that makes them a pair. Bands stack
    // downwards from VRAM row 0, so their row counts should add up to kH, as 11 + 11 + 10 does. A
    // failed ASSERT leaves only this helper; the calling test runs on.
    for (int eye = 0; eye < 2; ++eye) {
      ASSERT_EQ(gl_renderer_stereo_begin(0, 0, kW, kH, 0), 1);
      int y = 0;
      for (const auto& [rows, colour] : bands) {
        gl_.fill_rect(0, y, kW, rows, colour);
        y += rows;
      }
      ASSERT_EQ(gl_renderer_stereo_end(eye, 1), 1);
    }
    const int32_t views[2][3] = {{-20, 0, 0}, {20, 0, 0}};
    ASSERT_EQ(gl_renderer_stereo_publish(pair_id, 1000 + pair_id, views), 1);
  }
  // A runtime mid-frame: both eyes at the origin looking down -Z, 90 degrees wide and high.
  static void running_frame(GLint format) {
    PsxOpenXrStats s{};
    s.compiled = s.enabled = s.initialized = s.running = 1;
    s.frame_open = s.tracking = 1;
    s.swapchain_format = format;
    for (PsxOpenXrEyeView& e : s.eyes) {
      // With x, y and z zeroed, w = 1 is the identity rotation. A zero quaternion would be no
      // rotation at all.
      e.orientation_xyzw[3] = 1;
      const float q = float(M_PI / 4);
      // The order is left, right, up, down, as signed angles. The tangent of 45 degrees is 1, so
      // at 1 m an eye sees from -1 m to +1 m both ways.
      e.fov_lrud[0] = -q, e.fov_lrud[1] = q, e.fov_lrud[2] = q, e.fov_lrud[3] = -q;
    }
    // The eyes are 6 cm apart, which is why the surface test places its squares at x = 0.03 to
    // centre them for eye 1.
    s.eyes[0].position_m[0] = -0.03f, s.eyes[1].position_m[0] = 0.03f;
    psx_openxr_stats_set_for_test(s);
  }
  GLuint headset(GLint format) {
    GLuint t = new_texture(format, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE);
    // The fixture owns the texture from here and deletes it in TearDown, so tests must not delete
    // it themselves.
    textures_.push_back(t);
    return t;
  }
  // Texel (x, y) of a texture, y counted from GL's row 0.
  static std::vector<uint8_t> read(GLuint texture, int w, int h) {
    // glGetTexImage writes the whole level whatever w and h say, so they must be the texture's
    // real size or the buffer is overrun. It does no sRGB conversion, so an sRGB texture gives
    // back its stored, encoded bytes.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    return px;
  }
  static const uint8_t* at(const std::vector<uint8_t>& px, int w, int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
  // Looks up the current pair at the time of the call, so ask again after a publish instead of
  // keeping the name.
  static GLuint eye_texture(int eye) { return s_stereo_pair[s_stereo_current].tex[eye]; }
  std::vector<GLuint> textures_;
};

TEST_F(GlOpenXr, EntryPointGuards) {
  // Compiled out: only a disable passes.
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
  EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.0, 100.0), 0);
  EXPECT_EQ(psx_mod_openxr_end(1), 0);
  ASSERT_EQ(gl_renderer_stereo_unavailable(), 0);
  publish(7, {{kH, kRed}});
  // The begin returns 0 here whether or not it was forwarded, so the return value can't tell the
  // two apart. The recorded pair id can: 99 is planted first, and a forwarded begin replaces it
  // with the current pair, 7.
  s_xr_begin_pair = 99;
  EXPECT_EQ(psx_mod_openxr_begin(1024, 512, 1.0), 0);
  EXPECT_EQ(s_xr_begin_pair, 7u) << "the begin was forwarded";
  // Sizes just outside the accepted range: 1024 x 512 went through above, while one more column or
  // row, or a zero side, must stop before the pair id is recorded.
  const int sizes[][2] = {{1024, 513}, {0, 240}, {1025, 240}, {512, 0}};
  for (const auto& s : sizes) {
    s_xr_begin_pair = 99;
    EXPECT_EQ(psx_mod_openxr_begin(s[0], s[1], 1.0), 0);
    EXPECT_EQ(s_xr_begin_pair, 99u) << s[0] << " x " << s[1] << " was forwarded";
  }

  // A pass open refuses all but recenter, view, hands and end.
  PsxOpenXrInput in{};
  in.size = sizeof in;
  PsxOpenXrHands hands{};
  hands.size = sizeof hands;
  // Setting the flag directly imitates an open pass without starting one, so it has to be cleared
  // by hand before anything that expects no pass.
  s_pass_active = 1;
  EXPECT_EQ(psx_mod_openxr_enable(0), 0);
  EXPECT_EQ(psx_mod_openxr_input(&in), 0);
  EXPECT_EQ(psx_mod_openxr_quad(), 0);
  s_xr_begin_pair = 99;
  EXPECT_EQ(psx_mod_openxr_begin(512, 240, 1.0), 0);
  EXPECT_EQ(s_xr_begin_pair, 99u);
  EXPECT_EQ(psx_mod_openxr_hands(&hands), 1);
  s_pass_active = 0;
  EXPECT_EQ(psx_mod_openxr_input(&in), 1);

  // An open headset frame refuses enabling and the native surface.
  running_frame(GL_RGBA8);
  EXPECT_EQ(psx_mod_openxr_enable(0), 0);
  EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.0, 100.0), 0);
}

TEST_F(GlOpenXr, NativeSurfaceRanges) {
  PsxOpenXrStats s{};
  // Without this flag the entry point refuses even good values, as the guard test shows with 2 m,
  // 1 m and 100 units, and the range checks would not be reached.
  s.compiled = 1;  // a runtime between frames
  psx_openxr_stats_set_for_test(s);
  const struct {
    double distance, width, units;
    int want;
  } cases[] = {
      {0.2, 1, 100, 0},  {25, 1, 100, 0},    {2, 0, 100, 0},      {2, 11, 100, 0},     {2, 1, 0.5, 0},
      {2, 1, 70000, 0},  {NAN, 1, 100, 0},   {2, INFINITY, 100, 0}, {0.25, 10, 1, 1}, {20, 0.5, 65536, 1},
      {0, 0, 0, 1},  // off, no range checks
  };
  for (const auto& c : cases) {
    // 7 is neither answer, so an accepted call has to have written 0 or 1 itself.
    s_native_surface_enabled = 7;
    EXPECT_EQ(psx_mod_openxr_native_surface(c.distance, c.width, c.units), c.want)
        << c.distance << " m, " << c.width << " m, " << c.units;
    if (c.want) {
      EXPECT_EQ(s_native_surface_enabled, c.distance != 0);
    }
  }
  ASSERT_EQ(psx_mod_openxr_native_surface(2, 1, 100), 1);
  EXPECT_EQ(s_native_surface_distance, 2);
  EXPECT_EQ(psx_mod_openxr_begin(512, 240, 1.0), 0) << "a native surface owns the headset";
}

TEST_F(GlOpenXr, FrameEndSubmitsOnlyASetPublishedSinceTheBegin) {
  EXPECT_EQ(openxr_end_submit(1), 0) << "no set";
  publish(7, {{kH, kRed}});
  // The return value is ignored because the begin matters only for recording pair 7. A submit then
  // needs a current pair with another id, which publishing 8 provides.
  psx_mod_openxr_begin(512, 240, 1.0);
  EXPECT_EQ(openxr_end_submit(1), 0) << "the set the frame began with";
  EXPECT_EQ(psx_mod_openxr_end(1), 0);
  publish(8, {{kH, kBlue}});
  EXPECT_EQ(openxr_end_submit(0), 0);
  s_pass_active = 1;
  EXPECT_EQ(openxr_end_submit(1), 0) << "a pass open";
  s_pass_active = 0;
  EXPECT_EQ(openxr_end_submit(1), 1);
}

// Red on top, grey, blue at the bottom of the eye image; the headset gets it upright whichever path.
TEST_F(GlOpenXr, EyeCopyBlitAndColourPathsGiveOneOrientation) {
  publish(3, {{11, kRed}, {11, kGrey}, {10, kBlue}});
  const std::vector<uint8_t> eye = read(eye_texture(0), kW, kH);
  // Takes the grey from the eye image itself, so the expected values below don't depend on how
  // five bits are widened to eight.
  const int grey = at(eye, kW, 8, 15)[0];  // eye rows are VRAM rows: row 15 is the grey band
  ASSERT_GT(grey, 100);
  ASSERT_LT(grey, 160);
  const double g = grey / 255.0;
  const struct {
    const char* what;
    GLint format;
    float gamma;
    double grey_out;
  } cases[] = {
      {"sRGB image, gamma 1: blit", GL_SRGB8_ALPHA8, 1.0f, g},
      {"sRGB image, gamma 2.2: colour program", GL_SRGB8_ALPHA8, 2.2f, std::pow(g, 1 / 2.2)},
      {"linear image: colour program decodes", GL_RGBA8, 1.0f, std::pow((g + 0.055) / 1.055, 2.4)},
  };
  // For a grey of 132 the three cases expect about 132, 189 and 59. Full and zero channels are
  // unchanged by both gamma and sRGB curves, so the red and blue limits serve every case.
  for (const auto& c : cases) {
    running_frame(c.format);
    s_present_gamma = c.gamma;
    const GLuint image = headset(c.format);
    ASSERT_EQ(openxr_copy_eye(0, image, kW, kH), 1) << c.what;
    const std::vector<uint8_t> px = read(image, kW, kH);
    // The copy flips rows: the eye image has its top at row 0, the headset image at row 31.
    // Headset row 27 is therefore eye row 4, in the red band, and row 4 is eye row 27, in the blue
    // one.
    EXPECT_GT(at(px, kW, 10, 27)[0], 200) << c.what << ": red at the top";
    EXPECT_LT(at(px, kW, 10, 27)[2], 40) << c.what;
    EXPECT_GT(at(px, kW, 10, 4)[2], 200) << c.what << ": blue at the bottom";
    EXPECT_LT(at(px, kW, 10, 4)[0], 40) << c.what;
    EXPECT_NEAR(at(px, kW, 10, 15)[1], c.grey_out * 255, 2.5) << c.what;
  }
  EXPECT_EQ(openxr_copy_eye(2, headset(GL_RGBA8), kW, kH), 0);
  gl_renderer_stereo_reset();
  EXPECT_EQ(openxr_copy_eye(0, headset(GL_RGBA8), kW, kH), 0) << "no current set";
}

PsxOpenXrSurface green_surface(std::vector<uint32_t>* pixels, float x, float y, float z, uint32_t flags) {
  // Red and blue are both zero, so the texel is green in either RGBA or BGRA order.
  pixels->assign(8 * 8, 0xFF00FF00u);  // opaque green
  PsxOpenXrSurface s{};
  s.size = sizeof s;
  s.width = s.height = 8;
  s.flags = flags;
  s.position[0] = x, s.position[1] = y, s.position[2] = z;
  s.orientation_xyzw[3] = 1;
  s.width_m = s.height_m = 0.5f;
  // Points into the caller's vector, which must outlive the surface's use and not be resized
  // meanwhile.
  s.pixels = pixels->data();
  return s;
}

TEST_F(GlOpenXr, SurfacesLandWhereTheEyeProjectsThem) {
  std::vector<uint32_t> pixels;
  const struct {
    const char* what;
    float x, y, z;
    uint32_t flags;
    bool drawn;
  } cases[] = {
      {"1 m ahead, 0.5 m up, facing the viewer", 0.03f, 0.5f, -1, 1, true},
      {"1 m ahead, 0.5 m up, as oriented", 0.03f, 0.5f, -1, 0, true},
      {"1 cm from the head centre", 0, 0, -0.01f, 1, false},
      {"1 cm before the eye", -0.03f, 0, -0.01f, 0, false},
      {"behind the eye", 0.03f, 0.5f, 1, 0, false},
  };
  for (const auto& c : cases) {
    // A new black pair for each case, so a square drawn by an earlier one can't pass for this
    // one's.
    gl_renderer_stereo_reset();
    publish(5, {{kH, kBlack}});
    running_frame(GL_RGBA8);
    PsxOpenXrSurface s = green_surface(&pixels, c.x, c.y, c.z, c.flags);
    ASSERT_EQ(psx_mod_openxr_surface(&s), 1) << c.what;
    // Both calls return 1 even for surfaces that must not appear, so only the pixels decide.
    ASSERT_EQ(openxr_surface_draw(1), 1) << c.what;
    const std::vector<uint8_t> px = read(eye_texture(1), kW, kH);
    // Eye 1 sits at x = 0.03: a 0.5 m square 1 m ahead and 0.5 m up spans columns 24..40 and, 0.25..0.75
    // up the view, rows 4..12 from the top of the image.
    const uint8_t* centre = at(px, kW, 32, 8);
    EXPECT_EQ(centre[1] > 200, c.drawn) << c.what;
    EXPECT_LT(at(px, kW, 32, 20)[1], 10) << c.what << ": nothing below";
    EXPECT_LT(at(px, kW, 20, 8)[1], 10) << c.what << ": nothing left of it";
    EXPECT_LT(at(px, kW, 44, 8)[1], 10) << c.what << ": nothing right of it";
    psx_openxr_enable(0);
  }
}

// Everything a callback touches, read back.
struct GlState {
  // Exactly full: 18 single values, 4 for the viewport and 2 texture bindings. Another query needs
  // a larger array.
  GLint ints[24];
  GLboolean mask[4];
  GLboolean caps[6];
  bool operator==(const GlState& o) const {
    return std::equal(std::begin(ints), std::end(ints), o.ints) && std::equal(mask, mask + 4, o.mask) &&
           std::equal(caps, caps + 6, o.caps);
  }
  static GlState read() {
    GlState s{};
    const GLenum names[] = {GL_CURRENT_PROGRAM, GL_VERTEX_ARRAY_BINDING, GL_ARRAY_BUFFER_BINDING, GL_ACTIVE_TEXTURE,
                            GL_READ_FRAMEBUFFER_BINDING, GL_DRAW_FRAMEBUFFER_BINDING, GL_READ_BUFFER,
                            GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA,
                            GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA, GL_UNPACK_ALIGNMENT,
                            GL_PIXEL_UNPACK_BUFFER_BINDING, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                            GL_UNPACK_SKIP_PIXELS};
    int i = 0;
    for (GLenum n : names) glGetIntegerv(n, &s.ints[i++]);
    glGetIntegerv(GL_VIEWPORT, &s.ints[i]);
    i += 4;
    // Unit 0 is visited and the found unit made active again before its own binding is read, so
    // taking a snapshot changes nothing itself.
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.ints[i++]);
    glActiveTexture(GLenum(unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.ints[i++]);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.mask);
    const GLenum caps[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST,
                           GL_FRAMEBUFFER_SRGB};
    for (int c = 0; c < 6; ++c) s.caps[c] = glIsEnabled(caps[c]);
    return s;
  }
};

TEST_F(GlOpenXr, CallbacksLeaveGlStateAsFound) {
  publish(4, {{16, kRed}, {16, kBlue}});
  std::vector<uint32_t> pixels;
  const struct {
    const char* what;
    GLint format;
    float gamma;
  } cases[] = {{"blit", GL_SRGB8_ALPHA8, 1.0f}, {"colour program", GL_RGBA8, 2.2f}};
  for (const auto& c : cases) {
    running_frame(c.format);
    s_present_gamma = c.gamma;
    PsxOpenXrSurface s = green_surface(&pixels, 0, 0, -1, 0);
    ASSERT_EQ(psx_openxr_surface(&s), 1);
    s_native_surface_rect[0] = 0, s_native_surface_rect[1] = 0, s_native_surface_rect[2] = kW,
    s_native_surface_rect[3] = kH;
    // Odd state everywhere the callbacks reach.
    GLuint tex0 = headset(GL_RGBA8), tex3 = headset(GL_RGBA8), eye_image = headset(c.format),
           native_image = headset(c.format);
    // The values differ from GL's defaults on purpose: a callback that resets state to defaults
    // instead of restoring what it found would otherwise pass.
    p_glUseProgram(s_present_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex0);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, tex3);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glViewport(1, 2, 30, 40);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    p_glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_DST_ALPHA, GL_SRC_COLOR);
    p_glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
    gl_cap(GL_BLEND, 1);
    gl_cap(GL_SCISSOR_TEST, 1);
    gl_cap(GL_CULL_FACE, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    // Both copies are compared with this one snapshot, so state left behind by the eye copy makes
    // the native check fail as well.
    const GlState before = GlState::read();
    EXPECT_EQ(openxr_copy_eye(0, eye_image, kW, kH), 1) << c.what;
    EXPECT_TRUE(GlState::read() == before) << c.what << ": eye copy";
    // The native copy reads the window framebuffer, whichever framebuffer is bound.
    openxr_copy_native(nullptr, native_image, kW, kH);
    EXPECT_TRUE(GlState::read() == before) << c.what << ": native copy";

    // Back to plain state before the next case and TearDown. A row length of 7 would skew later
    // uploads, and the colour mask would keep green and alpha from being written.
    gl_cap(GL_BLEND, 0);
    gl_cap(GL_SCISSOR_TEST, 0);
    gl_cap(GL_CULL_FACE, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glActiveTexture(GL_TEXTURE0);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
    p_glUseProgram(0);
    p_glBindVertexArray(0);
  }
}

TEST_F(GlOpenXr, NativeCopyTakesTheWindowPictureUpright) {
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
  glViewport(0, 0, kW, kH);
  gl_cap(GL_SCISSOR_TEST, 1);
  const struct {
    int y;
    float r, b;
  } halves[] = {{0, 0, 1}, {kH / 2, 1, 0}};  // blue below, red above
  for (const auto& h : halves) {
    // glClear obeys the scissor box, and window rows count from the bottom, so y = 0 paints the
    // lower half.
    glScissor(0, h.y, kW, kH / 2);
    glClearColor(h.r, 0, h.b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Scissoring also clips blits, so left on it would limit a blitted copy to the upper half.
  gl_cap(GL_SCISSOR_TEST, 0);
  s_native_surface_rect[0] = 0, s_native_surface_rect[1] = 0, s_native_surface_rect[2] = kW,
  s_native_surface_rect[3] = kH;
  for (GLint format : {GL_SRGB8_ALPHA8, GL_RGBA8}) {
    running_frame(format);
    const GLuint image = headset(format);
    ASSERT_EQ(openxr_copy_native(nullptr, image, kW, kH), 1) << format;
    const std::vector<uint8_t> px = read(image, kW, kH);
    EXPECT_GT(at(px, kW, 5, 28)[0], 200) << format << ": red at the top";
    EXPECT_GT(at(px, kW, 5, 3)[2], 200) << format << ": blue at the bottom";
  }
}

}  // namespace
