// Shared pieces of the launcher tests: a PS1 game information that offers every control, scratch
// files, a working folder and program folder of the test's own, and the environment of a child that
// opens a launcher window.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "testing/temp_dir.h"

struct TvChildEnv;

// A PS1 game like the program's, with every settings control offered.
KeshLauncherCGameInfo launcher_test_ps1_info();
// The same, offering the host's four assist shortcuts ("Rewind", "Save states", "Fast-forward",
// "Fast-forward toggle") with their default keys and no pad defaults.
KeshLauncherCGameInfo launcher_test_ps1_shortcut_info();

// Writes `bytes` to `path` (folders made) and returns the path.
std::string launcher_test_write(const std::filesystem::path& path, const std::string& bytes);
std::string launcher_test_read(const std::filesystem::path& path);

// A scratch folder that is also the working folder and the program folder while it lives.
class LauncherScratch {
 public:
  LauncherScratch();
  ~LauncherScratch();
  std::filesystem::path path(const std::string& name = "") const { return name.empty() ? dir_.path() : dir_.path() / name; }
  std::filesystem::path program() const { return dir_.path() / "prog"; }
  std::filesystem::path work() const { return dir_.path() / "work"; }

 private:
  TvTempDir dir_{"tv_launcher"};
  std::filesystem::path old_cwd_;
  std::string program_;
};

// A PS1 memory-card image (after `header` filler bytes) holding saves in directory slots 1..15: the
// file name (e.g. "BASLUS-12345X") and, when `sc` is set, a save block whose one-frame icon has its
// left pixels clear and its right pixels palette colour 1 with the given 5-bit red.
struct LauncherTestSave {
  int slot;
  const char* name;
  bool sc;
  uint8_t red;
};
std::string launcher_test_card(const std::vector<LauncherTestSave>& saves, size_t header = 0);

// Attaches a virtual gamepad with every SDL button and axis (and a gyroscope when asked); 0 on failure.
uint32_t launcher_test_attach_pad(const char* name, bool gyro = false);

// The environment of a child that opens a launcher window and drives it with pushed events. The
// window stays unmapped (a script and LNG_TEST_HIDDEN): a mapped one shares the display with every
// other test's windows, and when one of those takes the input focus, the focus loss that reaches
// ours clears the mouse and cancels a click between its press and release. The launcher's own
// switches of the caller's shell are cleared; `extra` is set on top.
TvChildEnv launcher_test_window_env(std::vector<std::pair<std::string, std::string>> extra = {},
                                    const std::string& script = "wait:100000");

// The model lives on the heap: it is larger than a test's stack wants.
inline std::unique_ptr<LauncherModel> launcher_test_model() { return std::make_unique<LauncherModel>(); }
