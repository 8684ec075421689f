/*
 * Stands in for the host side of replay: free functions with scripted answers are gathered in one
 * ReplayHost table, and replay_host_fake_reset installs it. Answers are read from g_replay_host at
 * call time, so a test resets first, then sets fields, then drives the code under test. Requests
 * with side effects append to the calls log in order, while on-screen messages go to a separate
 * list, so order between the two is not recorded.
 */
#include "state/tests/fakes/replay_host_fake.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/disc_digest_cache.h"
#include "state/replay_host.h"

ReplayHostFake g_replay_host;

namespace {
void note(const std::string& s) { g_replay_host.calls.push_back(s); }
// Cuts text that does not fit and still terminates it; a size of 0 leaves the buffer untouched.
void copy(char* out, size_t size, const std::string& s) {
  if (size) std::snprintf(out, size, "%s", s.c_str());
}

int fake_at_power_on() { return g_replay_host.at_power_on; }
int fake_can_record(char* reason, size_t size) {
  if (g_replay_host.refuse_record.empty()) return 1;
  copy(reason, size, g_replay_host.refuse_record);
  return 0;
}
int fake_cards_capture(uint8_t* two_cards, uint32_t* mask) {
  if (!g_replay_host.cards_ok) return 0;
  // Each card gets its own fill byte so swapped cards show up: with card_fill 0x40 the first is
  // all 0x40, the second all 0x41.
  for (int i = 0; i < 2; ++i) std::memset(two_cards + i * kReplayCardBytes, g_replay_host.card_fill + i, kReplayCardBytes);
  *mask = g_replay_host.card_mask;
  return 1;
}
int fake_cards_install(const uint8_t* two_cards, uint32_t mask) {
  // Logs the mask and the first byte of each card, so installing the default capture gives
  // "cards_install 3 64 65". The entry is written even when the scripted result is failure.
  note("cards_install " + std::to_string(mask) + " " + std::to_string(two_cards[0]) + " " +
       std::to_string(two_cards[kReplayCardBytes]));
  return g_replay_host.cards_install_ok;
}
void fake_cards_restore() { note("cards_restore"); }
uint64_t fake_cycle() { return g_replay_host.cycle; }
// An empty serial becomes "replay" here, whereas fake_identity passes the empty string on.
const char* fake_disc_serial() { return g_replay_host.serial.empty() ? "replay" : g_replay_host.serial.c_str(); }
const char* fake_export_dir() { return g_replay_host.export_dir.c_str(); }
int fake_frame_rate() { return g_replay_host.frame_rate; }
const char* fake_game_title() { return g_replay_host.title.empty() ? nullptr : g_replay_host.title.c_str(); }
int fake_identity(InputRouteV3Info* info, char* reason, size_t size) {
  // The comma expression copies the reason and then returns 0, leaving info unwritten.
  if (!g_replay_host.refuse_identity.empty()) return copy(reason, size, g_replay_host.refuse_identity), 0;
  info->identity_present = 1;
  // An empty pin means the running build's own pin, so a mismatch has to be scripted explicitly.
  copy(info->pin, sizeof info->pin, g_replay_host.pin.empty() ? replay_identity_build_pin() : g_replay_host.pin);
  copy(info->serial, sizeof info->serial, g_replay_host.serial);
  copy(info->bios, sizeof info->bios, g_replay_host.bios);
  copy(info->boot_mode, sizeof info->boot_mode, g_replay_host.boot_mode);
  info->disc_digest_kind = g_replay_host.disc_kind;
  std::memcpy(info->disc_digest, g_replay_host.disc_digest, 32);
  return 1;
}
int fake_load_anchor(const uint8_t* data, uint64_t size) {
  note("load_anchor");
  // Keeps its own copy, so a test can compare the bytes after the caller's buffer is gone.
  g_replay_host.loaded_anchor.assign(data, data + size);
  return g_replay_host.load_request_ok;
}
void fake_osd(const char* text, int ms) { g_replay_host.osd.push_back(std::string(text) + "@" + std::to_string(ms)); }
void fake_power_on_begin() { note("power_on_begin"); }
void fake_product(char* buffer, size_t size) { copy(buffer, size, g_replay_host.product); }
const uint8_t* fake_ram() { return g_replay_host.ram_view ? g_replay_host.ram.data() : nullptr; }
int fake_request_anchor() {
  note("request_anchor");
  return g_replay_host.anchor_request_ok;
}
void fake_settings_apply(const char* text, char* differed, size_t size) {
  note(std::string("settings_apply ") + text);
  copy(differed, size, g_replay_host.differed);
}
void fake_settings_capture(char* buffer, size_t size) { copy(buffer, size, g_replay_host.settings); }
void fake_settings_restore() { note("settings_restore"); }
int fake_slot_base(char* dir, size_t dir_size, char* base, size_t base_size) {
  if (g_replay_host.slot_dir.empty()) return 0;
  copy(dir, dir_size, g_replay_host.slot_dir);
  copy(base, base_size, g_replay_host.slot_base);
  return 1;
}
int fake_state_digest(ReplayStateDigests* out) {
  if (!g_replay_host.digests_on) return 0;
  *out = g_replay_host.digest;
  return 1;
}
int fake_take_anchor(uint8_t** data, uint64_t* size) {
  // Pending (0) and failed (-1) pass straight through with both outputs untouched.
  if (g_replay_host.anchor_ready <= 0) return g_replay_host.anchor_ready;
  *data = static_cast<uint8_t*>(std::malloc(g_replay_host.anchor.size()));
  // The caller gets a separate malloc block, so releasing it does not disturb the scripted anchor.
  std::memcpy(*data, g_replay_host.anchor.data(), g_replay_host.anchor.size());
  *size = g_replay_host.anchor.size();
  return 1;
}
int fake_take_load_result() { return g_replay_host.load_result; }
int fake_thumb(uint32_t* pixels) {
  // Every pixel is distinct: opaque alpha over its own index, so pixel 128 is 0xFF000080.
  for (int i = 0; i < 128 * 96; ++i) pixels[i] = 0xFF000000u | uint32_t(i);
  return 1;
}

// Initialised by position, so the entries must stay in the order of ReplayHost's members.
const ReplayHost kFakeHost = {
    sizeof(ReplayHost), fake_at_power_on, fake_can_record, fake_cards_capture, fake_cards_install, fake_cards_restore,
    fake_cycle, fake_disc_serial, fake_export_dir, fake_frame_rate, fake_game_title, fake_identity, fake_load_anchor,
    fake_osd, fake_power_on_begin, fake_product, fake_ram, fake_request_anchor, fake_settings_apply,
    fake_settings_capture, fake_settings_restore, fake_slot_base, fake_state_digest, fake_take_anchor,
    fake_take_load_result, fake_thumb};

}  // namespace

void replay_host_fake_reset() {
  // Replacing the whole object also invalidates pointers handed out earlier, such as the RAM view.
  g_replay_host = ReplayHostFake{};
  replay_host_install(&kFakeHost);
}
