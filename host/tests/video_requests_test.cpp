// The plug-ins' host-enhancement requests and the precise-geometry session at video start: each
// request group applied over the title's values (a -1 keeps the title's, an unrequested group changes
// nothing), the live look applier, and the session fields the host hands the precision layer and the
// answers it keeps. The mod runtime's request block is the real one; recording fakes stand for the
// precision layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "host/game_config_push.h"
#include "host/host_video_globals.h"
#include "host/host_window.h"
#include "host/mod_host_setters.h"
#include "host/session_resets.h"
#include "host/video_resolution.h"
#include "host/video_start.h"
#include "mods/host_enhancements.h"
#include "render/gl/gl_present_settings.h"
#include "render/pass/render_pass.h"
#include "render/wide/pgxp_session.h"
#include "state/psx_rewind.h"
#include "testing/child_process.h"

// ---- Recording fakes ----

namespace {
// Fills the real request block in the parent, then lets a child process inherit it, set the
// title's values, compose the video settings and print them. The parent compares the printed text,
// so whatever a child changes is gone before the next case. The fakes log their calls in s_calls.
// The arming fake also copies the settings it receives into s_armed and answers with s_report and
// s_decision, which the parent has to fill before it starts the child.
std::vector<std::string> s_calls;
PgxpSessionSettings s_armed{};
PgxpSessionReport s_report{};
PgxpSessionDecision s_decision{};
}  // namespace

void psx_pgxp_session_reset() { s_calls.emplace_back("pgxp_session_reset"); }
// This request and the next are swallowed without a log entry, so they cannot disturb the call
// order that the reset test compares.
void pgxp_mod_request(int, int, int) {}
void psx_pgxp_session_request_corrections(int, int) {}
void psx_mod_internal_resolution_reset() { s_calls.emplace_back("internal_resolution_reset"); }
void render_pass_reset_session() { s_calls.emplace_back("render_pass_reset"); }
// Copies the settings, so the test can still read them once the caller's structure is gone. The
// report is optional: a null pointer skips it, and the decision is returned either way.
PgxpSessionDecision psx_pgxp_session_arm(const PgxpSessionSettings* settings, PgxpSessionReport* report) {
  s_calls.emplace_back("pgxp_session_arm");
  s_armed = *settings;
  if (report) *report = s_report;
  return s_decision;
}

namespace {

// The block holds exactly r afterwards (a group without its flag keeps the zero of the reset).
void put(const PsxHostEnhRequests& r) {
  // Without the reset, groups asked for by an earlier case would still be in the block.
  psx_host_enh_reset();
  if (r.crt_requested) psx_host_enh_request_crt(r.crt_screen, r.crt_scanlines, r.crt_strength);
  if (r.image_requested) {
    psx_host_enh_request_image(r.smoothing, r.texture_filter, r.fmv_filter);
    psx_host_enh_request_image_dithering(r.dithering);
  }
  if (r.audio_requested) psx_host_enh_request_audio();
  if (r.rewind_requested) psx_host_enh_request_rewind(r.rewind_depth, r.rewind_interval);
  if (r.resolution_requested) psx_host_enh_request_resolution(r.resolution);
  // Sent even when the resolution group is not requested, so the case "groups not requested"
  // passes its supersample of 3000 here and must still end with the title's 1000.
  psx_host_enh_request_resolution_options(r.resolution_minimum, r.supersample, r.dynamic_resolution);
  if (r.post_requested) psx_host_enh_request_post(r.antialiasing, r.bloom, r.bloom_strength, r.shader, r.shader_path);
}

// Zero is a real value in several fields, such as scanlines off, so whoever sets a group's flag
// must also fill its fields; there it is -1 that keeps the title's value.
PsxHostEnhRequests none() {
  PsxHostEnhRequests r{};
  return r;
}

// The baseline that kTitle spells out, so the two have to change together: strength 70 is printed
// as 0.70, and the resolution values come back as res=-102, dyn=0, min=720 and ss=1000. It has to
// run before the compose step, which starts from these globals.
void title_values() {
  g_title_look = {1, 1, 70, 1, 0, 0, 0, 1};
  g_title_post_look = {1, 0.5f, "title.glsl"};
  g_title_resolution = {-102, 0, 720, 1000};
  g_title_scale = 1;
}

// The composed values in one line.
void print_composed() {
  // Starts at -1, so a getter that did not fill it in would show up in the line as -1.00.
  float gl_strength = -1;
  const int gl_on = gl_renderer_get_scanlines(&gl_strength);
  // The expected strings are matched as text, so order, spacing and two-decimal rounding here must
  // agree with them. The gl pair is read back from the renderer and shows that the scanline
  // setting arrived there and did not stop at the global.
  std::printf("screen=%d scan=%d str=%.2f aa=%d tf=%d fmv=%d dith=%d audio=%d rw=%d post=%d bloom=%.2f "
              "shader=%s res=%d dyn=%d min=%d ss=%d chosen=%d gl=%d/%.2f\n",
              g_video_screen, g_video_scanlines, g_video_scanline_strength, g_video_aa ? 1 : 0, g_video_texfilter,
              g_video_fmv_filter, g_video_dithering, g_video_enhanced_audio ? 1 : 0, psx_rewind_enabled(),
              g_video_post_aa, g_video_bloom, g_video_post_shader.c_str(), g_video_internal_res, g_video_dynres,
              g_video_dynres_min, g_video_ss_milli, g_video_mod_supersample_chosen ? 1 : 0, gl_on, gl_strength);
}

// One row of the table. A null want skips the check of the composed line, which the row with an
// unknown resolution code uses because only its message matters.
struct RequestCase {
  const char* name;
  PsxHostEnhRequests requests;
  TvChildEnv env;
  const char* want;  // the composed line
  const char* line;  // a line that must be printed, or null
};

// The strength is a percentage: 30 ends up as 0.30.
PsxHostEnhRequests crt(int screen, int scanlines, int strength) {
  PsxHostEnhRequests r = none();
  r.crt_requested = 1, r.crt_screen = screen, r.crt_scanlines = scanlines, r.crt_strength = strength;
  return r;
}
// In each of the four values, -1 keeps what the title chose.
PsxHostEnhRequests image(int smoothing, int texture, int fmv, int dithering) {
  PsxHostEnhRequests r = none();
  r.image_requested = 1, r.smoothing = smoothing, r.texture_filter = texture, r.fmv_filter = fmv,
  r.dithering = dithering;
  return r;
}
// Here 0 is the value that keeps the title's setting, not -1. For dynamic resolution 1 means off
// and 2 means on, so 2 is printed as dyn=1.
PsxHostEnhRequests resolution(int code, int minimum, int supersample, int dynamic) {
  PsxHostEnhRequests r = none();
  r.resolution_requested = 1, r.resolution = code, r.resolution_minimum = minimum, r.supersample = supersample,
  r.dynamic_resolution = dynamic;
  return r;
}
// Bloom takes -1 to keep, 0 for off and 1 for on with the strength as a percentage, so 40 gives
// 0.40. For the shader, 1 uses the path and 0 clears it. snprintf cuts the path to the field and
// keeps it terminated.
PsxHostEnhRequests post(int aa, int bloom, int strength, int shader, const char* path) {
  PsxHostEnhRequests r = none();
  r.post_requested = 1, r.antialiasing = aa, r.bloom = bloom, r.bloom_strength = strength, r.shader = shader;
  std::snprintf(r.shader_path, sizeof r.shader_path, "%s", path);
  return r;
}
// Values that would change the result if they were used, but with no group's flag set. The CRT
// flag has to be cleared because the helper sets it.
PsxHostEnhRequests unrequested() {
  PsxHostEnhRequests r = crt(2, 0, 10);
  r.crt_requested = 0;
  r.smoothing = 0, r.texture_filter = 1, r.dithering = 2, r.resolution = -104, r.supersample = 3000, r.bloom = 0;
  r.rewind_depth = 100, r.rewind_interval = 4, r.antialiasing = 2;
  return r;
}
// Two groups in one request, to show that both names are printed on the same line.
PsxHostEnhRequests audio_and_rewind() {
  PsxHostEnhRequests r = none();
  r.audio_requested = 1, r.rewind_requested = 1, r.rewind_depth = 100, r.rewind_interval = 4;
  return r;
}

// What title_values() composes to when nothing overrides it. Cases that keep or ignore a request
// must give exactly this line.
constexpr const char* kTitle = "screen=1 scan=1 str=0.70 aa=1 tf=0 fmv=0 dith=1 audio=0 rw=0 post=1 bloom=0.50 "
                               "shader=title.glsl res=-102 dyn=0 min=720 ss=1000 chosen=0 gl=1/0.70\n";

TEST(VideoRequests, EachRequestedValueIsAppliedAndMinusOneKeepsTheTitles) {
  // A strength counts only when its effect is switched on: "crt keeps" and "crt scanlines off"
  // both pass 90 and stay at 0.70, and "post keeps" passes 40 and leaves bloom at 0.50. The
  // environment wins over a request: with PSX_DITHERING=0 a requested 2 ends as dith=0, and with
  // PSX_AA_MODE=off a requested 2 ends as post=0.
  const RequestCase cases[] = {
      {"nothing requested", none(), {}, kTitle, nullptr},
      {"groups not requested", unrequested(), {}, kTitle, nullptr},
      {"crt", crt(2, 1, 30), {},
       "screen=2 scan=1 str=0.30 aa=1 tf=0 fmv=0 dith=1 audio=0 rw=0 post=1 bloom=0.50 shader=title.glsl "
       "res=-102 dyn=0 min=720 ss=1000 chosen=0 gl=1/0.30\n",
       "tessivane: host enhancements: CRT Filter\n"},
      {"crt keeps", crt(-1, -1, 90), {}, kTitle, "tessivane: host enhancements: CRT Filter\n"},
      {"crt scanlines off", crt(3, 0, 90), {},
       "screen=3 scan=0 str=0.70 aa=1 tf=0 fmv=0 dith=1 audio=0 rw=0 post=1 bloom=0.50 shader=title.glsl "
       "res=-102 dyn=0 min=720 ss=1000 chosen=0 gl=0/0.70\n",
       nullptr},
      {"image", image(0, 1, 3, 2), {},
       "screen=1 scan=1 str=0.70 aa=0 tf=1 fmv=3 dith=2 audio=0 rw=0 post=1 bloom=0.50 shader=title.glsl "
       "res=-102 dyn=0 min=720 ss=1000 chosen=0 gl=1/0.70\n",
       "tessivane: host enhancements: Image Filtering\n"},
      {"image keeps", image(-1, -1, -1, -1), {}, kTitle, nullptr},
      {"image dithering under PSX_DITHERING", image(-1, -1, -1, 2), {{{"PSX_DITHERING", "0"}}, {}},
       "screen=1 scan=1 str=0.70 aa=1 tf=0 fmv=0 dith=0 audio=0 rw=0 post=1 bloom=0.50 shader=title.glsl "
       "res=-102 dyn=0 min=720 ss=1000 chosen=0 gl=1/0.70\n",
       nullptr},
      {"audio and rewind", audio_and_rewind(), {},
       "screen=1 scan=1 str=0.70 aa=1 tf=0 fmv=0 dith=1 audio=1 rw=1 post=1 bloom=0.50 shader=title.glsl "
       "res=-102 dyn=0 min=720 ss=1000 chosen=0 gl=1/0.70\n",
       "tessivane: host enhancements: Enhanced Audio Rewind\n"},
      {"resolution", resolution(-104, 1080, 2000, 2), {},
       "screen=1 scan=1 str=0.70 aa=1 tf=0 fmv=0 dith=1 audio=0 rw=0 post=1 bloom=0.50 shader=title.glsl "
       "res=-104 dyn=1 min=1080 ss=2000 chosen=1 gl=1/0.70\n",
       "tessivane: host enhancements: Internal Resolution 4x\n"},
      {"resolution keeps", resolution(0, 0, 0, 0), {}, kTitle, nullptr},
      {"automatic resolution with dynamic off", resolution(-2, 0, 0, 1), {},
       "screen=1 scan=1 str=0.70 aa=1 tf=0 fmv=0 dith=1 audio=0 rw=0 post=1 bloom=0.50 shader=title.glsl "
       "res=-2 dyn=0 min=720 ss=1000 chosen=0 gl=1/0.70\n",
       "tessivane: host enhancements: Internal Resolution Auto\n"},
      {"resolution not in the table", resolution(999, 0, 0, 0), {}, nullptr,
       "tessivane: host enhancements: Internal Resolution ?\n"},
      {"post", post(2, 1, 40, 1, "mod.glsl"), {},
       "screen=1 scan=1 str=0.70 aa=1 tf=0 fmv=0 dith=1 audio=0 rw=0 post=2 bloom=0.40 shader=mod.glsl "
       "res=-102 dyn=0 min=720 ss=1000 chosen=0 gl=1/0.70\n",
       nullptr},
      {"post off", post(-1, 0, 40, 0, "mod.glsl"), {},
       "screen=1 scan=1 str=0.70 aa=1 tf=0 fmv=0 dith=1 audio=0 rw=0 post=1 bloom=0.00 shader= "
       "res=-102 dyn=0 min=720 ss=1000 chosen=0 gl=1/0.70\n",
       nullptr},
      {"post keeps", post(-1, -1, 40, -1, "mod.glsl"), {}, kTitle, nullptr},
      {"post under PSX_AA_MODE", post(2, -1, 40, -1, ""), {{{"PSX_AA_MODE", "off"}}, {}},
       "screen=1 scan=1 str=0.70 aa=1 tf=0 fmv=0 dith=1 audio=0 rw=0 post=0 bloom=0.50 shader=title.glsl "
       "res=-102 dyn=0 min=720 ss=1000 chosen=0 gl=1/0.70\n",
       nullptr},
  };
  for (const RequestCase& c : cases) {
    // Done in the parent, so the child starts with the request already in its copy of the block.
    put(c.requests);
    const TvChildResult r = tv_run_in_child(c.env, [] {
      title_values();
      video_start_compose(0, false, true);
      print_composed();
      // Runs after the print, so the line shows what the start composed and not what the live
      // applier made of it. Any answer other than 1 becomes exit code 4.
      return psx_host_enh_apply_live() == 1 ? 0 : 4;
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << c.name << "\n" << r.out << r.err;
    if (c.want) {
      EXPECT_NE(r.out.find(c.want), std::string::npos) << c.name << "\n" << r.out;
    }
    if (c.line) {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << "\n" << r.out;
    }
    const PsxHostEnhRequests& q = c.requests;
    // A post request is left out of this test on purpose of the table: rows that ask for post
    // effects alone must print no such line either.
    const bool quiet =
        !q.crt_requested && !q.image_requested && !q.audio_requested && !q.rewind_requested && !q.resolution_requested;
    if (quiet) {
      EXPECT_EQ(r.out.find("host enhancements"), std::string::npos) << c.name << "\n" << r.out;
    }
  }
}

// A mod's own texture filter wins over the composed one at start and in the live look; the live look
// follows later requests.
TEST(VideoRequests, ModTextureFilterWinsAndTheLiveLookFollowsLaterRequests) {
  put(image(-1, 1, -1, -1));
  const TvChildResult r = tv_run_in_child({}, [] {
    title_values();
    // 0 is a filter a mod can force, and -1 means that no mod forces one.
    g_mod_texfilter = 0;
    video_start_compose(0, false, true);
    std::printf("start tf=%d gr=%d\n", g_video_texfilter, gr_texture_filter());
    // A later request: scanlines at a strength outside 0..1 keep the stored strength.
    PsxHostEnhRequests later = crt(2, 1, 150);
    // The other image fields are set to -1 because their zero from none() would be taken as a
    // request.
    later.image_requested = 1, later.texture_filter = 1, later.smoothing = 0;
    later.fmv_filter = later.dithering = -1;
    // Replaces the block after the start, so only the live applier can bring these values in.
    put(later);
    host_look_apply_live();
    float strength = 0;
    const int on = gl_renderer_get_scanlines(&strength);
    std::printf("live screen=%d scan=%d str=%.2f gl=%d/%.2f aa=%d tf=%d gr=%d\n", g_video_screen, g_video_scanlines,
                g_video_scanline_strength, on, strength, g_video_aa ? 1 : 0, g_video_texfilter, gr_texture_filter());
    // With the mod's choice lifted, the renderer must fall back to the composed filter 1, which
    // was kept in g_video_texfilter all along.
    g_mod_texfilter = -1;
    host_look_apply_live();
    std::printf("unforced gr=%d\n", gr_texture_filter());
    return 0;
  });
  // The setting and the renderer differ here: tf holds the composed filter, gr the one the mod
  // forces.
  EXPECT_NE(r.out.find("start tf=1 gr=0\n"), std::string::npos) << r.out << r.err;
  // A strength of 150 would be 1.50, outside the range, so 0.70 stays while the other values of
  // the same request are applied.
  EXPECT_NE(r.out.find("live screen=2 scan=1 str=0.70 gl=1/0.70 aa=0 tf=1 gr=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("unforced gr=1\n"), std::string::npos) << r.out;
}

TEST(VideoRequests, PreciseGeometrySessionGetsTheVideoSettingsAndKeepsTheEnvironmentsAnswers) {
  struct Case {
    const char* name;
    PgxpSessionReport report;
    PgxpSessionDecision decision;
    bool online;
    const char* want;
    const char* line;  // null: no geometry line
  };
  PgxpSessionReport env{};
  // Of these answers geometry 0 and texture 1 replace the settings, while -1 for the CPU mode
  // means not given and leaves the 1 that the child sets.
  env.env_geometry = 0, env.env_texture = 1, env.env_cpu_mode = -1, env.mod_request = 1;
  PgxpSessionReport unset{};
  unset.env_geometry = unset.env_texture = unset.env_cpu_mode = unset.env_culling = -1;
  // 2 is neither 0 nor 1, so the geometry setting stays 1, whereas the CPU mode's 0 is taken over.
  PgxpSessionReport odd{};
  odd.env_geometry = 2, odd.env_texture = -1, odd.env_cpu_mode = 0;
  // The kept settings come from the report, but the printed line comes from the decision. The
  // first row therefore ends with geometry=0 while its line says that correction is on. In the
  // last row the third decision value alone is not enough to print a line.
  const Case cases[] = {
      {"environment values kept", env, {1, 1, 0, 1}, false, "geometry=0 texture=1 cpu=1\n",
       "tessivane: geometry correction on, perspective texturing on, precise culling (PGXP mod) (needs an internal "
       "resolution of 2x or more to be visible)\n"},
      {"only 0 and 1 are kept", odd, {0, 1, 0, 0}, true, "geometry=1 texture=0 cpu=0\n",
       "tessivane: geometry correction off, perspective texturing on\n"},
      {"nothing active", unset, {0, 0, 1, 0}, false,
       "geometry=1 texture=0 cpu=1\n", nullptr},
  };
  for (const Case& c : cases) {
    put(none());
    // Set before the child starts, because the arming fake runs there and answers from its
    // inherited copy.
    s_report = c.report, s_decision = c.decision;
    const bool online = c.online;
    const TvChildResult r = tv_run_in_child({}, [online] {
      title_values();
      g_title_resolution.internal_res = -101;  // 1x: the geometry line says the correction is not visible
      g_video_geometry_correction = 1, g_video_perspective_texturing = 0, g_video_pgxp_cpu_mode = 1;
      g_video_pgxp_tolerance = 0.25f, g_video_pgxp_position_fallback = 0, g_video_pgxp_tolerance_set = 1;
      g_video_pgxp_position_fallback_set = 1, g_video_pgxp_preserve_projection = 1, g_video_pgxp_mod_only = 1;
      g_player_geometry_set = 1, g_player_texture_set = 0;
      video_start_compose(0, online, true);
      // Filled by the arming fake during the compose step. Only the child's copy has it, so it
      // must be printed here and not read by the parent.
      const PgxpSessionSettings& s = s_armed;
      std::printf("armed %d %d %d %.2f %d %d %d %d %d %d %d %d\n", s.geometry_correction, s.perspective_texturing,
                  s.cpu_mode, s.tolerance, s.position_fallback, s.tolerance_set, s.position_fallback_set,
                  s.preserve_projection, s.mod_only, s.netplay, s.player_geometry_set, s.player_texture_set);
      std::printf("geometry=%d texture=%d cpu=%d\n", g_video_geometry_correction, g_video_perspective_texturing,
                  g_video_pgxp_cpu_mode);
      return 0;
    });
    // Only the tenth value, netplay, depends on the case; it follows the online argument of the
    // compose call.
    const std::string armed = std::string("armed 1 0 1 0.25 0 1 1 1 1 ") + (c.online ? "1" : "0") + " 1 0\n";
    EXPECT_NE(r.out.find(armed), std::string::npos) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.name << "\n" << r.out;
    if (c.line) {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << "\n" << r.out;
    } else {
      EXPECT_EQ(r.out.find("tessivane: geometry correction"), std::string::npos) << c.name << "\n" << r.out;
    }
  }
}

// Every session reset drops the previous session's plug-in requests and a mod's texture filter,
// before the plug-ins activate.
TEST(VideoRequests, SessionResetClearsThePluginRequests) {
  const TvChildResult r = tv_run_in_child({}, [] {
    // Starts the log empty, so it holds just the calls of the two resets below.
    s_calls.clear();
    g_mod_texfilter = 2;
    psx_host_enh_request_audio();
    session_reset_switches(false);
    PsxHostEnhRequests left{};
    psx_host_enh_requests(&left);
    // Printed between the two resets, so it shows that a single reset already clears both values.
    std::printf("texfilter=%d audio=%d\n", g_mod_texfilter, left.audio_requested);
    // A second reset must make the same calls again, which rules out a reset that works only once
    // per process.
    session_reset_switches(false);
    for (const std::string& call : s_calls) std::printf("%s\n", call.c_str());
    return 0;
  });
  const std::string session = "internal_resolution_reset\npgxp_session_reset\nrender_pass_reset\n";
  // Compares the whole output, so a missing, extra or reordered call fails the test.
  EXPECT_EQ(r.out, "texfilter=-1 audio=0\n" + session + session) << r.err;
}

// The live resolution applier: nothing without the OpenGL presenter; with it, a plug-in's request
// over the title's values (this build cannot rescale live, so the answer stays 0).
TEST(VideoRequests, LiveResolutionTakesTheRequestOverTheTitles) {
  put(resolution(-104, 1080, 2000, 0));
  const TvChildResult r = tv_run_in_child({}, [] {
    title_values();
    // 0 differs from both the title's and the requested resolution, so the first call is seen to
    // leave it alone.
    g_video_internal_res = 0;
    const int without_gl = host_resolution_apply_live();
    std::printf("no gl: %d res=%d\n", without_gl, g_video_internal_res);
    g_gl_active = true;
    const int live = host_resolution_apply_live();
    std::printf("gl: %d res=%d dyn=%d min=%d ss=%d chosen=%d\n", live, g_video_internal_res, g_video_dynres,
                g_video_dynres_min, g_video_ss_milli, g_video_mod_supersample_chosen ? 1 : 0);
    // With the request withdrawn, the next call must drop its leftovers: the minimum goes from
    // 1080 back to the title's 720, and the supersampling no longer counts as chosen by a mod.
    put(none());
    host_resolution_apply_live();
    std::printf("none: res=%d dyn=%d min=%d chosen=%d\n", g_video_internal_res, g_video_dynres, g_video_dynres_min,
                g_video_mod_supersample_chosen ? 1 : 0);
    return 0;
  });
  EXPECT_NE(r.out.find("no gl: 0 res=0\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("gl: 0 res=-104 dyn=0 min=1080 ss=2000 chosen=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("none: res=1 dyn=0 min=720 chosen=0\n"), std::string::npos) << r.out;
}

}  // namespace
