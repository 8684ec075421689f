/*
 * Pairs plug-in ids with the callbacks compiled into the program and hands them to the mod layer.
 * A constant table holds the rows and one function walks it, so a new feature needs a row here and
 * no other registration code.
 */
#include "host/builtin_plugins.h"

#include "mods/mod_builtins.h"
#include "mods/mod_plugins.h"

namespace {

struct BuiltinPlugin {
  const char* id;
  PsxModActivationFn activate;
  PsxModOptionChangedFn changed;  // null: no live options
};

// Registration order; the registry answers its ids sorted.
const BuiltinPlugin kBuiltinPlugins[] = {
    {"psx.fast-loading", builtin_fast_loading_activate, nullptr},
    {"psx.cd-speed", builtin_cd_speed_activate, nullptr},
    {"psx.debug-server", builtin_debug_server_activate, nullptr},
    {"psx.pgxp", builtin_pgxp_activate, nullptr},
    {"psx.bezel", builtin_bezel_activate, nullptr},
    {"psx.8mb-ram", builtin_8mb_ram_activate, nullptr},
    {"psx.hd-textures", builtin_hd_textures_activate, nullptr},
    {"psx.crt-filter", builtin_crt_filter_activate, builtin_crt_filter_option_changed},
    {"psx.image-filtering", builtin_image_filtering_activate, builtin_image_filtering_option_changed},
    {"psx.enhanced-audio", builtin_enhanced_audio_activate, nullptr},
    {"psx.rewind", builtin_rewind_activate, nullptr},
    {"psx.internal-resolution", builtin_internal_resolution_activate, builtin_internal_resolution_option_changed},
    {"psx.post-processing", post_request, post_changed},
};

}  // namespace

void psx_register_builtin_plugins() {
  // The flag goes up before the walk, so a nested call made during registration would return at
  // once.
  static bool s_done = false;
  if (s_done) return;
  s_done = true;
  for (const BuiltinPlugin& p : kBuiltinPlugins) {
    psx_mod_register_activation_plugin(p.id, p.activate);
    // psx.bezel has a null here and gets its activation entry alone, while psx.crt-filter is
    // registered in both lists.
    if (p.changed) psx_mod_register_option_changed_plugin(p.id, p.changed);
  }
}
