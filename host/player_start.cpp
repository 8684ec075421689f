/*
 * Lays the values present in a settings record over a start record, field by field, then lets a
 * title with a locked pad mode take player 1's mode back. Each value has its own has_ flag, so an
 * absent one leaves what the start record already held. Both functions write the pad mode and the
 * multitap-analog choice, so the lock must run second or the player's settings would override it.
 */
#include "host/player_start.h"

#include "config/user_settings.h"
#include "host/host_input.h"
#include "host/host_paths.h"
#include "input/sio.h"

int32_t g_force_digital_pads = 0;

void apply_player_start_settings(const TessivaneV4::UserSettings& us, const char* argv0, PlayerStart* s) {
  if (us.has_memcard_dir) {
    s->has_memcard_dir = true;
    s->memcard_dir = anchor_card_path(argv0, us.memcard_dir);
  }
  if (us.has_memcard_card1) s->card1 = anchor_card_path(argv0, us.memcard_card1);
  if (us.has_memcard_card2) s->card2 = anchor_card_path(argv0, us.memcard_card2);
  if (us.has_memcard_enable1) s->card1_enabled = us.memcard_enable1;
  if (us.has_memcard_enable2) s->card2_enabled = us.memcard_enable2;
  if (us.has_controller_multitap) s->multitap = us.controller_multitap;
  if (us.has_controller_jogcon_force_feedback) psx_jogcon_ffb_set_player_enabled(us.controller_jogcon_force_feedback);
  if (us.has_controller_multitap_analog) {
    s->multitap_analog = us.controller_multitap_analog;
    sio_set_multitap_analog(s->multitap_analog ? 1 : 0);
  }
  if (us.has_localization_language) s->language = us.localization_language;
  if (us.has_controller_device[0]) s->p1_device = us.controller_device[0];
  if (us.has_controller_mode[0]) s->p1_mode = us.controller_mode[0];
  if (us.has_controller_deadzone_player[0]) s->p1_deadzone = us.controller_deadzone_player[0];
  if (us.has_controller_deadzone) s->deadzone = us.controller_deadzone;
}

void apply_controller_lock(PlayerStart* s) {
  // Cleared before the early returns, so a call for an unlocked or non-digital title drops the
  // forcing an earlier call left.
  g_force_digital_pads = 0;
  g_controller_mode_locked = s->lock_mode;
  if (!s->lock_mode) return;
  s->p1_mode = s->title_mode;
  if (s->p1_mode != 2) return;
  g_force_digital_pads = 1;
  sio_set_multitap_analog(0);
  s->multitap_analog = false;
}
