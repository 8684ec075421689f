// Host, mod and resident-cache commands: keys, gamepad buttons and the mouse posted as ordinary SDL
// events, the host pause stack, debug hot keys, the menu host, window size and display aspect,
// online-play status, the mod runtime's counters and commands, and the resident package cache.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "mods/mod_resident.h"
#include "mods/mod_services.h"
#include "state/psx_netplay.h"

namespace {

// The plain reply for injected input: a refusal shows as ok false, without an error text.
void send_result(int id, bool ok) { debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false"); }

// Posts down then up when `down` is negative, else the one event; true when every post succeeded.
template <typename Post>
bool press(int down, Post post) {
  if (down >= 0) return post(down != 0);
  // If the down event is refused, the up event is not posted. A refused up event gives false
  // although the down event has already gone out.
  return post(true) && post(false);
}

// A runner's reply as the body of a JSON string: control characters but the line feed dropped, at
// most 2,046 characters.
std::string escape_reply(const char* text) {
  std::string kept;
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, which would be negative and dropped where
  // char is signed.
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x20 || *p == '\n') kept += *p;
  // Room for 2,046 characters and the terminator. handle_mod_cmd's replies have at most 1,023
  // characters, so even one made up of quotes, each escaped to two characters, fits exactly.
  char out[2047];
  psx::json_escape(out, sizeof out, kept.data(), kept.size());
  return out;
}

// Runs a JSON writer that answers 0 when its text did not fit, growing the buffer by 4 each time.
template <typename Write>
std::unique_ptr<char[]> grow_and_write(size_t first, int attempts, Write write, bool* too_large, bool* oom) {
  // Starting at 4,096 with six attempts, the sizes run 4,096, 16,384, 65,536, 262,144, 1,048,576
  // and 4,194,304. A buffer that proved too small is freed before the next is allocated. A null
  // result comes with one of the two flags set; the caller must clear both beforehand, because
  // success does not touch them.
  size_t size = first;
  for (int attempt = 0; attempt < attempts; ++attempt, size *= 4) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) {
      *oom = true;
      return nullptr;
    }
    buffer[0] = '\0';
    if (write(buffer.get(), static_cast<int>(size)) > 0) return buffer;
  }
  *too_large = true;
  return nullptr;
}

}  // namespace

// Without `down` the key is pressed and released; 0 posts only the release and a positive value
// only the press. The modifiers go with both events. An absent name reaches the host as an empty
// string, and the host's answer decides the reply.
void handle_host_key(int id, const char* request) {
  char name[64] = "";
  json_get_str(request, "name", name, sizeof name);
  const int down = json_get_int(request, "down", -1);
  const uint32_t modifiers = static_cast<uint32_t>(json_get_int(request, "mod", 0));
  send_result(id, press(down, [&](bool d) { return debug_host().push_key(name, d ? 1 : 0, modifiers) != 0; }));
}

// Follows the same press, release or both rule as handle_host_key, without modifiers.
void handle_host_button(int id, const char* request) {
  char name[64] = "";
  json_get_str(request, "name", name, sizeof name);
  const int down = json_get_int(request, "down", -1);
  send_result(id, press(down, [&](bool d) { return debug_host().push_button(name, d ? 1 : 0) != 0; }));
}

// Wheel and position go to the host in one call. Coordinates are read as integers, so fractions
// cannot be given, and an absent one is sent as 0.
void handle_host_mouse(int id, const char* request) {
  const int wheel = json_get_int(request, "wheel", 0);
  const float x = static_cast<float>(json_get_int(request, "x", 0)), y = static_cast<float>(json_get_int(request, "y", 0));
  send_result(id, debug_host().push_mouse(wheel, x, y) != 0);
}

// 1 pushes a pause named "debug", 0 pops one, and any other value, or none, just reports the
// depth. pause_pop takes no name, so a pop is not tied to a pause this command pushed. The depth
// in the reply is read after the change.
void handle_host_pause(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  bool ok = true;
  if (on == 1) ok = debug_host().pause_push("debug") != 0;
  // The depth test keeps a request without a matching pause from popping an empty stack.
  if (on == 0 && debug_host().pause_depth() > 0) debug_host().pause_pop();
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, ok ? "true" : "false", debug_host().pause_depth());
}

// Turns a key number into the character the host's toggles use: 0 to 9 become '0' to '9', and 110
// to 112 become 98 to 100, the letters 'b' to 'd'. Other numbers never reach the host and answer
// ok false with an empty state.
void handle_debug_key(int id, const char* request) {
  const int key = json_get_int(request, "key", -1);
  int character = -1;
  if (key >= 0 && key <= 9) character = '0' + key;
  if (key >= 110 && key <= 112) character = key - 12;
  char state[257] = "";
  bool handled = false;
  if (character >= 0) handled = debug_host().toggle_key(character, state, sizeof state) != 0;
  // Quotes and backslashes would end or corrupt the JSON string; replacing them in place keeps the
  // length, so no second buffer is needed.
  for (char* p = state; *p; ++p)
    if (*p == '"' || *p == '\\') *p = '\'';
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, handled ? "true" : "false", state);
}

// The host writes bare members without braces, which are joined to the reply's own object. If it
// writes nothing, the comma is left out too, so the object stays valid.
void handle_menu_host(int id, const char*) {
  char members[768];
  members[0] = '\0';
  debug_host().menu_host_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

void handle_window_size(int id, const char* request) {
  const int w = json_get_int(request, "w", -1), h = json_get_int(request, "h", -1);
  // Checked before the casts below, since an absent size is -1 and would become 4,294,967,295 as
  // unsigned. An out-of-range size and a refusal by the host share one error.
  const bool in_range = w >= 64 && w <= 16384 && h >= 64 && h <= 16384;
  if (!in_range || !debug_host().window_size(static_cast<uint32_t>(w), static_cast<uint32_t>(h)))
    return debug_send_error(id, "need a window and 64<=w,h<=16384");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

// The terms are passed on unchecked, an absent one as -1, and the host decides whether the ratio
// is acceptable. Any non-zero `adaptive` is reduced to 1, which is also what the reply shows.
void handle_display_aspect(int id, const char* request) {
  const int num = json_get_int(request, "num", -1), den = json_get_int(request, "den", -1);
  const int adaptive = json_get_int(request, "adaptive", 0) != 0 ? 1 : 0;
  if (!debug_host().display_aspect(num, den, adaptive))
    return debug_send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void handle_netplay_status(int id, const char*) {
  char architecture[32] = "off", stall[64] = "off";
  uint32_t frames = 0, bytes = 0, waits = 0, spins = 0;
  psx_netplay_diag_snapshot(architecture, sizeof architecture, &frames, &bytes);
  psx_netplay_admit_wait_info(stall, sizeof stall, &waits, &spins);
  // The snapshots may leave an empty name; it becomes "off" so that a client reads one word for
  // the inactive state.
  if (!architecture[0]) std::strcpy(architecture, "off");
  if (!stall[0]) std::strcpy(stall, "off");
  // Over twice the size of the source buffers, which leaves room for names whose characters each
  // need a backslash.
  char a[80], s[160];
  psx::json_escape(a, sizeof a, architecture);
  psx::json_escape(s, sizeof s, stall);
  const bool active = psx_netplay_active() != 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\",\"max_players\":%d,"
      "\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\",\"remote_lead\":%d,\"desync\":%d,"
      "\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
      id, active ? 1 : 0, psx_netplay_is_host(), psx_netplay_rollback_mode(), a, 0, 0, 0u,
      static_cast<uint32_t>(psx_netplay_resolved_through()), s, 0, psx_netplay_input_desync(), 0u, 0u, 0u);
}

void handle_mod_counters(int id, const char*) {
  constexpr int kCapacity = 128;
  char names[kCapacity][96] = {};
  uint64_t counts[kCapacity] = {}, last_frames[kCapacity] = {}, overflow = 0;
  const int total = psx_mod_counters_snapshot(names, counts, last_frames, kCapacity, &overflow);
  // The total may differ from what the arrays hold; clamping it keeps the loop within the 128
  // entries.
  const int listed = std::clamp(total, 0, kCapacity);
  ReplyText out(static_cast<size_t>(listed) * 160 + 256);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, static_cast<unsigned long long>(s_frame_count));
  for (int i = 0; i < listed; ++i) {
    char name[95];
    size_t n = 0;
    // Characters that would need escaping are dropped, not escaped, so the copy never grows. At
    // most 94 are kept, which leaves one byte for the terminator.
    for (const char* p = names[i]; *p && n < 94; ++p)
      if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') name[n++] = *p;
    name[n] = '\0';
    out.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name,
            static_cast<unsigned long long>(counts[i]), static_cast<unsigned long long>(last_frames[i]));
  }
  out.add("],\"overflow\":%llu}", static_cast<unsigned long long>(overflow));
  debug_server_send_line(out.c_str());
}

// Runs a mod's command by name and returns its number and text. A missing or empty name is an
// error, while absent arguments are passed as an empty string.
void handle_mod_cmd(int id, const char* request) {
  char name[64] = "", args[1024] = "";
  if (!json_get_str(request, "name", name, sizeof name) || !name[0]) return debug_send_error(id, "name required");
  json_get_str(request, "args", args, sizeof args);
  char reply[1024] = "";
  const int result = psx_mod_run_command(name, args, reply, sizeof reply);
  // -1 alone means that no such command exists. Other negative results are sent with ok true, for
  // the client to interpret.
  if (result == -1) return debug_send_error(id, "unknown mod command");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}\n", id, result,
                        escape_reply(reply).c_str());
}

// Fetches the package list as JSON and inserts it unescaped as the value of "packs". Its buffer
// starts at 4,096 bytes and may grow to 4,194,304 before the status is reported as too large.
void handle_resident_status(int id, const char*) {
  bool too_large = false, oom = false;
  const auto text = grow_and_write(4096, 6, [](char* b, int size) { return psx_resident_status_json(b, size); },
                                   &too_large, &oom);
  if (oom) return debug_send_error(id, "alloc failed");
  if (too_large) return debug_send_error(id, "resident status too large");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"packs\":%s}", id, text.get());
}

void handle_resident_events(int id, const char* request) {
  const int frame_lo = std::max(json_get_int(request, "frame_lo", 0), 0);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  const int count = json_get_int(request, "count", 4096);
  // A negative count would turn into a huge one in the unsigned cast below.
  if (count <= 0) return debug_send_error(id, "count must be positive");
  bool too_large = false, oom = false;
  // frame_hi -1 (no bound) becomes the largest frame.
  const uint64_t lo = static_cast<uint64_t>(frame_lo), hi = static_cast<uint64_t>(static_cast<int64_t>(frame_hi));
  // Five attempts take the buffer from 65,536 bytes up to 16,777,216. Each attempt writes the
  // events again from the start.
  const auto text = grow_and_write(
      64 * 1024, 5,
      [&](char* b, int size) { return psx_resident_events_json(b, size, lo, hi, static_cast<uint32_t>(count)); },
      &too_large, &oom);
  if (oom) return debug_send_error(id, "alloc failed");
  if (too_large) return debug_send_error(id, "resident events too large");
  // Splices the writer's object into the reply: its opening brace is skipped and its closing brace
  // ends the whole. For id 5, {"events":[]} becomes {"id":5,"ok":true,"events":[]}, while an empty
  // {} leaves just the closing brace, so no comma is added.
  const char* body = text.get();
  while (*body == ' ') ++body;
  if (*body == '{') ++body;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s", id, *body == '}' ? "" : ",", body);
}
