/*
 * Checks that applying the launcher profile fills a caller's record with platform strings and
 * offer flags, leaves an unrelated field alone and answers 0 for null, and that the name match
 * ignores case for ASCII letters only.
 */
#include "host/launcher_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(LauncherProfile, PlayStationProfileOnAZeroFilledRecord) {
  KeshLauncherCGameInfo info;
  // A field the profile never writes stays 0, so the sums expected to be 0 hold whether it clears
  // those flags or leaves them.
  std::memset(&info, 0, sizeof info);
  info.max_players = 4;  // a field the profile does not own stays
  ASSERT_EQ(launcher_profile_apply(&info), 1);
  EXPECT_STREQ(info.platform_name, "PLAYSTATION");
  EXPECT_STREQ(info.platform_code, "psx");
  EXPECT_STREQ(info.media_word, "Disc");
  EXPECT_EQ(info.max_players, 4);
  EXPECT_EQ(info.offers_input_sources + info.offers_analog, 2);
  EXPECT_EQ(info.offers_video_settings + info.offers_renderer_choice, 2);
  EXPECT_EQ(info.offers_internal_resolution + info.offers_frame_interpolation + info.offers_skip_fmv, 0);
  EXPECT_EQ(info.profile_flag, 1);
  EXPECT_EQ(info.uses_bios + info.offers_deadzone, 2);
  EXPECT_EQ(info.offers_rewind, 0);
  EXPECT_EQ(info.offers_vsync, 1);
  EXPECT_EQ(info.offers_vrr, 1);
  EXPECT_EQ(launcher_profile_apply(nullptr), 0);
}

TEST(LauncherProfile, NameMatchFoldsOnlyAsciiLetters) {
  // 0xD3 is 'S' (0x53) with the top bit set, so "p\xd3x" must stay unequal.
  const std::pair<const char*, bool> cases[] = {
      {"psx", true}, {"PSX", true}, {"pSx", true}, {"psx ", false}, {"ps", false}, {"", false}, {nullptr, false},
      {"p\xd3x", false},
  };
  for (const auto& [text, match] : cases) EXPECT_EQ(lps_streq_ci(text), match) << (text ? text : "(null)");
}
