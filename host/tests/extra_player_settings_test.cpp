/*
 * Checks which texts for the player's extra settings are accepted and what each one changes. Each
 * probe builds the settings in a child process, applies them there over the title's shortcut
 * choice, and prints the resulting values as one line that the parent captures. The test first
 * pins the line of a run without settings, then compares every table row with it. A refused text
 * has to reproduce that line exactly, while an accepted one has to show its own fragment.
 */
#include <gtest/gtest.h>

#include "config/user_settings.h"
#include "gpu/gpu.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "testing/child_process.h"

namespace {

// The values the extra settings may change, as one line.
std::string state(bool keep_intro, int32_t buffer) {
  char line[512];
  // The line is about 173 characters with the default values, so even a 256-character shader name
  // (429 in all) would fit in the 512 bytes without cutting off the later fields.
  std::snprintf(line, sizeof line,
                "aa=%d bloom=%g shader=%s ss=%d tol=%g/%d fallback=%d/%d lod=%d aniso=%d dither=%d seam=%d gen=%d "
                "dynres=%d match=%d ssoff=%d geo=%d/%d tex=%d/%d dz=%d inv=%d select=%d draw=%d intro=%d buf=%d",
                g_video_post_aa, g_video_bloom, g_video_post_shader.c_str(), g_video_ss_milli, g_video_pgxp_tolerance,
                g_video_pgxp_tolerance_set, g_video_pgxp_position_fallback, g_video_pgxp_position_fallback_set,
                g_video_texture_lod, g_video_aniso, g_video_dithering, g_video_pgxp_seam, g_frame_generation_method,
                g_video_dynres_min, g_video_match_max_lines, g_video_ss_disable_at_lines, g_video_geometry_correction,
                g_player_geometry_set, g_video_perspective_texturing, g_player_texture_set, controller_anti_deadzone,
                g_jogcon_ffb_invert, g_title_select_shortcuts, gpu_draw_timing(), keep_intro ? 1 : 0, buffer);
  return line;
}

std::string apply(const std::map<std::string, std::string>& extra, bool title_allows_select = true) {
  // The settings land in process-wide globals. A child per call keeps one row's values from
  // reaching the next, so rows may repeat an id in any order.
  const TvChildResult r = tv_run_in_child({}, [&] {
    TessivaneV4::UserSettings us;
    us.extra_settings = extra;
    // These two results are passed by pointer rather than kept in globals. Their seeds show up as
    // intro=0 and buf=180 when no setting touches them.
    bool intro = false;
    int32_t buffer = 180;
    g_player_title_select_allowed = title_allows_select;
    // The title's choice comes first, so that the player's controller.select_shortcuts is applied
    // on top of it.
    apply_title_shortcuts(title_allows_select, "", "");
    apply_extra_player_settings(us, &intro, &buffer);
    std::printf("%s", state(intro, buffer).c_str());
    return 0;
  });
  return r.out;
}

}  // namespace

TEST(ExtraPlayerSettings, ValidTextsReplaceTheTitleValues) {
  const std::string base = apply({});
  EXPECT_EQ(base,
            "aa=0 bloom=0 shader= ss=1000 tol=0.5/0 fallback=1/0 lod=0 aniso=1 dither=1 seam=0 gen=0 dynres=720 "
            "match=0 ssoff=0 geo=0/0 tex=0/0 dz=0 inv=0 select=1 draw=0 intro=0 buf=180");
  static const std::string kLong(256, 'x');
  // Supersampling is stored in thousandths, so "1.25" gives ss=1250. Booleans match in lower case
  // only and without trailing characters: "TRUE" and "true\n" change nothing.
  const struct {
    const char* id;
    const char* text;
    const char* changed;  // the fragment of the state line it gives; null: nothing changes
  } cases[] = {
      {"video.antialiasing_mode", "FXAA", nullptr},
      {"video.antialiasing_mode", "fxaa_hq", "aa=2"},
      {"video.antialiasing_mode", "fxaa", "aa=1"},
      {"video.dynamic_resolution_min", "1080P", "dynres=1080"},
      {"video.dynamic_resolution_min", "auto", nullptr},
      {"video.dynamic_resolution_min", "1", nullptr},
      {"video.dynamic_resolution_min", "720p", "dynres=720"},
      {"video.dynamic_resolution_min", "900", "dynres=900"},
      {"video.supersample", "2", "ss=2000"},
      {"video.supersample", "1.25", "ss=1250"},
      {"video.supersample", "4.5", nullptr},
      {"video.anisotropic_filtering", "16.0", "aniso=16"},
      {"video.anisotropic_filtering", "17", nullptr},
      {"video.anisotropic_filtering", "2.5", nullptr},
      {"video.match_display_max_lines", "100", nullptr},
      {"video.match_display_max_lines", "240", "match=240"},
      {"audio.buffer_ms", "20", nullptr},
      {"audio.buffer_ms", "64", "buf=64"},
      {"video.pgxp_tolerance", "-1", "tol=-1/1"},
      {"video.pgxp_position_fallback", "false", "fallback=0/1"},
      {"video.geometry_correction", "TRUE", nullptr},
      {"video.geometry_correction", "true", "geo=1/1"},
      {"video.perspective_texturing", "true\n", nullptr},
      {"video.post_shader", kLong.c_str(), nullptr},
      {"video.post_shader", "crt.pfx", "shader=crt.pfx"},
      {"video.dithering", "fine", "dither=2"},
      {"video.pgxp_seam", "wide", "seam=2"},
      {"video.frame_generation_method", "reprojection", "gen=1"},
      {"video.texture_lod", "mipmap", "lod=1"},
      {"controller.anti_deadzone", "4000", "dz=4000"},
      {"controller.select_shortcuts", "false", "select=0"},
      {"runtime.gpu_draw_timing", "true", "draw=1"},
      {"runtime.bios_hle_keep_intro", "true", "intro=1"},
  };
  for (const auto& c : cases) {
    const std::string got = apply({{c.id, c.text}});
    if (!c.changed) {
      // Comparing the whole line also catches a refused text that disturbs some other value.
      EXPECT_EQ(got, base) << c.id << "=" << c.text;
    } else {
      // The added spaces make the match cover a whole field: "aa=1" cannot match inside "aa=10",
      // and buf, the last field, still finds a space after it.
      EXPECT_NE((" " + got + " ").find(std::string(" ") + c.changed + " "), std::string::npos)
          << c.id << "=" << c.text << ": " << got;
    }
  }
  // A title that forbids the Select shortcuts keeps them off.
  EXPECT_NE(apply({{"controller.select_shortcuts", "true"}}, false).find("select=0"), std::string::npos);
}
