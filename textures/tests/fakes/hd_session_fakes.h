// Recording fakes of what the texture-pack session drives: the OpenGL renderer's cache, mode and
// render-thread sync, the hash-named pack and the XXH3-named pack's tracking, preload and dumps.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "textures/hd_texture_records.h"

struct HdSessionFakes {
  std::vector<std::string> calls;
  bool hd_create_ok = false;
  std::string hd_create_error = "no Hashes.ini";
  std::set<uint32_t> hd_textures;  // CRCs the hash-named pack knows (the fake CRC is the first word)
  uint32_t hd_identity = 0x1234;
  int hd_state_save_ok = 1, hd_state_load_ok = 1, hd_state_check_ok = 1;
  int xxh_copy_tracking_ok = 1, xxh_begin_copy_result = 1, xxh_dump_result = 0;
  int flush_result = 1;
  std::string flush_message;
  int xxh_preload_result = 1;
  TexturePreloadStats xxh_preload{};
  std::string joined() const;  // calls separated by ";"
  bool called(const std::string& prefix) const;
};
extern HdSessionFakes g_hd_fakes;
