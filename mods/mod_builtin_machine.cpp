// Built-in plug-ins that set the machine up: fast loading, disc speed, the debug server's request,
// precise geometry, bezel artwork, 8 MiB RAM and HD textures.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "mods/mod_builtin_internal.h"
#include "mods/mod_builtins.h"
#include "mods/mod_host.h"
#include "mods/mod_texture_packs.h"
#include "render/wide/pgxp.h"
#include "runtime/core/memory.h"

// With least 1 and fallback 4, "8" gives 8, while "", "0", "4x" and "-2" all give 4.
unsigned builtin::whole_at_least(const std::string& v, unsigned least, unsigned fallback) {
  if (v.empty()) return fallback;
  // strtoul sets errno on overflow but never clears it, so a stale ERANGE would otherwise reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v.c_str(), &end, 10);
  // The minus sign needs its own test because strtoul accepts it and wraps the result. The upper
  // bound matters where unsigned long is 64 bits wide: a larger value would be cut by the cast to
  // unsigned.
  if (*end != '\0' || errno == ERANGE || v[0] == '-' || n < least || n > 0xFFFFFFFFul) return fallback;
  return static_cast<unsigned>(n);
}

using builtin::is_true;
using builtin::option;
using builtin::whole_at_least;

void builtin_fast_loading_activate() {
  const char* p = "psx.enhancement.fast-loading";
  const char* f = "fast-loading";
  // Uncapped wins over any multiplier and is passed as 0, a value the multiplier path cannot
  // produce since its least is 1.
  if (is_true(option(p, f, "uncapped"))) {
    mod_host_set_load_acceleration(0, 0);
    return;
  }
  mod_host_set_load_acceleration(whole_at_least(option<32>(p, f, "multiplier"), 1, 4), 0);
}

void builtin_cd_speed_activate() {
  const char* p = "psx.enhancement.cd-speed";
  const char* f = "cd-speed";
  // One of the two arguments is 0 in either branch: instant passes a budget of at least 1 and no
  // multiplier, otherwise the reverse.
  if (is_true(option(p, f, "instant")))
    mod_host_set_disc_speed(0, whole_at_least(option<32>(p, f, "instant_budget"), 1, 32));
  else
    mod_host_set_disc_speed(whole_at_least(option<32>(p, f, "multiplier"), 1, 4), 0);
}

// Only records the request: the host opens the server only when the user asked for a port.
void builtin_debug_server_activate() { mod_host_request_debug_server(); }

void builtin_pgxp_activate() {
  const char* p = "psx.enhancement.pgxp";
  const char* f = "pgxp";
  pgxp_mod_request(1, is_true(option(p, f, "cpu_mode")) ? 1 : 0, is_true(option(p, f, "culling")) ? 1 : 0);
  // These two are on unless the option says "false", so a missing value enables them; cpu_mode and
  // culling above need an explicit "true".
  psx_pgxp_session_request_corrections(option(p, f, "geometry") != "false" ? 1 : 0,
                                       option(p, f, "perspective") != "false" ? 1 : 0);
}

void builtin_bezel_activate() {
  char path[1024];
  // A lookup that succeeds with an empty path also counts as no image selected.
  if (psx_mod_current_resource_path("artwork", path, sizeof path) && path[0])
    mod_host_set_bezel_artwork(path);
  else
    std::printf("tessivane: bezel artwork enabled with no image selected\n");
}

void builtin_8mb_ram_activate() { psx_mod_set_main_ram_8mb(1); }

void builtin_hd_textures_activate() {
  char dump[16], replacements[16];
  psx_mod_current_option_value("dump", dump, sizeof dump);
  const bool read = psx_mod_current_option_value("replacements", replacements, sizeof replacements) != 0;
  // Replacements default to on when the option cannot be read; once read, only "true" keeps them
  // on.
  psx_mod_set_hd_texture_pack("pack", !read || is_true(replacements) ? 1 : 0, is_true(dump) ? 1u : 0u);
}
