// Any text as the launcher's ini and one-line cfg files: the window size file, the key writer that
// keeps every other line, and the remembered-choice reader. Refusals only, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_ini.h"
#include "launcher/tessivane_codegen_host.h"
#include "testing/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto window = fuzz_scratch_file("ini/launcher-window.ini", data, size);
  const std::string folder = window.parent_path().string() + "/";
  int width = 0, height = 0;
  (void)launcher_window_size_read(folder.c_str(), &width, &height);
  std::string text;
  (void)read_line_file(fuzz_scratch_file("ini/bios.cfg", data, size).c_str(), &text, 1024);
  const auto binds = fuzz_scratch_file("ini/keybinds.ini", data, size);
  launcher_ini_kv_write(binds.c_str(), "Keybinds", "Start", "Return");
  launcher_ini_kv_write(binds.c_str(), size ? "Player 1" : "", "Up", "W");
  return 0;
}
