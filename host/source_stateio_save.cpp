#include "host/source_stateio_save.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/fnv1a.h"
#include "common/json_text.h"
#include "common/psx_env.h"
#include "debug/debug_server.h"
#include "input/memcard.h"
#include "runtime/core/memory.h"
#include "runtime/exec/precise_slice.h"
#include "state/boot_state.h"
#include "state/savestate_slots.h"
#include "state/source_stateio_identity.h"

namespace {

constexpr uint32_t kRamBytes = 2097152;

struct StateSave {
  uint32_t deferred = 0;  // requested frame waiting for a represented continuation, 0 none
} s_save;

bool save_requested(uint32_t frame) {
  const char* v = psx_env_get("PSX_TAS_SAVE_STATE_AT");
  if (!v || !*v || frame == 0) return false;
  for (const char* p = v; *p;) {
    uint64_t n = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9' && n <= 0xFFFFFFFFull) n = n * 10 + uint64_t(*p++ - '0');
    if (p == start || (*p && *p != ',')) return false;  // read up to the first malformed item
    if (n == frame) return true;
    if (*p == ',') ++p;
  }
  return false;
}

bool file_exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

}  // namespace

void source_stateio_save_at_return(CPUState* cpu, uint32_t frame, uint64_t cycle) {
  if (!s_save.deferred && !save_requested(frame)) return;
  if (dirty_ram_checkpoint_pc(0) == 0) {
    if (!s_save.deferred) s_save.deferred = frame;
    std::fprintf(stderr,
                 "[tas-stateio] return %u has no represented instruction continuation; capture deferred to the next "
                 "return\n",
                 frame);
    return;
  }
  const uint32_t requested = s_save.deferred ? s_save.deferred : frame;
  s_save.deferred = 0;
  std::string path;
  const char* fixed = psx_env_get("PSX_TAS_SAVE_STATE_PATH");
  if (fixed && *fixed) {
    path = fixed;
  } else if (const char* dir = psx_env_get("PSX_INPUT_ROUTE_CAPTURE_DIR"); dir && *dir) {
    char name[32];
    std::snprintf(name, sizeof name, "/tas-state-%06u.pst", frame);
    path = std::string(dir) + name;
  } else {
    std::fprintf(stderr, "[tas-stateio] save refused: no state path or capture dir at return %u\n", frame);
    return;
  }
  // An earlier save's manifest would describe this new state: refuse before writing anything.
  if (file_exists(path + ".json")) {
    std::fprintf(stderr, "[tas-stateio] save refused: manifest %s.json already exists at return %u\n", path.c_str(),
                 frame);
    return;
  }
  uint32_t bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  if (!boot_state_save(cpu, bios, entry, path.c_str())) {
    std::fprintf(stderr, "[tas-stateio] save failed at return %u\n", frame);
    return;
  }
  char state_sha[65] = {}, config[65] = {}, exe[65] = {}, route[65] = {};
  long long state_bytes = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    state_bytes = std::ftell(f);
    std::fclose(f);
  }
  if (state_bytes <= 0 || !source_stateio_file_sha256(path.c_str(), state_sha)) {
    std::fprintf(stderr, "[tas-stateio] save wrote no readable state at return %u\n", frame);
    return;
  }
  const uint8_t* m = memory_get_ram_ptr();
  const uint64_t ram_digest = m ? fnv1a64(m, kRamBytes) : 0;
  source_stateio_config_digest_hex(config);
  if (!source_stateio_exe_sha256(exe)) {
    std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the runtime binary\n");
    return;
  }
  if (!source_stateio_route_sha256(route)) {
    std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the input route\n");
    return;
  }
  std::string cards[2] = {"none", "none"};
  for (int slot = 0; slot < 2; ++slot) {
    const char* card_path = nullptr;
    uint8_t first[2];
    int present = 0, dirty = 0;
    if (memcard_debug_info(slot, &card_path, first, &present, &dirty) != 0 || !present) continue;
    std::vector<uint8_t> image(131072);
    if (memcard_export_raw(slot, image.data()) != 0) {
      std::fprintf(stderr, "[tas-stateio] save refused: cannot capture card %d at return %u\n", slot + 1, frame);
      return;
    }
    const std::string card_file = path + ".card" + std::to_string(slot + 1) + ".mcd";
    if (!psx::atomic_write_file(card_file, image.data(), image.size())) {
      std::fprintf(stderr, "[tas-stateio] save refused: cannot write card %d at return %u\n", slot + 1, frame);
      return;
    }
    char sha[65] = {};
    source_stateio_file_sha256(card_file.c_str(), sha);
    cards[slot] = sha;
  }
  std::string escaped;
  psx::json_escape_append(&escaped, path);
  const std::string manifest = path + ".json";
  FILE* f = std::fopen(manifest.c_str(), "wx");
  if (!f) {
    std::fprintf(stderr, "[tas-stateio] save manifest failed at return %u\n", frame);
    return;
  }
  const int n = std::fprintf(
      f,
      "{\n  \"schema\": \"%s\",\n  \"frame\": %u,\n  \"requested_frame\": %u,\n  \"input_consumed\": %u,\n  \"cycle\": "
      "%llu,\n  \"ram_digest\": \"%016llX\",\n  \"bios_checksum\": %u,\n  \"entry_pc\": %u,\n  \"state_path\": \"%s\",\n"
      "  \"state_sha256\": \"%s\",\n  \"state_bytes\": %llu,\n  \"config_digest\": \"%s\",\n  \"exe_sha256\": \"%s\",\n"
      "  \"route_sha256\": \"%s\",\n  \"compatibility\": \"%s\",\n  \"card1_sha256\": \"%s\",\n  \"card2_sha256\": "
      "\"%s\",\n  \"input_observer_sha256\": \"%s\",\n  \"disc_number\": %u\n}\n",
      "psx-tas-stateio-v3", frame, requested, (uint32_t)debug_server_input_route_consumed(), (unsigned long long)cycle,
      (unsigned long long)ram_digest, bios, entry, escaped.c_str(), state_sha, (unsigned long long)state_bytes,
      config, exe, route, "psx-tas-v16-memory-control", cards[0].c_str(), cards[1].c_str(), "none",
      (uint32_t)savestate_disc_scope());
  if (std::fclose(f) != 0 || n < 0) {
    std::fprintf(stderr, "[tas-stateio] save manifest failed at return %u\n", frame);
    return;
  }
  std::fprintf(stderr, "[tas-stateio] saved return %u cycle %llu RAM %016llX -> %s\n", frame, (unsigned long long)cycle,
               (unsigned long long)ram_digest, path.c_str());
}
