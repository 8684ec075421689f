/*
 * Carries one disc swap through: the replay is closed first, the new image is identified, and the
 * run's values are updated before the settings are saved and the message shown.
 */
#include "host/disc_tray_hook.h"

#include <cstdio>

#include "config/user_settings.h"
#include "disc/disc_identity.h"
#include "host/replay_host.h"
#include "overlay/host_osd.h"
#include "state/replay_session.h"

void disc_tray_host_hook(void* context, int32_t disc, const char* path) {
  auto* ctx = static_cast<DiscTrayHookContext*>(context);
  if (!ctx || !path) return;
  replay_session_shutdown();
  const TessivaneV4::DiscIdentity id = TessivaneV4::identify_disc(path, "", 0, false, false, nullptr);
  replay_identity_follow_disc(id.serial.c_str(), path);
  // Each target may be null and is then skipped; saving the settings does not depend on them.
  if (ctx->selected_disc) *ctx->selected_disc = disc;
  if (ctx->mounted_image) *ctx->mounted_image = path;
  if (ctx->disc_path) *ctx->disc_path = path;
  // A settings.toml that does not parse is left as it is.
  TessivaneV4::UserSettings us = TessivaneV4::load_user_settings(ctx->settings_path);
  if (!us.load_failed) {
    // Changes two values in the loaded record, so the save starts from the player's existing
    // settings.
    us.disc_selected = disc, us.has_disc_selected = true;
    us.disc_path = path, us.has_disc_path = true;
    TessivaneV4::save_user_settings(ctx->settings_path, us);
  }
  char text[64];
  std::snprintf(text, sizeof text, "Disc %d inserted", disc);
  host_osd_push(text, 2500);
}
