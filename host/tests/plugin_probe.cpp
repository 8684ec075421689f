// A plug-in compiled into a test build of the program (tessivane_plugin_probe): it counts VBlanks and
// the calls of a guest function named by its option, mixes a tone into the SPU output, keeps its
// VBlank count in save states and answers the debug server's mod command "probe". It also reaches the
// devices: a resident pack of the demo's program and music file, a private SPU voice playing a square
// tone of about 788 Hz from its own sample bank, and a small picture uploaded into VRAM every VBlank.
// It prints what it saw, so a run of the program with its package selected can be checked from the
// outside.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resident.h"
#include "mods/mod_services.h"

namespace {

constexpr const char* kPlugin = "test.probe";
constexpr const char* kPackage = "probe.pack";
uint64_t s_vblanks = 0;
uint64_t s_calls = 0;
uint64_t s_blocks = 0;

void probe_entry(CPUState*, uint32_t) { ++s_calls; }

// ---- Devices ----

// Two ADPCM blocks (filter 0, shift 1): 28 samples high, then 28 low, looping.
uint8_t s_square[32];
uint32_t s_bank_epoch = 0;
const uint16_t kVoiceRegs[8] = {0x1800, 0x1800, 0x1000, 0, 0x00FF, 0, 0, 0};

void probe_voice() {
  if (!s_square[1]) {
    s_square[0] = s_square[16] = 0x01;
    s_square[1] = 0x04;   // loop start
    s_square[17] = 0x03;  // loop end, repeat
    std::memset(s_square + 2, 0x33, 14);
    std::memset(s_square + 18, 0xDD, 14);
  }
  const uint32_t epoch = psx_mod_spu_sample_bank_epoch();
  if (epoch == s_bank_epoch && (psx_mod_spu_private_voice_active() & 1)) return;
  if (psx_mod_spu_sample_bank(1, s_square, sizeof s_square) && psx_mod_spu_private_voice_play(0, 1, kVoiceRegs, 0)) {
    s_bank_epoch = epoch;
    std::printf("probe: private voice playing (epoch %u)\n", epoch);
    std::fflush(stdout);
  }
}

// A 32 x 16 picture of four colour bars at the top left of both display buffers. It passes through
// guest RAM below the stack, whose bytes are put back afterwards.
void probe_image() {
  constexpr uint32_t kAt = 0x801F0000u, kBytes = 32 * 16 * 2;
  static uint8_t saved[kBytes], picture[kBytes];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 32 * 16; ++i) {
      static const uint16_t kBars[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
      const uint16_t c = kBars[(i % 32) / 8];
      picture[2 * i] = uint8_t(c);
      picture[2 * i + 1] = uint8_t(c >> 8);
    }
    ready = true;
  }
  for (uint32_t i = 0; i < kBytes; ++i) saved[i] = uint8_t(psx_mod_read_byte(kAt + i));
  if (!psx_mod_host_write_ram(kAt, picture, kBytes)) return;
  const int a = psx_mod_psyq_load_image(8, 8, 32, 16, kAt), b = psx_mod_psyq_load_image(8, 248, 32, 16, kAt);
  psx_mod_host_write_ram(kAt, saved, kBytes);
  if (s_vblanks == 120) {
    std::printf("probe: image upload %s\n", a && b ? "done" : "refused");
    std::fflush(stdout);
  }
}

// Only with PSX_RESIDENT_CACHE set, so a run never writes into the user's own cache folder.
void probe_resident() {
  if (!psx_env_string("PSX_RESIDENT_CACHE", nullptr)) return;
  // Data files only: the resident read takes 2048-byte sectors, and MUSIC.XA interleaves Form 2 audio.
  static const PSXResidentSpecFile files[2] = {{"TSVN_000.01", 0, nullptr}, {"SYSTEM.CNF", 0, nullptr}};
  PSXResidentSpec request{};
  request.struct_size = sizeof request;
  request.title = "tessivane probe";
  request.format = "demo-files";
  request.files = files;
  request.file_count = 2;
  request.keep_count = 2;
  const PSXResidentPack* pack = psx_resident_prepare(&request);
  uint32_t size = 0, length = 0;
  psx_resident_file(pack, 1, &size, &length);
  psx_resident_record("probe.prepare", 1, psx_resident_file_lba(pack, 1), length, pack != nullptr);
  static char text[4096];
  psx_resident_status_json(text, sizeof text);
  std::printf("probe: resident %s\n", text);
  std::fflush(stdout);
}

void probe_activate() {
  char text[32];
  const uint32_t address =
      psx_mod_current_option_value("function", text, sizeof text) ? uint32_t(std::strtoul(text, nullptr, 0)) : 0;
  const int hooked = address && psx_mod_register_function_entry_plugin(kPlugin, address, &probe_entry);
  std::printf("probe: activated, hook at 0x%08X %s\n", address, hooked ? "registered" : "none");
  std::fflush(stdout);
  probe_resident();
}

void probe_vblank() {
  ++s_vblanks;
  psx_mod_counter_add("probe.vblank", 1);
  if (s_vblanks >= 60) probe_voice();
  if (s_vblanks >= 30) probe_image();
  if (s_vblanks % 100 == 0) {
    std::printf("probe: vblanks=%llu calls=%llu pcm_blocks=%llu\n", static_cast<unsigned long long>(s_vblanks),
                static_cast<unsigned long long>(s_calls), static_cast<unsigned long long>(s_blocks));
    std::fflush(stdout);
  }
}

// A quiet square tone at about 441 Hz on both channels.
void probe_pcm(int16_t* frames, unsigned count) {
  static unsigned phase = 0;
  ++s_blocks;
  for (unsigned i = 0; i < count; ++i, ++phase) {
    const int16_t tone = (phase / 50) % 2 ? 1500 : -1500;
    for (int c = 0; c < 2; ++c) {
      const int mixed = frames[2 * i + c] + tone;
      frames[2 * i + c] = int16_t(mixed > 32767 ? 32767 : mixed < -32768 ? -32768 : mixed);
    }
  }
}

uint32_t snap_size() { return 8; }
int snap_write(uint8_t* out, uint32_t) {
  std::memcpy(out, &s_vblanks, 8);
  return 1;
}
int snap_validate(const uint8_t*, uint32_t size) { return size == 8; }
void snap_read(const uint8_t* data, uint32_t) {
  std::memcpy(&s_vblanks, data, 8);
  std::printf("probe: restored vblanks=%llu\n", static_cast<unsigned long long>(s_vblanks));
  std::fflush(stdout);
}

int probe_command(const char*, char* reply, unsigned size) {
  std::snprintf(reply, size, "vblanks=%llu calls=%llu", static_cast<unsigned long long>(s_vblanks),
                static_cast<unsigned long long>(s_calls));
  return 1;
}

const bool s_registered = [] {
  psx_mod_register_activation_plugin(kPlugin, &probe_activate);
  psx_mod_register_vblank_plugin(kPlugin, &probe_vblank);
  psx_mod_register_pcm_plugin(kPlugin, &probe_pcm);
  static const VIZOveSnapshotProvider provider{1, &snap_size, &snap_write, &snap_validate, &snap_read, nullptr};
  psx_mod_register_snapshot_provider(kPackage, &provider);
  psx_mod_register_command("probe", &probe_command);
  return true;
}();

}  // namespace
