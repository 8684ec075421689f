// The launcher's disc-verify callback (kept apart so start-up tests can put a recording fake in
// its place).
#include <cstdio>

#include "diag/dispatch_rings.h"
#include "disc/disc_identity.h"
#include "host/disc_roster.h"
#include "host/disc_validation.h"
#include "host/host_main.h"
#include "host/launcher_block.h"
#include "host/regional.h"
#include "launcher/start_refusal.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_loader.h"
#include "state/launcher_interface.h"
#include "state/psx_netplay.h"

using TessivaneV4::DiscIdentity;

namespace {

// N is deduced from the destination array, so a text longer than its field is cut to fit and still
// ends in a zero.
template <size_t N>
void copy_text(char (&dst)[N], const std::string& text) {
  std::snprintf(dst, N, "%s", text.c_str());
}

}  // namespace

// Returns 0, with nothing written, only for a null or empty path or a null out. Every other call
// returns 1 and reports through the verdict: 1 ok, 2 warning, 3 refused.
int ae_disc_verify(const char* path, KeshLauncherCDiscVerify* out) {
  if (!path || !*path || !out) return 0;
  g_launcher_disc_path = path;
  *out = KeshLauncherCDiscVerify{};
  // Before the game has started, a nonzero regional answer settles the matter: 1 accepts and
  // requests a restart, other values refuse. The identification and the session's netplay state
  // below are then left alone.
  if (!fntrace_is_game_started()) {
    const int regional = TessivaneV4::regional::picked(path);
    if (regional != 0) {
      out->verdict = regional == 1 ? 1 : 3;
      out->restart_requested = regional == 1 ? 1 : 0;
      return 1;
    }
  }
  const std::string p = path;
  const std::string e = TessivaneV4::disc_roster_expected_serial(g_disc_metadata_roster, g_disc_serials,
                                                                 g_program_discs, p, g_lnch_expected_serial);
  TessivaneV4::NetplayDiscExpect expect;
  if (g_lnch_netplay_available) expect = netplay_expect_for_disc(p);
  const DiscIdentity id = TessivaneV4::identify_disc(p, e, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc,
                                                      g_lnch_netplay_available ? &expect : nullptr);
  // The expected serial fills in when none was read, but the branch below puts the read one back,
  // even if empty, when the expected serial was not found.
  copy_text(out->serial, id.serial.empty() ? e : id.serial);
  copy_text(out->region, id.region);
  out->expected_disc = id.iso_header_found ? 1 : 0;

  const std::string l = serial_for_list_judgement(p, id);
  const int j = disc_list_judgement(p, id, e, l);
  const std::string set_list = TessivaneV4::disc_roster_serial_list(g_disc_serials);
  if (e.empty() && j != 0) {
    out->serial_list_state = j;
    copy_text(out->accepted_serials, set_list);
    if (j == 1 && id.serial.empty()) copy_text(out->serial, l);
  } else if (!e.empty()) {
    if (!id.expected_serial_found) copy_text(out->serial, id.serial);
    if (id.opened && id.iso_header_found) {
      out->serial_list_state = id.expected_serial_found ? 1 : 2;
      copy_text(out->accepted_serials, e);
    }
  }

  if (g_lnch_netplay_available) {
    out->track_count = id.track_count;
    out->netplay_disc_ok = id.netplay_ok ? 1 : 0;
    copy_text(out->disc_fingerprint, id.toc_fingerprint);
    copy_text(out->netplay_note, id.netplay_error);
    g_session_disc_fp = id.toc_fingerprint;
    // Stricter than the launcher's flag: the session also needs a fingerprint to count the disc as
    // good for netplay.
    g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
    psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
  } else {
    // Without netplay there is nothing to object to, yet the session state is cleared so that no
    // earlier disc's fingerprint stays behind.
    out->netplay_disc_ok = 1;
    g_session_disc_fp.clear();
    g_session_netplay_disc_ok = false;
  }

  const bool serial_missing = (!e.empty() && !id.expected_serial_found) || j == 2;
  // Refusal is tested before warning. A disc with the right serial but a differing CRC gets 2; a
  // CRC that was requested but not computed raises no warning.
  if (!id.opened || !id.iso_header_found || serial_missing)
    out->verdict = 3;
  else if ((id.crc_check_requested && id.crc_computed && !id.crc_matches) || (g_lnch_netplay_available && !id.netplay_ok))
    out->verdict = 2;
  else
    out->verdict = 1;

  std::string content_error;
  // This check comes after the verdict is chosen because a mismatch must override even an ok.
  if (!TessivaneV4::required_original_disc_matches(p, &content_error)) {
    out->verdict = 3;
    out->netplay_disc_ok = 0;
    g_session_netplay_disc_ok = false;
    copy_text(out->netplay_note, content_error);
  }

  // The first text that is not empty wins: content error, identification error, then missing
  // serial or netplay error.
  std::string detail = content_error;
  if (detail.empty()) detail = id.error;
  if (detail.empty()) detail = serial_missing ? "the disc does not carry the expected serial" : id.netplay_error;
  const std::string expected_text = !e.empty() ? e : j != 0 ? set_list : std::string();
  static const char* const kVerdicts[] = {"", "ok", "warning", "refused"};
  char row[320];
  std::snprintf(row, sizeof row, "verdict=%s serial=%s expected=%s tracks=%d%s%s", kVerdicts[out->verdict],
                id.serial.c_str(), expected_text.c_str(), id.track_count, detail.empty() ? "" : "; ", detail.c_str());
  psx_start_note_launcher("disc", row);
  return 1;
}
