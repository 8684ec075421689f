// The plug-in services that drive HD texture replacement for a feature's pack folder. Apart from the
// validation cache, so that a program reading only the provider does not pull the plug-in services.
#include <cstdio>

#include "mods/mod_services.h"
#include "mods/mod_texture_packs.h"
#include "textures/gpu_hd_textures.h"

int psx_mod_set_hd_texture_pack(const char* resource, int replacements, unsigned dumping) {
  char path[4096] = "";
  if (!resource || !*resource || !psx_mod_current_resource_path(resource, path, sizeof path) || !path[0]) {
    std::fprintf(stderr, "tessivane: HD textures require a selected pack folder\n");
    return 0;
  }
  char message[512] = "";
  if (!gpu_hd_textures_configure(path, replacements, dumping ? 1 : 0, message, sizeof message)) {
    std::fprintf(stderr, "tessivane: HD textures: %s\n", message);
    return 0;
  }
  std::printf("tessivane: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
              dumping ? "on" : "off");
  return 1;
}

int psx_mod_set_hd_texture_dump(int enabled) {
  GpuHdTextureDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  if (!diag.root || !diag.root[0]) return 0;
  gpu_hd_textures_set_dump_enabled(enabled);
  return 1;
}

int psx_mod_reload_hd_texture_pack() {
  char message[512] = "";
  const int ok = gpu_hd_textures_reload(message, sizeof message);
  if (!ok) std::fprintf(stderr, "tessivane: HD textures: %s\n", message);
  return ok;
}
