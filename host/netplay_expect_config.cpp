/*
 * Copies the configured disc expectation field by field into the caller's variables; all five
 * pointers are written without a test, so none may be null.
 */
#include "host/game_config_push.h"
#include "host/netplay_glue.h"

void netplay_configured_disc_expect(bool* require_cue, int32_t* tracks, bool* has_leadout, int32_t* leadout_lba,
                                    std::string* disc_fp) {
  const TessivaneV4::NetplayDiscExpect& e = g_netplay_disc_expect;
  *require_cue = e.require_cue;
  *tracks = e.required_tracks;
  *has_leadout = e.has_required_leadout_lba;
  *leadout_lba = e.required_leadout_lba;
  *disc_fp = e.required_disc_fp;
}
