// Save and load requests and the safe-point poll.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "mods/mod_hooks.h"
#include "mods/mod_services.h"
#include "mods/netplay_profile.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/boot_state.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"
#include "state/savestate_host.h"
#include "state/savestate_slots.h"
#include "textures/gpu_hd_textures.h"

namespace {

// How long a save may wait for a usable PC, counted from its first deferred poll, before it is
// reported as failed.
constexpr double kDeferLimitMs = 2000.0;

// Slot numbers, -1 when nothing is queued. A blob load has no slot of its own and queues as slot
// 0; s_load_blob tells the two apart.
int s_save_pending = -1;
int s_load_pending = -1;
std::string s_load_file;  // the queued load's state file when it is not the slot's own
// The slot whose deferral is being timed, -1 for none. poll_save starts the clock when this
// differs from the queued slot.
int s_save_defer_slot = -1;
double s_save_defer_t0 = 0;
// A malloc copy owned here and freed by drop_blob. While it is set, poll_load reads the state from
// memory and not from a file.
uint8_t* s_load_blob = nullptr;
uint64_t s_load_blob_len = 0;
int s_quiet_load = 0;
// An anchor is a save into memory followed by a reload of the same bytes. The first flag covers
// the wait for the save, the second the time from the save to the end of the reload.
int s_anchor_pending = 0;
int s_anchor_wait_load = 0;
uint8_t* s_anchor_blob = nullptr;
uint64_t s_anchor_len = 0;
// 0: nothing to report, 1: s_anchor_blob is ready, -1: the anchor failed. savestate_take_anchor
// sets it back to 0.
int s_anchor_result = 0;
SavestateCheckpointFn s_checkpoint_fn = nullptr;
int s_checkpoint_deferred_logged = 0;
int s_title_blocked = 0;
int s_save_failed = 0, s_load_failed = 0, s_load_completed = 0;
uint32_t s_last_save_pc = 0;

// Goes up once for each finished save or load, good or bad, so a watcher can tell a new result
// from the previous one.
uint32_t s_status_generation = 0;
uint32_t s_status_polls = 0;
int s_status_last_ok = 0;
int s_status_last_load = 0;
int s_status_last_slot = -1;
// Why queued work is still waiting. It points only at string literals, so it is never freed.
const char* s_status_wait = "";

// The steady clock does not jump when the system time is changed, which would cut short or stretch
// a deferral.
double default_clock() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
SavestateClockFn s_clock = default_clock;

// While this holds, request_allowed turns down slot and blob requests, so nothing can replace the
// anchor's save or its reload halfway.
bool anchor_busy() { return s_anchor_pending || s_anchor_wait_load; }

void drop_blob() {
  std::free(s_load_blob);
  s_load_blob = nullptr;
  s_load_blob_len = 0;
}

// Returns early when no anchor is under way or held. Without that, an ordinary failed load would
// leave a -1 for the next savestate_take_anchor.
void fail_anchor() {
  if (!s_anchor_pending && !s_anchor_wait_load && !s_anchor_blob) return;
  s_anchor_pending = 0;
  s_anchor_wait_load = 0;
  std::free(s_anchor_blob);
  s_anchor_blob = nullptr;
  s_anchor_len = 0;
  s_anchor_result = -1;
}

void refuse(int is_load, int slot, const char* message) {
  std::fprintf(stderr, "savestate: %s\n", message);
  savestate_host_refused(is_load, slot, message);
}

// The scope, title and netplay-profile checks shared by every request; 1 when it may go on.
int request_allowed(int is_load, int slot) {
  // Refused without a message to the host: the anchor is internal work, not something the player
  // chose.
  if (anchor_busy()) return 0;
  // refuse returns nothing; the comma operator supplies the 0.
  if (!savestate_content_scope_valid()) return refuse(is_load, slot, "Save states require a verified content plan"), 0;
  if (s_title_blocked) return refuse(is_load, slot, "Save states are unavailable in this game mode"), 0;
  if (!psx_mod_netplay_savestates_supported())
    return refuse(is_load, slot, "Save states are unavailable in this netplay mode"), 0;
  return 1;
}

// The plain slot requests, the quiet blob load and the anchor go through this check. The other
// _protocol requests skip it, so they can still queue work while netplay is active.
int netplay_refuses() {
  if (!psx_netplay_active()) return 0;
  std::fprintf(stderr, psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                             : "savestate: netplay guest cannot save/load (host-only)\n");
  return 1;
}

// Queues a slot save or load; a new request of the same kind replaces the queued one.
void queue_request(int is_load, int slot) {
  if (is_load) {
    s_load_pending = slot;
    // A path left by an earlier savestate_request_load_file would otherwise be loaded in place of
    // this slot's own file.
    s_load_file.clear();
    // Results nobody collected from an earlier load must not be read as the outcome of this one.
    s_load_failed = 0;
    s_load_completed = 0;
  } else {
    s_save_pending = slot;
    s_save_failed = 0;
    s_last_save_pc = 0;
    // Forgetting the timed slot gives a repeated save of the same slot its full waiting time
    // again.
    s_save_defer_slot = -1;
  }
  s_status_wait = "boundary";
  s_status_last_slot = slot;
  s_status_polls = 0;
  s_status_last_load = is_load;
  g_psx_savestate_pending = 1;
}

// Checks and copies a state held in memory and queues it as a load. Slot -1 goes to the refusal
// callback, since no slot is involved.
int blob_request(const uint8_t* data, uint64_t len, int quiet) {
  if (anchor_busy()) return 0;
  if (!request_allowed(1, -1)) return 0;
  if (!savestate_configured()) {
    std::fprintf(stderr, "savestate: load_blob \xE2\x80\x94 not configured\n");
    return 0;
  }
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
    return 0;
  }
  // The length is bounded before malloc, so a senseless value cannot ask for a huge block.
  if (!data || len == 0 || len > kBootStateMaxBytes) return 0;
  // The load happens at a later poll, when the caller's buffer may be gone, so the bytes are
  // copied now.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(len));
  if (!copy) {
    std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", static_cast<size_t>(len));
    return 0;
  }
  std::memcpy(copy, data, len);
  // The earlier blob is dropped only once the new copy exists; a failed malloc leaves the earlier
  // request as it was.
  drop_blob();
  s_load_blob = copy;
  s_load_blob_len = len;
  s_quiet_load = quiet;
  s_load_failed = 0;
  s_load_completed = 0;
  s_load_pending = 0;
  s_load_file.clear();
  g_psx_savestate_pending = 1;
  return 1;
}

// Masking off the top bit rejects both 0 and 0x80000000, and the test of the low two bits rejects
// addresses that are not word-aligned, such as 0x80010002. 0x80000080 and 0xBFC00180 are the MIPS
// general exception vectors: resuming there would run the handler with no exception to handle.
bool pc_usable(uint32_t pc) {
  return (pc & 0x7FFFFFFFu) != 0 && (pc & 3) == 0 && pc != 0x80000080u && pc != 0xBFC00180u && psx_is_dispatchable(pc);
}

bool save_conditions(const CPUState* cpu, uint32_t hint, uint32_t pc) {
  if (pc == 0) return false;
  const uint32_t cpu_pc = cpu ? cpu->pc : 0;
  // A PC found only through the later fallbacks is not enough for a save. Either the caller gave a
  // hint, or cpu->pc must name the same physical address. The mask drops the segment bits, so
  // 0x80010000 and 0xA0010000 count as equal.
  if (hint == 0 && !(cpu_pc != 0 && (cpu_pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu))) return false;
  return psx_irq_resume_context_snapshot_safe_at(pc, nullptr);
}

// Records the outcome and drops the pending flag only when no save, load or checkpoint is left.
// Dropping it earlier would stop the polls that the remaining work depends on.
void finish(int ok) {
  ++s_status_generation;
  s_status_last_ok = ok;
  if (s_save_pending < 0 && s_load_pending < 0 && !s_checkpoint_fn) g_psx_savestate_pending = 0;
}

// Prints the PC candidates side by side, so a log shows which sources were empty or unusable when
// the save was put off.
void defer_line(const char* what, int slot, const CPUState* cpu, uint32_t hint) {
  int site = 0;
  const bool safe = psx_irq_resume_context_snapshot_safe_at(savestate_resolve_resume_pc(cpu, hint), &site);
  std::fprintf(stderr,
               "savestate: %s slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
               "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
               what, slot, hint,
               cpu ? cpu->pc : 0, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(), psx_netplay_rb_sticky_bb_pc(),
               cpu ? cpu->gpr[31] : 0, safe ? 1 : 0, site);
}

// Writes the slot's HD-texture residency file, or removes a stale one.
void save_residency(int slot) {
  char path[600];
  if (!savestate_slot_file(slot, savestate_disc_scope(), "hdres", path, sizeof path)) return;
  void* blob = nullptr;
  size_t len = 0;
  // With nothing to store, an older file is removed; otherwise the new state would later be paired
  // with textures from a previous save.
  if (gpu_hd_textures_residency_save(&blob, &len) && blob && len) {
    // A failed write removes the file for the same reason: what is on disk belongs to an earlier
    // state.
    if (!psx::atomic_write_file(path, blob, size_t(len))) std::remove(path);
  } else {
    std::remove(path);
  }
  std::free(blob);
}

// The residency file beside a state file: the same name with ".hdres" for ".pst".
void load_residency(int slot, const std::string& state_file) {
  char path[600];
  if (state_file.empty()) {
    if (!savestate_slot_file(slot, savestate_disc_scope(), "hdres", path, sizeof path)) return;
  } else {
    // ".hdres" is two characters longer than ".pst", so the new name has size + 2 characters and
    // must stay below the buffer size to leave room for the terminator.
    if (!state_file.ends_with(".pst") || state_file.size() + 2 >= sizeof path) return;
    // Dropping three characters keeps the dot: "game.pst" gives "game." and then "game.hdres".
    std::snprintf(path, sizeof path, "%.*shdres", int(state_file.size() - 3), state_file.c_str());
  }
  FILE* f = std::fopen(path, "rb");
  if (!f) return;
  std::vector<uint8_t> blob;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  // size is still -1 if the first seek failed. Empty and oversized files are turned away before
  // the buffer is allocated.
  bool ok = size >= 1 && uint64_t(size) <= kBootStateMaxBytes && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    blob.resize(size_t(size));
    ok = std::fread(blob.data(), 1, blob.size(), f) == blob.size();
  }
  std::fclose(f);
  // Only reported, not treated as a failed load: the machine state is already in place by the time
  // this runs.
  if (ok && !gpu_hd_textures_residency_load(blob.data(), blob.size()))
    std::fprintf(stderr,
                 "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements resume on "
                 "new uploads\n",
                 slot);
}

// Hands a CPU snapshot to the checkpoint function once a usable PC is found. There is no time
// limit: an unmet condition leaves the request queued, and the log line appears once per request.
void poll_checkpoint(CPUState* cpu, uint32_t hint) {
  if (!s_checkpoint_fn || !cpu) return;
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  if (!save_conditions(cpu, hint, pc)) {
    if (!s_checkpoint_deferred_logged)
      std::fprintf(stderr, "savestate: checkpoint deferred: no safe resume PC (hint=0x%08X cpu=0x%08X)\n", hint, cpu->pc);
    s_checkpoint_deferred_logged = 1;
    return;
  }
  const SavestateCheckpointFn fn = s_checkpoint_fn;
  // Cleared before the call so that the function may request another checkpoint;
  // savestate_request_checkpoint refuses while one is set.
  s_checkpoint_fn = nullptr;
  s_checkpoint_deferred_logged = 0;
  // Also done before the call: a request made inside the function sets the flag again, and
  // clearing it afterwards would lose that request.
  if (s_save_pending < 0 && s_load_pending < 0) g_psx_savestate_pending = 0;
  // The resolved PC goes into a copy, so the running CPU is not altered.
  CPUState copy = *cpu;
  copy.pc = pc;
  uint32_t bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  fn(&copy, bios, entry);
}

// 1: go on to the load step; 0: return from the poll (a deferral).
int poll_save(CPUState* cpu, uint32_t hint) {
  if (s_save_pending < 0) return 1;
  const int slot = s_save_pending;
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  uint32_t bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  if (!save_conditions(cpu, hint, pc)) {
    // The first deferred poll for this slot starts the clock and writes one log line; later polls
    // only compare the time.
    if (s_save_defer_slot != slot) {
      s_save_defer_slot = slot;
      s_save_defer_t0 = s_clock();
      defer_line("deferring", slot, cpu, hint);
    }
    // Returning 0 also holds back a queued load, which would otherwise replace the machine before
    // it was saved. With a first deferral at 500 ms, polls up to 2499 ms wait, and one at 2500 ms
    // gives up.
    if (s_clock() - s_save_defer_t0 < kDeferLimitMs) return 0;
    s_save_pending = -1;
    s_save_defer_slot = -1;
    s_save_failed = 1;
    defer_line("SAVE FAILED", slot, cpu, hint);
    // An anchor only borrows a slot number, so its failure is reported through s_anchor_result and
    // the host is not told of a failed slot save.
    if (s_anchor_pending) {
      s_anchor_pending = 0;
      s_anchor_result = -1;
    } else {
      savestate_host_notify(0, slot, 0);
    }
    finish(0);
    return 1;
  }
  // The request is taken off the queue before the outcome is known, so a failed write is reported
  // once and not tried again at every poll.
  s_save_pending = -1;
  s_save_defer_slot = -1;
  CPUState copy = *cpu;
  copy.pc = pc;
  // The anchor path writes no file: the state goes into a buffer, and the slot number is not used.
  if (s_anchor_pending) {
    s_anchor_pending = 0;
    uint8_t* blob = nullptr;
    uint64_t len = 0;
    // Netplay is checked again because it may have started between the request and this poll.
    bool ok = !netplay_refuses() && boot_state_save_buffer(&copy, bios, entry, &blob, &len);
    if (ok) {
      // Two copies are needed because they have different owners: poll_load frees the reload copy,
      // while the other waits in s_anchor_blob for the caller of savestate_take_anchor.
      uint8_t* reload = static_cast<uint8_t*>(std::malloc(len));
      ok = reload != nullptr;
      if (ok) {
        std::memcpy(reload, blob, len);
        drop_blob();
        s_load_blob = reload;
        s_load_blob_len = len;
        s_quiet_load = 1;
        // Queues the reload directly, since request_allowed would refuse it while the anchor is
        // busy. Returning 1 below lets savestate_poll go on to poll_load in the same call.
        s_load_pending = 0;
        s_load_file.clear();
        s_load_failed = 0;
        s_load_completed = 0;
        std::free(s_anchor_blob);
        s_anchor_blob = blob;
        s_anchor_len = len;
        s_anchor_wait_load = 1;
        ++s_status_generation;
        s_status_last_ok = 1;
        return 1;
      }
    }
    // Reached when the capture failed, or when it worked but the second buffer could not be
    // allocated; in the latter case the captured blob is released here.
    std::free(blob);
    s_anchor_result = -1;
    s_save_failed = 1;
    finish(0);
    return 1;
  }
  // A hint of 0 gets this far only when cpu->pc agreed with the resolved PC, see save_conditions.
  if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n", slot, pc);
  char path[600];
  if (!savestate_slot_path(slot, path, sizeof path)) {
    s_save_failed = 1;
    savestate_host_notify(0, slot, 0);
    finish(0);
    return 1;
  }
  savestate_make_dirs(savestate_dir());
  const int ok = boot_state_save(&copy, bios, entry, path);
  // The thumbnail and residency files are touched only after the state itself was written, so a
  // failed save leaves the slot's existing ones alone.
  if (ok) {
    s_last_save_pc = pc;
    savestate_capture_thumb(slot);
    save_residency(slot);
    // A fresh state makes the recorded reason of an earlier failed load out of date.
    savestate_slot_note_load(slot, nullptr);
  } else {
    s_save_failed = 1;
  }
  std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path);
  savestate_host_notify(0, slot, ok);
  finish(ok);
  return 1;
}

void (*s_resume)(uint32_t pc) = psx_scheduler_resume_at;

// A player's words for what the header check refused, the most telling first.
const char* header_failure(const char* reasons) {
  // The first token found wins, so the order is the priority: reasons holding both "main_ram=" and
  // "bios=" give the memory size text.
  static const struct {
    const char* token;
    const char* text;
  } kWords[] = {
      {"missing_or_truncated", "its file is not a save state"},
      {"too_large", "its file is not a save state"},
      {"header_parse", "its file is not a save state"},
      {"magic=", "its file is not a save state"},
      {"main_ram=", "it was saved with another memory size"},
      {"enhancement_", "it was saved with other mods or enhancements"},
      {"bios=", "it was saved with another BIOS"},
      {"entry=", "it was saved by another program"},
  };
  for (const auto& w : kWords)
    if (std::strstr(reasons, w.token)) return w.text;
  return "it was saved by another build";
}

// Takes the queued load, captures a rollback, loads from the blob or a file, then either puts the
// rollback back or resumes at the loaded PC. The work is done in one call, so a load is either
// still queued or fully settled when this returns.
void poll_load(CPUState* cpu, uint32_t hint) {
  if (s_load_pending < 0 || !cpu) return;
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  // A load has no time limit: it stays queued until a poll finds a PC that allows it.
  if (!psx_irq_resume_context_snapshot_safe_at(pc, nullptr)) return;
  const int slot = s_load_pending;
  const int quiet = s_quiet_load;
  const bool blob = s_load_blob != nullptr;
  const std::string file = std::move(s_load_file);
  // A moved-from string has unspecified contents, so it is emptied explicitly; poll_load and later
  // requests rely on empty meaning the slot's own file.
  s_load_file.clear();
  s_load_pending = -1;
  s_quiet_load = 0;
  const double t0 = s_clock();
  uint32_t bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);

  uint8_t* rollback = nullptr;
  uint64_t rollback_len = 0;
  // Taken before anything can change the machine. Without a rollback, a load that failed halfway
  // could not be undone, so the load is not even tried.
  if (!boot_state_save_buffer_raw(cpu, bios, entry, &rollback, &rollback_len)) {
    drop_blob();
    s_load_failed = 1;
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
    if (!quiet) savestate_host_notify(1, slot, 0);
    fail_anchor();
    finish(0);
    return;
  }
  int ok = 0;
  if (blob) {
    uint32_t saved_pc = 0;
    // The saved PC is read first, so a blob that could not be resumed is turned down before the
    // machine is overwritten.
    if (boot_state_peek_cpu_pc_buffer(s_load_blob, s_load_blob_len, &saved_pc) && savestate_resume_pc_ok(saved_pc))
      ok = boot_state_load_buffer_checked(s_load_blob, s_load_blob_len, bios, entry, cpu, savestate_resume_pc_ok);
    if (!ok)
      std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", static_cast<size_t>(s_load_blob_len),
                   entry);
    drop_blob();
  } else {
    // A state file named by the caller is loaded on the disc in the drive.
    const int current = savestate_disc_scope();
    // savestate_slot_disc may pick another disc: with disc 1 in use and the slot's only file saved
    // on disc 2, disc is 2 and current is 1, and the mount step below runs.
    int disc = file.empty() ? savestate_slot_disc(slot) : current;
    // 0 means the file names carry no disc number; treating it as the current disc skips the
    // mount.
    if (disc == 0) disc = current;
    char path[600];
    uint32_t saved_pc = 0;
    char why[1024] = "";
    char failure[96] = "";  // the same in a few words, for the save-state panel
    bool named = false;
    if (file.empty())
      named = savestate_slot_file(slot, disc, "pst", path, sizeof path) != 0;
    else if (file.size() < sizeof path)
      named = std::snprintf(path, sizeof path, "%s", file.c_str()) > 0;
    if (!named) {
      std::snprintf(why, sizeof why, "this slot has no file name");
      std::snprintf(failure, sizeof failure, "it has no file name");
    } else if (!boot_state_peek_cpu_pc(path, &saved_pc)) {
      // Opened only to tell a missing file from one that is not a save state.
      FILE* f = std::fopen(path, "rb");
      std::snprintf(why, sizeof why, "%s %s", path, f ? "is not a save state" : "does not exist");
      std::snprintf(failure, sizeof failure, "%s", f ? "its file is not a save state" : "its file is missing");
      if (f) std::fclose(f);
    } else if (!savestate_resume_pc_ok(saved_pc)) {
      std::snprintf(why, sizeof why, "%s saved pc 0x%08X, where the program cannot resume", path, saved_pc);
      std::snprintf(failure, sizeof failure, "it was saved where the game cannot resume");
    } else {
      // The start of the file is checked on its own, so a state from another build is refused
      // before any disc is swapped. If the file cannot be opened, got stays 0 and the check sees
      // an empty buffer.
      uint8_t head[256];
      size_t got = 0;
      if (FILE* f = std::fopen(path, "rb")) {
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
      }
      char reasons[160];
      if (boot_state_check_buffer(head, got, bios, entry, reasons, sizeof reasons)) {
        if (disc == current) {
          ok = boot_state_load_checked(path, bios, entry, cpu, savestate_resume_pc_ok);
        } else {
          char message[200] = "";
          if (!savestate_host_mount_disc(disc, message, sizeof message)) {
            char text[320];
            std::snprintf(text, sizeof text, "Slot %d needs disc %d: %s", slot, disc,
                          message[0] ? message : "this state cannot be loaded by this build");
            refuse(1, slot, text);
            std::snprintf(why, sizeof why, "%s", text);
            // "needs disc " takes 11 characters, the longest int 11, ": " 2 and the message 70,
            // which makes 94 plus the terminator and fits the 96 bytes.
            std::snprintf(failure, sizeof failure, "needs disc %d: %.70s", disc,  // cut to the panel's room
                          message[0] ? message : "this build cannot load it");
          } else {
            ok = boot_state_load_checked(path, bios, entry, cpu, savestate_resume_pc_ok);
            // The host is told the outcome in both cases, since the disc was already changed for
            // this load.
            savestate_host_mount_result(disc, ok);
            if (ok) {
              // From here on the slots are named for the new disc, so the next save does not land
              // under the old disc's name.
              if (current > 0 && disc > 0) savestate_set_disc_scope(disc);
              psx_rewind_discard_history();
            }
          }
        }
        // A refused mount has already filled in its own reason, which must not be replaced by the
        // general one.
        if (!ok && !why[0]) {
          std::snprintf(why, sizeof why, "%s was refused (the lines above say why)", path);
          std::snprintf(failure, sizeof failure, "its file is damaged or cut short");
        }
      } else {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", reasons);
        std::snprintf(why, sizeof why, "%s does not fit this build (%s)", path, reasons);
        std::snprintf(failure, sizeof failure, "%s", header_failure(reasons));
      }
    }
    if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED slot %d: %s\n", slot, why);
    // A null reason clears whatever an earlier failed load left for this slot.
    savestate_slot_note_load(slot, ok ? nullptr : failure);
  }
  if (!ok) {
    s_load_failed = 1;
    if (!quiet) savestate_host_notify(1, slot, 0);
    // The load may have stopped after changing part of the machine, so the rollback is restored on
    // every failure that gets this far. The two resync calls must come after it, as they follow
    // the restored state.
    boot_state_restore_rollback(rollback, rollback_len, bios, entry, cpu);
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    std::free(rollback);
    fail_anchor();
    finish(0);
    return;
  }
  std::free(rollback);
  const double t_boot = s_clock();
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  s_load_completed = 1;
  // The anchor counts as ready only after its own bytes have been loaded back, so a blob handed to
  // the caller has been proven to load.
  if (s_anchor_wait_load) {
    s_anchor_wait_load = 0;
    s_anchor_result = 1;
  }
  // Comes before the host callbacks: a request queued from one of them sets the pending flag, and
  // clearing it afterwards would lose that request.
  finish(1);
  savestate_host_loaded();
  // A blob has no state file, and so no residency file beside it.
  if (!blob) load_residency(slot, file);
  const double t_end = s_clock();
  std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
               slot, cpu->pc, t_boot - t0, t_end - t_boot, t_end - t0, blob ? " [blob]" : "");
  if (!quiet) savestate_host_notify(1, slot, 1);
  // Comes last, so that the bookkeeping and the host's notice are complete whatever this call does
  // with control.
  s_resume(cpu->pc);
}

}  // namespace

// Null puts the scheduler's own resume function back.
void savestate_set_resume(void (*fn)(uint32_t pc)) { s_resume = fn ? fn : psx_scheduler_resume_at; }

// The checks every slot request makes, in order; 1 when it may be queued.
static int slot_request_allowed(int is_load, int slot) {
  if (!request_allowed(is_load, slot)) return 0;
  if (!savestate_configured()) {
    std::fprintf(stderr, "savestate: not configured\n");
    refuse(is_load, slot, "Save states are not available yet");
    return 0;
  }
  // A slot out of range gives 0 without a message.
  return slot >= 0 && slot <= kSavestateResumeSlot;
}

int savestate_request_save_protocol(int slot) {
  if (!slot_request_allowed(0, slot)) return 0;
  queue_request(0, slot);
  return 1;
}

int savestate_request_load_protocol(int slot) {
  if (!slot_request_allowed(1, slot)) return 0;
  // A successful load ends by resuming through the scheduler, so it is refused here and not after
  // the machine has been replaced. The reason is also kept with the slot.
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr,
                 "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
    refuse(1, slot, "Cannot load: this run uses the legacy thread scheduler");
    savestate_slot_note_load(slot, "this run cannot load states (legacy thread scheduler)");
    return 0;
  }
  // poll_load prefers a blob to a file, so a blob still queued would be loaded in place of the
  // slot.
  drop_blob();
  queue_request(1, slot);
  return 1;
}

int savestate_request_load_file(int slot, const char* path) {
  // Only the numbered slots below the quick slot accept a file of the caller's choice.
  if (!path || !*path || slot < 0 || slot >= kSavestateQuickSlot) return 0;
  if (!savestate_request_load(slot)) return 0;
  // Set after the request was queued, because queue_request clears it.
  s_load_file = path;
  return 1;
}

int savestate_request_save(int slot) { return netplay_refuses() ? 0 : savestate_request_save_protocol(slot); }
int savestate_request_load(int slot) { return netplay_refuses() ? 0 : savestate_request_load_protocol(slot); }

int savestate_request_load_blob_protocol(const uint8_t* data, uint64_t len) { return blob_request(data, len, 0); }
int savestate_request_load_blob_quiet(const uint8_t* data, uint64_t len) {
  return netplay_refuses() ? 0 : blob_request(data, len, 1);
}

int savestate_request_anchor() {
  // The scheduler is required although this starts as a save: the second half of an anchor is a
  // load.
  if (netplay_refuses() || !psx_hle_scheduler_enabled() || anchor_busy()) return 0;
  // An anchor travels through the same save and load variables as slot requests, so it must not
  // start over queued work.
  if (s_save_pending >= 0 || s_load_pending >= 0) return 0;
  if (!savestate_request_save_protocol(0)) return 0;
  std::free(s_anchor_blob);
  s_anchor_blob = nullptr;
  s_anchor_len = 0;
  s_anchor_result = 0;
  // Set only after the save was queued, because request_allowed refuses everything while an anchor
  // is busy.
  s_anchor_pending = 1;
  return 1;
}

// Hands over the finished blob, which the caller then owns and must release with free. A failure
// is reported once and then forgotten.
int savestate_take_anchor(uint8_t** out, uint64_t* out_len) {
  if (s_anchor_result == 0) return 0;
  if (s_anchor_result < 0) {
    s_anchor_result = 0;
    return -1;
  }
  // Without both outputs the blob is kept for a later call.
  if (!out || !out_len) return 0;
  *out = s_anchor_blob;
  *out_len = s_anchor_len;
  s_anchor_blob = nullptr;
  s_anchor_len = 0;
  s_anchor_result = 0;
  return 1;
}

// One checkpoint at a time: a second request is refused until the first has run or been cancelled.
int savestate_request_checkpoint(SavestateCheckpointFn fn) {
  if (!fn || s_checkpoint_fn) return 0;
  s_checkpoint_fn = fn;
  s_checkpoint_deferred_logged = 0;
  g_psx_savestate_pending = 1;
  return 1;
}

// Drops all queued work and marks it as failed, so code waiting on the savestate_take_ functions
// learns that its request is over. A queued checkpoint is dropped without calling its function.
void savestate_cancel_pending() {
  if (s_save_pending >= 0 || s_save_defer_slot >= 0) s_save_failed = 1;
  if (s_load_pending >= 0) s_load_failed = 1;
  s_save_pending = s_load_pending = -1;
  s_load_file.clear();
  s_save_defer_slot = -1;
  s_last_save_pc = 0;
  s_checkpoint_fn = nullptr;
  g_psx_savestate_pending = 0;
  drop_blob();
  fail_anchor();
  s_quiet_load = 0;
}

void savestate_set_title_blocked(int blocked) {
  s_title_blocked = blocked ? 1 : 0;
  if (s_title_blocked) savestate_cancel_pending();
}
int savestate_title_blocked() { return s_title_blocked; }

// Runs the queued work in a fixed order: checkpoint, save, load. The tests before it return with
// the pending flag still set, so the work is tried again at the next poll, and s_status_wait names
// the test that held it up.
void savestate_poll(CPUState* cpu, uint32_t hint) {
  if (s_save_pending < 0 && s_load_pending < 0 && !s_checkpoint_fn) return;
  ++s_status_polls;
  if (psx_mod_function_entry_active()) {
    s_status_wait = "mod_callback";
    return;
  }
  if (g_psx_guest_time_frozen) {
    s_status_wait = "host_continuation";
    return;
  }
  if (!psx_mod_snapshot_ready()) {
    s_status_wait = "mod_snapshot";
    return;
  }
  s_status_wait = "resume_pc";
  poll_checkpoint(cpu, hint);
  // 0 means a save is still waiting, and a load must not overtake it.
  if (!poll_save(cpu, hint)) return;
  poll_load(cpu, hint);
}

// Leaves checkpoints out, unlike the pending value in the status, which is the shared flag and
// covers them too.
int savestate_pending() { return s_save_pending >= 0 || s_load_pending >= 0; }
// This and the two functions below return their flag and clear it, so one result is seen by one
// caller only.
int savestate_take_load_completed() {
  const int v = s_load_completed;
  s_load_completed = 0;
  return v;
}
int savestate_take_load_failed() {
  const int v = s_load_failed;
  s_load_failed = 0;
  return v;
}
int savestate_take_save_failed() {
  const int v = s_save_failed;
  s_save_failed = 0;
  return v;
}
uint32_t savestate_last_save_pc() { return s_last_save_pc; }

void savestate_get_status(SavestateStatus* out) {
  if (!out) return;
  out->generation = s_status_generation;
  out->pending = static_cast<int32_t>(g_psx_savestate_pending);
  out->last_ok = s_status_last_ok;
  out->last_load = s_status_last_load;
  out->last_slot = s_status_last_slot;
}

int savestate_status_json(char* buf, uint32_t size) {
  if (!buf || size == 0) return 0;
  // s_status_wait keeps its last value after the work is done, so it is printed as empty when
  // nothing is pending.
  const int n = std::snprintf(buf, size,
                              "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                              "\"polls\":%u,\"wait\":\"%s\"",
                              s_status_generation, static_cast<int>(g_psx_savestate_pending), s_status_last_ok,
                              s_status_last_load ? "load" : "save", s_status_last_slot, s_status_polls,
                              g_psx_savestate_pending ? s_status_wait : "");
  // snprintf returns the length the full text would need; 0 therefore also means the text in buf
  // was cut.
  return n > 0 && uint32_t(n) < size ? 1 : 0;
}

// Returns the first usable candidate, from the interrupt code's own snapshot down to the return
// address register, or 0 when none will do. With hint 0 and cpu->pc at 0x80000080, for example,
// both are skipped and the compiled resume PC is tried next.
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint) {
  const uint32_t candidates[] = {
      psx_irq_resume_context_snapshot_site() != 0 ? psx_irq_resume_context_snapshot_pc() : 0u,
      hint,
      cpu ? cpu->pc : 0u,
      psx_compiled_irq_resume_pc(),
      psx_last_irq_check_pc(),
      psx_netplay_rb_sticky_bb_pc(),
      cpu ? cpu->gpr[31] : 0u,
  };
  for (uint32_t pc : candidates)
    if (pc_usable(pc)) return pc;
  return 0;
}

// Accepts the same addresses as pc_usable. poll_load applies it to the saved PC and also passes it
// to the loaders as their PC check.
int savestate_resume_pc_ok(uint32_t pc) {
  return pc != 0 && (pc & 3) == 0 && psx_is_dispatchable(pc) && pc != 0x80000000u && pc != 0x80000080u &&
                 pc != 0xBFC00180u
             ? 1
             : 0;
}

void savestate_set_clock(SavestateClockFn fn) { s_clock = fn ? fn : default_clock; }

void savestate_requests_reset() {
  // Must come first: cancelling can raise the failure flags and set the anchor result to -1, which
  // the lines below then clear.
  savestate_cancel_pending();
  s_anchor_result = 0;
  s_title_blocked = 0;
  s_save_failed = s_load_failed = s_load_completed = 0;
  s_checkpoint_deferred_logged = 0;
  s_status_generation = 0;
  s_status_polls = 0;
  s_status_last_ok = 0;
  s_status_last_load = 0;
  s_status_last_slot = -1;
  s_status_wait = "";
}
