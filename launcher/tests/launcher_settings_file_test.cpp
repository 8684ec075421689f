// config.ini of SNES-style hosts: reading its keys into the settings block, and writing back only
// what changed.
#include "launcher/launcher_settings_file.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/tests/launcher_test_support.h"

namespace {

struct ConfigFixture {
  LauncherScratch t;
  std::string path = t.path("config.ini").string();
  KeshLauncherCGameInfo info{};
  KeshLauncherCSettings s{};
  ConfigFixture() {
    info.platform_name = "Super Nintendo";
    info.config_path = path.c_str();
    info.offers_vsync = 1;
    info.offers_shader = 1;
    info.offers_display_aspect = 1;
    s.WindowScale = 2;
    s.VSync = 1;
    s.Volume = 80;
    s.AudioFreq = 48000;
    s.OutputMethod = 0;
    s.DisplayAspect = 1;
  }
  void load(const std::string& text) {
    launcher_test_write(path, text);
    launcher_settings_load(&s, &info);
  }
};

TEST(LauncherSettingsFile, ReadsKeysWithTheirRules) {
  ConfigFixture f;
  f.load("[graphics]\n  windowscale = 3 ; three\nWindowScale = 9\nVSYNC = Adaptive\nShader = a;b # c.glsl\n"
         "OutputMethod = Vulkan\nOutputMethod = opengl\nDisplayAspect = crt\nDisplayAspect = 16:9\n"
         "WindowScale\n[Sound]\n" +
         std::string(3000, 'x') + "\nVolume = 55\nAudioFreq = 200000\nEnableAudio = TRUE\n"
         "[Controller]\nGuidP1 = " + std::string(40, 'g') + "\nGuidP2 = 030000005e0400008e02000014010000\n"
         "[Rewind]\nDepth = 30\n");
  EXPECT_EQ(f.s.WindowScale, 3);  // lower-case section and key; 9 out of range; comment cut
  EXPECT_EQ(f.s.VSync, 3);
  EXPECT_STREQ(f.s.Shader, "a;b # c.glsl");  // text values keep comment characters
  EXPECT_EQ(f.s.OutputMethod, 2);
  EXPECT_EQ(f.s.DisplayAspect, 0);
  EXPECT_EQ(f.s.Volume, 55);  // the 3000-character line is skipped, the next one read
  EXPECT_EQ(f.s.AudioFreq, 48000);
  EXPECT_EQ(f.s.EnableAudio, 1);
  EXPECT_STREQ(f.s.PadGuid[0], "");  // 40 characters do not fit
  EXPECT_STREQ(f.s.PadGuid[1], "030000005e0400008e02000014010000");
  EXPECT_EQ(f.s.RewindDepth, 0);  // the game offers no rewind

  f.info.offers_vsync = 0;
  f.s.VSync = 1;
  f.load("[Graphics]\nVSync = adaptive\n");
  EXPECT_EQ(f.s.VSync, 1);
  f.info.platform_name = "PlayStation";  // another console: the file is not read
  f.load("[Graphics]\nWindowScale = 5\n");
  EXPECT_EQ(f.s.WindowScale, 3);
}

TEST(LauncherSettingsFile, WritesOnlyChangedKeys) {
  ConfigFixture f;
  const std::string original = "# mine\n[Sound]\nVolume=80\nCustom = kept\n[Graphics]\nVSync = 1\n";
  f.load(original);
  const KeshLauncherCSettings baseline = f.s;
  launcher_settings_save(&f.s, &baseline, &f.info);
  EXPECT_EQ(launcher_test_read(f.path), original);  // no change, nothing written

  KeshLauncherCSettings now = baseline;
  now.Volume = 40;
  now.VSync = 4;  // out of range: not written
  std::snprintf(now.Shader, sizeof now.Shader, "%s", "bad\npath");
  launcher_settings_save(&now, &baseline, &f.info);
  EXPECT_EQ(launcher_test_read(f.path), "# mine\n[Sound]\nVolume = 40\nCustom = kept\n[Graphics]\nVSync = 1\n");

  now = baseline;
  now.VSync = 3;
  now.DisplayAspect = 2;
  now.Source[0] = 2;
  launcher_settings_save(&now, &baseline, &f.info);
  KeshLauncherCSettings back{};
  launcher_settings_load(&back, &f.info);
  EXPECT_EQ(back.VSync, 3);
  EXPECT_EQ(back.DisplayAspect, 2);
  EXPECT_EQ(back.Source[0], 2);
  const std::string text = launcher_test_read(f.path);
  EXPECT_NE(text.find("VSync = adaptive"), std::string::npos);
  EXPECT_NE(text.find("DisplayAspect = 1:1"), std::string::npos);
  EXPECT_NE(text.find("[GamepadMap]\nEnableGamepad1 = true"), std::string::npos) << text;
}

}  // namespace
