// The [video] fov_scale reader: valid scales pass, anything else is 1.0 with one message.
#include "config/projection_scale.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace {

// Feeds short TOML texts through psx_projection_scale_load_config and checks both the scale it
// returns and what it prints on stderr. 8.0 passes and 9 falls back to 1.0 with a message, while a
// file that lacks the key or the section gives 1.0 in silence.
TEST(ProjectionScale, FileTable) {
  struct Case {
    const char* text;
    double scale;
    bool message;
  } cases[] = {
      {"[video]\nfov_scale = 1.25\n", 1.25, false},
      {"[video]\nfov_scale = 2\n", 2.0, false},
      {"[video]\nfov_scale = 8.0\n", 8.0, false},
      {"[video]\nfov_scale = 0\n", 1.0, true},
      {"[video]\nfov_scale = -1\n", 1.0, true},
      {"[video]\nfov_scale = 9\n", 1.0, true},
      {"[video]\nfov_scale = \"x\"\n", 1.0, true},
      {"[video]\nfov_scale = nan\n", 1.0, true},
      {"video = 3\n", 1.0, true},
      {"[video\n", 1.0, true},
      {"[video]\nwidth = 3\n", 1.0, false},
      {"[game]\nname = \"a\"\n", 1.0, false},
  };
  TvTempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("game.toml");
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before the loader opens it.
    std::ofstream(path) << c.text;
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(path.c_str()), c.scale) << c.text;
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.message) {
      EXPECT_EQ(err.find("tessivane: [video] fov_scale ignored ("), 0u) << c.text << err;
      // The first newline must also be the last character, so a second line fails.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    } else {
      EXPECT_EQ(err, "") << c.text;
    }
  }
}

}  // namespace
