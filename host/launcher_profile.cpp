/*
 * Fills a launcher information record with the fixed texts and feature switches of one console
 * profile, taken from a small table and selected by a name comparison that ignores ASCII case.
 */
#include "host/launcher_profile.h"

namespace {

struct ConsoleProfile {
  const char* name;
  const char* platform_name;
  const char* media_word;
};

constexpr ConsoleProfile kProfiles[] = {{"psx", "PLAYSTATION", "Disc"}};

}  // namespace

bool lps_streq_ci(const char* text) {
  const char* want = kProfiles[0].name;
  if (!text) return false;
  // Only the input is folded to lower case, so the name in the table has to be lower case already.
  for (;; ++text, ++want) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *want) return false;
    // Both characters are equal here, so a zero means that both texts ended together; a mere
    // prefix such as "ps" fails one line earlier.
    if (!c) return true;
  }
}

// Fields not assigned here keep their values, while earlier settings of the listed switches are
// overwritten, so game-specific changes belong after this call.
int launcher_profile_apply(KeshLauncherCGameInfo* info) {
  if (!info) return 0;
  for (const ConsoleProfile& p : kProfiles) {
    if (!lps_streq_ci(p.name)) continue;
    info->offers_widescreen = 0;
    info->platform_name = p.platform_name;
    info->platform_code = p.name;
    info->offers_input_sources = 1;  // analog pads offered
    info->offers_analog = 1;         // pad mode selectable
    info->view_modes = 0;
    info->offers_video_settings = 1;  // renderer choice offered, and the word after it
    info->offers_renderer_choice = 1;
    info->offers_internal_resolution = 0;
    info->offers_antialiasing = 0;
    info->offers_texture_filter = 0;
    info->offers_screen_kind = 0;
    info->offers_frame_interpolation = 0;
    info->offers_spu_high_quality = 0;
    info->offers_skip_fmv = 0;
    info->profile_flag = 1;
    info->uses_bios = 1;
    info->offers_deadzone = 1;
    info->media_word = p.media_word;
    info->offers_rewind = 0;
    info->offers_vsync = 1;
    info->offers_fmv_filter = 0;
    info->skip_settings_load = 0;
    info->offers_vrr = 1;  // the vsync-override row
    info->hides_frame_generation = 1;
  }
  return 1;
}
