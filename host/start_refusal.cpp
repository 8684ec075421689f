#include "host/start_refusal.h"

#include <cstdio>

#include "common/psx_env.h"
#include "diag/exit_origin.h"
#include "launcher/start_refusal.h"

bool s_start_interactive = false;
uint32_t s_player_message_seq = 0;
std::string s_player_message_title, s_player_message_text;
int g_headless = 0, g_headless_opengl = 0, g_hidden_window = 0;

bool start_is_interactive(bool launcher_forced, bool launcher_skipped, bool skip_launcher_setting) {
  if (g_headless || g_hidden_window) return false;
  if (launcher_forced) return true;
  if (launcher_skipped) return false;
  return !psx_env_present("PSX_NO_LAUNCHER") && !skip_launcher_setting;
}

void launcher_warning(const char* title, const char* text) {
  ++s_player_message_seq;
  s_player_message_title = title ? title : "";
  s_player_message_text = text ? text : "";
  std::fprintf(stderr, "%s: %s\n", s_player_message_title.c_str(), s_player_message_text.c_str());
  if (!g_headless && !g_hidden_window) host_message_box_warning(s_player_message_title.c_str(), s_player_message_text.c_str());
}

int refuse_start(const char* kind, const char* title, const std::string& message, uint32_t captured_seq) {
  if (captured_seq == s_player_message_seq) {
    psx_start_refusal_set(kind, title, message.c_str());
    if (s_start_interactive && !g_headless) host_message_box_warning(title, message.c_str());
  } else {
    // The player has already seen the warning that explains this refusal.
    psx_start_refusal_set(kind, s_player_message_title.c_str(), s_player_message_text.c_str());
  }
  std::fprintf(stderr, "tessivane: start refused (%s)\n", kind);
  psx_crash_trace_set_exit_origin("start_refused");
  return 1;
}
