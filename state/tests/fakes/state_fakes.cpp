/*
 * Replaces what surrounds the save-state code in two ways: host callbacks and on-screen text go
 * through installed tables, while the plug-in, HD-texture and key-label functions are defined here
 * directly under their real names. Both kinds read their answers from g_state_fakes and record
 * what they receive there. state_fakes_reset must run before a test sets any field, since it
 * overwrites the whole object.
 */
#include "state/tests/fakes/state_fakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "common/osd_port.h"
#include "input/host_keymap.h"
#include "state/psx_rewind.h"
#include "state/savestate_host.h"
#include "textures/gpu_hd_textures.h"

StateFakes g_state_fakes;

namespace {

// The save-state host: every call recorded, the disc mount answered from the fakes.
void fake_refused(int is_load, int slot, const char* message) {
  g_state_fakes.calls.push_back("refused(" + std::to_string(is_load) + "," + std::to_string(slot) + "," + message + ")");
}
void fake_notify(int is_load, int slot, int ok) {
  g_state_fakes.calls.push_back("notify(" + std::to_string(is_load) + "," + std::to_string(slot) + "," +
                                std::to_string(ok) + ")");
}
void fake_loaded() { g_state_fakes.calls.push_back("loaded"); }
void fake_rb_snap_loaded() {}  // the self-check's reload: nothing to record
// The message is written whatever mount_ok says, so a successful mount can carry text too.
// mount_ok starts at 0, so a test that needs a mounted disc must set it.
int fake_mount_disc(int disc, char* message, uint32_t size) {
  g_state_fakes.calls.push_back("mount(" + std::to_string(disc) + ")");
  if (message && size) std::snprintf(message, size, "%s", g_state_fakes.mount_message.c_str());
  return g_state_fakes.mount_ok;
}
void fake_mount_result(int disc, int ok) {
  g_state_fakes.calls.push_back("mount_result(" + std::to_string(disc) + "," + std::to_string(ok) + ")");
}
// Filled by position; the order must follow SavestateHost's members.
const SavestateHost kFakeHost = {sizeof(SavestateHost), fake_refused,    fake_notify,      fake_loaded,
                                 fake_rb_snap_loaded,   fake_mount_disc, fake_mount_result};

void fake_osd(const char* text, int ms) { g_state_fakes.osd.push_back(std::string(text) + "@" + std::to_string(ms)); }
const OsdPort kFakeOsd = {sizeof(OsdPort), fake_osd};

}  // namespace

void state_fakes_reset() {
  g_state_fakes = StateFakes{};
  savestate_host_install(&kFakeHost);
  osd_port_install(&kFakeOsd);
  // The rewind module's state is not part of StateFakes, so it needs its own reset call.
  psx_rewind_reset();
}

// Returns a malloc copy that the receiver can free independently of the fake's vector. Both
// callers deal with an empty vector first, so a zero-byte allocation is not requested.
static uint8_t* dup_bytes(const std::vector<uint8_t>& v) {
  uint8_t* p = static_cast<uint8_t*>(std::malloc(v.size()));
  if (p) std::memcpy(p, v.data(), v.size());
  return p;
}

uint32_t psx_mod_snapshot_layout_cookie() { return g_state_fakes.mod_layout_cookie; }
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) {
  // The current cookie matches without being listed; the list adds further ones. With cookie 5 and
  // list {3, 4}, 3, 4 and 5 match and 6 does not.
  if (cookie == g_state_fakes.mod_layout_cookie) return 1;
  for (uint32_t c : g_state_fakes.mod_accepted_cookies)
    if (c == cookie) return 1;
  return 0;
}
int psx_mod_snapshot_ready() { return g_state_fakes.mod_ready; }
int psx_mod_snapshot_capture(uint8_t** out, uint32_t* length) {
  *out = nullptr;
  *length = 0;
  // Outputs are cleared before this check, so failure leaves null and 0. An empty blob gives the
  // same outputs but returns 1, which makes the return value the only way to tell them apart.
  if (!g_state_fakes.mod_capture_ok) return 0;
  if (!g_state_fakes.mod_blob.empty()) {
    *out = dup_bytes(g_state_fakes.mod_blob);
    *length = uint32_t(g_state_fakes.mod_blob.size());
  }
  return 1;
}
int psx_mod_snapshot_validate(const uint8_t*, uint32_t) { return g_state_fakes.mod_validate; }
void psx_mod_snapshot_read(const uint8_t* payload, uint32_t length) {
  // Adds one copied payload per call, so repeated reads can be counted and compared.
  g_state_fakes.mod_read.emplace_back(payload, payload + length);
}
void psx_mod_snapshot_notify_loaded(const uint8_t*, uint32_t) { ++g_state_fakes.mod_notified; }
int psx_mod_netplay_savestates_supported() { return g_state_fakes.netplay_savestates; }

int gpu_hd_textures_residency_save(void** blob, size_t* length) {
  *blob = nullptr;
  *length = 0;
  // Unlike the plug-in capture, having nothing to save returns 0 here.
  if (g_state_fakes.residency.empty()) return 0;
  *blob = dup_bytes(g_state_fakes.residency);
  *length = g_state_fakes.residency.size();
  return 1;
}
int gpu_hd_textures_residency_load(const void* blob, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(blob);
  // Recorded before the scripted result is returned, so a rejected load still leaves its bytes in
  // the list.
  g_state_fakes.residency_loaded.emplace_back(bytes, bytes + length);
  return g_state_fakes.residency_load_ok;
}


const char* host_keymap_label(int, char* buf, uint32_t size) {
  // With no usable buffer the result is a literal rather than buf, so callers should use the
  // returned pointer.
  if (!buf || size == 0) return "";
  std::snprintf(buf, size, "%s", g_state_fakes.keymap_label.c_str());
  return buf;
}

// Element 0 is the presence flag and element 1 the value, so a test replacing mod_digest must keep
// two elements. The value is returned even while the flag is 0.
int psx_mod_netplay_has_state_digest() { return int(g_state_fakes.mod_digest[0]); }
uint32_t psx_mod_netplay_state_digest() { return g_state_fakes.mod_digest[1]; }
int psx_mod_netplay_rollback_supported() { return g_state_fakes.rollback_supported; }

