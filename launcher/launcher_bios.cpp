/*
 * Keeps the stored BIOS path, its status flags and its status text in step by putting the empty
 * path and the chosen path to the game's verifier. A pick enters through
 * launcher_model_request_bios_path, which stores it, rejects it, or holds it as pending or on
 * trial when it needs regeneration. Accepting such a pick or starting a regeneration leads to
 * lm_bios_follow_up, which chooses between the game's own preparation, the toolchain step and a
 * generate from the disc. The queries in the second half do not call the verifier but read the
 * flags of the last refresh, so a change of BiosPath has to be followed by
 * launcher_model_refresh_bios_status.
 */
#include "launcher/launcher_bios.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_sidecars.h"

namespace {

const char* const kNotCompiledIn =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use HomeBIOS).";

bool has_verifier(const LauncherModel* m) { return m->game.resolve_bios || m->game.verify_bios; }

// Asks the game's verifier about `path`; false when the check itself failed.
bool lm_verify_bios(const LauncherModel* m, const char* path, KeshLauncherCBiosVerify* out) {
  *out = KeshLauncherCBiosVerify{};
  // Stays 0 when neither callback is set, so a missing verifier reads as a failed check. An
  // unusable BIOS is a different answer: the check succeeds and out->usable is 0.
  int ok = 0;
  // resolve_bios wins when both callbacks are set. It also receives the ROM path, or "" while no
  // ROM is loaded, so its answer may depend on the ROM.
  if (const auto resolve = reinterpret_cast<KeshResolveBiosFn>(m->game.resolve_bios))
    ok = resolve(const_cast<void*>(m->game.resolve_bios_user), path, m->rom_loaded ? m->rom_path : "", out);
  else if (m->game.verify_bios)
    ok = m->game.verify_bios(path, out);
  // The callback fills a fixed array; the forced terminator keeps the later string copies inside
  // it.
  out->message[sizeof out->message - 1] = '\0';
  return ok != 0;
}

// The path as it is stored: absolute and canonical when it resolves; false when it would not fit.
bool lm_bios_candidate(const char* path, char (&out)[512]) {
  out[0] = '\0';
  // An empty candidate is valid: it stands for HomeBIOS.
  if (!path || !path[0]) return true;
  char resolved[PATH_MAX];
  const char* chosen = realpath(path, resolved) ? resolved : path;
  // At most 511 characters fit beside the terminator, while realpath may return far more. A path
  // that does not resolve is kept as given.
  if (std::strlen(chosen) >= sizeof out) return false;
  lm_copy(out, chosen);
  return true;
}

bool bios_applies(const LauncherModel* m) { return m->game.uses_bios != 0; }
bool bios_path_set(const LauncherModel* m) { return m->settings.BiosPath[0] != '\0'; }

// Picks the next step for a BIOS that still needs work. The order matters: the game's own
// preparation needs neither toolchain nor disc, so it is tried first, and a generate needs both.
// Paths that start nothing either take the trial back or open the wizard.
void lm_bios_follow_up(LauncherModel* m) {
  if (!m->setup_mode) {
    lm_bios_trial_revert(m);
    m->bios_confirm_from_setup = 0;
    return;
  }
  m->setup_wizard_open = 0;
  m->bios_confirm_open = 0;
  m->bios_play_prompt_open = 0;
  if (m->game.bios_prepare && bios_path_set(m)) {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->game.toolchain_step) {
    // Readiness is asked again here, but a negative answer does not clear a toolchain_ready that
    // is already set.
    if (const auto ready = reinterpret_cast<KeshToolchainReadyFn>(m->game.toolchain_is_ready))
      if (ready()) m->toolchain_ready = 1;
    if (!m->toolchain_ready) {
      // Without a toolchain the wizard opens at step 0 and the trial path stays in place, provided
      // the request came from setup or a generate is required. Otherwise the trial is taken back.
      if (m->bios_confirm_from_setup || m->setup_requires_generate) {
        m->setup_wizard_open = 1;
        m->setup_wizard_step = 0;
        m->bios_confirm_from_setup = 0;
      } else {
        lm_bios_trial_revert(m);
      }
      return;
    }
  }
  if (m->rom_loaded && m->rom_path[0] && (m->game.prepare_generate || m->game.prepare_disc)) {
    lm_persist_setup_sidecars(m);
    // The job gets a copy, so a change to m->rom_path during the call cannot alter its argument.
    char rom[512];
    lm_copy(rom, m->rom_path);
    launcher_model_start_prepare_disc(m, rom);
    return;
  }
  lm_bios_trial_revert(m);
  m->setup_wizard_open = 1;
  m->setup_wizard_step = 1;
  m->bios_confirm_from_setup = 0;
}

}  // namespace

void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return;
  m->bios_status[0] = '\0';
  // Everything is cleared before the early returns, so no flag survives from an earlier path. This
  // includes bios_rejected, which is why a rejection is reported without a refresh after it.
  m->bios_builtin = m->bios_rejected = m->bios_ready = m->bios_crc_warning = m->bios_needs_prepare = 0;
  m->open_bios_offered = 1;
  if (!bios_applies(m)) {
    m->bios_ready = 1;
    return;
  }
  const char* path = m->settings.BiosPath;
  // Without a verifier, being readable is the whole test: an empty path or a readable file is
  // ready, anything else is reported as not found.
  if (!has_verifier(m)) {
    if (!path[0]) {
      m->bios_ready = 1;
      lm_copy(m->bios_status, "Using HomeBIOS.");
    } else if (lm_readable(path)) {
      m->bios_ready = 1;
    } else {
      lm_copy(m->bios_status, "BIOS file not found.");
    }
    return;
  }
  KeshLauncherCBiosVerify v;
  const bool empty_ok = lm_verify_bios(m, "", &v);
  // Only a successful check of the empty path can withdraw the bundled BIOS; a failed check leaves
  // the offer at 1.
  if (empty_ok) m->open_bios_offered = v.usable || v.build_supplied ? 1 : 0;
  if (!path[0]) {
    if (!empty_ok) {
      lm_copy(m->bios_status, "BIOS verification failed.");
      return;
    }
    m->bios_builtin = v.build_supplied ? 1 : 0;
    m->bios_crc_warning = v.crc_mismatch ? 1 : 0;
    m->bios_ready = v.usable ? 1 : m->bios_builtin;
    // The verifier's text comes first. HomeBIOS is named only when the game gives no BIOS name of
    // its own; otherwise the status stays empty.
    if (v.message[0]) lm_copy(m->bios_status, v.message);
    else if ((v.usable || v.build_supplied) && !(m->game.bios_name && m->game.bios_name[0]))
      lm_copy(m->bios_status, "Using HomeBIOS.");
    return;
  }
  if (!lm_verify_bios(m, path, &v)) {
    lm_copy(m->bios_status, "BIOS verification failed.");
    return;
  }
  m->bios_builtin = v.build_supplied ? 1 : 0;
  m->bios_ready = v.usable || v.build_supplied ? 1 : 0;
  m->bios_crc_warning = v.crc_mismatch ? 1 : 0;
  // Reached only with a path set, so bios_needs_prepare is never 1 for the empty path.
  m->bios_needs_prepare = v.needs_regeneration ? 1 : 0;
  lm_copy(m->bios_status, v.message);
}

// Stores the path without judging it and ends any trial, since the earlier path is forgotten too.
// The candidate is copied out before the pending path is cleared, so the argument may point into
// the model.
void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (!m || lm_refuse_while_busy(m)) return;
  char candidate[512];
  if (!lm_bios_candidate(path, candidate)) return;  // never cut into another path
  lm_copy(m->settings.BiosPath, candidate);
  m->bios_pending_path[0] = m->bios_previous_path[0] = '\0';
  m->bios_trial = 0;
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m || lm_refuse_while_busy(m)) return;
  char candidate[512];
  if (!lm_bios_candidate(path, candidate)) {
    m->bios_rejected = 1;
    lm_copy(m->bios_status, "That file is not a usable BIOS.");
    return;
  }
  if (std::strcmp(candidate, m->settings.BiosPath) == 0) return;
  if (!has_verifier(m) || !candidate[0]) {
    launcher_model_set_bios_path(m, candidate);
    return;
  }
  KeshLauncherCBiosVerify v;
  // A failed check is handled like a BIOS that needs regeneration, so the pick goes on to the
  // confirmation or the trial with the failure as its text.
  if (!lm_verify_bios(m, candidate, &v)) {
    v = KeshLauncherCBiosVerify{};
    v.needs_regeneration = 1;
    lm_copy(v.message, "BIOS verification failed.");
  }
  if (v.usable && !v.needs_regeneration) {
    launcher_model_set_bios_path(m, candidate);
    return;
  }
  // Neither usable nor helped by regeneration: BiosPath keeps its earlier value and only the
  // status tells of the pick.
  if (!v.needs_regeneration) {
    lm_copy(m->bios_status, v.message[0] ? v.message : "That file is not a usable BIOS.");
    m->bios_rejected = 1;
    return;
  }
  lm_copy(m->bios_pending_path, candidate);
  lm_copy(m->bios_status, v.message[0] ? v.message : kNotCompiledIn);
  // Outside the wizard BiosPath stays untouched until launcher_model_bios_confirm_accept moves the
  // pending path into it.
  if (!m->setup_wizard_open) {
    m->bios_confirm_open = 1;
    return;
  }
  char shown[256];
  // The refresh below empties bios_status, so the text is saved here and put back if the refresh
  // leaves none.
  lm_copy(shown, m->bios_status);
  // Only the first pick of a trial records the path to return to. With A stored, picking B and
  // then C leaves A as the previous path, not B.
  if (!m->bios_trial) lm_copy(m->bios_previous_path, m->settings.BiosPath);
  lm_copy(m->settings.BiosPath, candidate);
  m->bios_trial = 1;
  launcher_model_refresh_bios_status(m);
  if (!m->bios_status[0]) lm_copy(m->bios_status, shown);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m || m->job_busy) return;
  m->bios_confirm_open = 0;
  lm_copy(m->bios_previous_path, m->settings.BiosPath);
  lm_copy(m->settings.BiosPath, m->bios_pending_path);
  m->bios_trial = 1;
  launcher_model_refresh_bios_status(m);
  // The refresh runs the game's callback, so the busy flag is read again before another job may
  // start.
  if (m->job_busy) return;
  lm_bios_follow_up(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_confirm_open = 0;
  m->bios_pending_path[0] = '\0';
  if (m->bios_confirm_from_setup) {
    m->bios_confirm_from_setup = 0;
    m->setup_wizard_open = 1;
  }
  // BiosPath was not changed by the pending pick, but the status text was; the refresh makes it
  // describe the stored path again.
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = 0;
}

void launcher_model_bios_play_use_homebios(LauncherModel* m) {
  if (!m) return;
  m->bios_play_prompt_open = 0;
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m) {
  if (!m || m->job_busy) return;
  m->bios_play_prompt_open = 0;
  lm_bios_follow_up(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!m || !launcher_model_setup_needs_bios_regen(m) || launcher_model_setup_bios_regen_blocker(m)) return;
  // Set before the follow-up closes the wizard, so that a missing toolchain opens it again instead
  // of dropping the trial.
  if (m->setup_wizard_open) m->bios_confirm_from_setup = 1;
  if (m->job_busy) return;
  lm_bios_follow_up(m);
}

uint8_t launcher_model_bios_applies(const LauncherModel* m) { return m && bios_applies(m) && !m->bios_builtin; }

uint8_t launcher_model_bundled_bios_offered(const LauncherModel* m) { return m && m->open_bios_offered; }

uint8_t launcher_model_bios_missing(const LauncherModel* m) {
  return m && bios_applies(m) && !m->bios_builtin && !m->bios_ready;
}

uint8_t launcher_model_setup_bios_blocks_generate(const LauncherModel* m) {
  // A pick that waits for preparation does not block, because generating is one of the ways to
  // prepare it.
  return m && bios_applies(m) && !m->open_bios_offered && !m->bios_ready && !m->bios_needs_prepare;
}

uint8_t launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (!m || !bios_applies(m) || m->job_busy || !m->rom_loaded || std::strcmp(m->rom_size_text, "--") == 0) return 0;
  if (launcher_model_disc_based(m) && (m->disc_verdict == 0 || m->disc_verdict == 3)) return 0;
  if (!bios_path_set(m)) return 0;
  const bool named = m->game.bios_name && m->game.bios_name[0];
  // A path that is not ready and needs no preparation blocks play only when the game names no
  // BIOS. One that needs preparation blocks in both cases.
  return m->bios_needs_prepare || (!named && !m->bios_ready) ? 1 : 0;
}

uint8_t launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return m && m->setup_mode && bios_applies(m) && bios_path_set(m) && m->bios_needs_prepare;
}

uint8_t launcher_model_bios_prepare_available(const LauncherModel* m) {
  return m && m->setup_mode && m->game.bios_prepare;
}

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
  return m && m->game.bios_prepare_title && m->game.bios_prepare_title[0] ? m->game.bios_prepare_title
                                                                          : "Prepare this BIOS";
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  return m && m->game.bios_prepare_note && m->game.bios_prepare_note[0]
             ? m->game.bios_prepare_note
             : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
               "machine, once; no disc or rebuild is needed. Or switch back to HomeBIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  return m && m->game.bios_prepare_button && m->game.bios_prepare_button[0] ? m->game.bios_prepare_button
                                                                            : "Prepare BIOS";
}

// Null means either that nothing needs regenerating or that it can start, so
// launcher_model_can_start_bios_regen tests the need separately. The checks run from general to
// specific, and the first that fails supplies the text.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->job_busy) return kLauncherWaitForJob;
  // The game's own preparation works from the BIOS path alone, so the disc checks below do not
  // apply to it.
  if (m->game.bios_prepare) return nullptr;
  if (!m->game.prepare_generate && !m->game.prepare_disc) return "Generate is unavailable (project/SDK not found)";
  if (!m->rom_loaded || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0) return "Select a disc image first";
  // With three discs in the set and two ready, this still refuses.
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
    return "Locate every disc of the set first";
  if (launcher_model_disc_based(m) && (m->disc_verdict == 0 || m->disc_verdict == 3)) return "Disc image not accepted";
  return nullptr;
}

uint8_t launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_begin_bios_prepare(LauncherModel* m) {
  if (!m || m->job_busy || !m->game.bios_prepare || !bios_path_set(m)) return;
  char path[512];
  lm_copy(path, m->settings.BiosPath);
  lm_job_start(m, kSetupJobBiosPrepare, path, launcher_model_bios_prepare_title(m),
               m->game.bios_prepare_busy_text && m->game.bios_prepare_busy_text[0]
                   ? m->game.bios_prepare_busy_text
                   : "Compiling your BIOS for this build\xE2\x80\xA6");
}
