// A plug-in compiled into a test build of the program (tessivane_plugin_probe): it counts VBlanks and
// the calls of a guest function named by its option, mixes a tone into the SPU output, keeps its
// VBlank count in save states and answers the debug server's mod command "probe". It prints what it
// saw, so a run of the program with its package selected can be checked from the outside.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_services.h"

namespace {

constexpr const char* kPlugin = "test.probe";
constexpr const char* kPackage = "probe.pack";
uint64_t s_vblanks = 0;
uint64_t s_calls = 0;
uint64_t s_blocks = 0;

void probe_entry(CPUState*, uint32_t) { ++s_calls; }

void probe_activate() {
  char text[32];
  const uint32_t address =
      psx_mod_current_option_value("function", text, sizeof text) ? uint32_t(std::strtoul(text, nullptr, 0)) : 0;
  const int hooked = address && psx_mod_register_function_entry_plugin(kPlugin, address, &probe_entry);
  std::printf("probe: activated, hook at 0x%08X %s\n", address, hooked ? "registered" : "none");
  std::fflush(stdout);
}

void probe_vblank() {
  ++s_vblanks;
  psx_mod_counter_add("probe.vblank", 1);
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
