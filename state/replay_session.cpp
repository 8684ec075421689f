/*
 * Records controller input one frame boundary at a time and plays it back while checking that the
 * machine behaves as it did before. A start call fills s_rec or s_play and moves g_replay_state
 * away from idle; replay_session_boundary then does the work of one frame according to that state.
 * A start from an anchor passes through a waiting state until the host has saved or loaded it,
 * while a start from power-on goes straight to recording or playing. Ending frees the buffers and
 * returns to idle, but the result and the playback counters stay readable.
 */
#include "state/replay_session.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/atomic_file.h"
#include "common/json_text.h"
#include "state/replay_host.h"
#include "state/replay_session_internal.h"

uint32_t g_replay_state = kReplayIdle;  // read by replay_session_owns_p1, kept in its own file

namespace {

// Digests are taken at frames 0, 60, 120 and so on, and partial copies are written at 1800, 3600
// and so on.
constexpr uint32_t kDigestEvery = 60;
constexpr uint32_t kPartialEvery = 1800;

// Holds one playback. The input is run-length coded: steps[step] is the pad state in force and
// step_left says for how many more frames. The pointers are owned here and released by
// free_playback.
struct Playback {
  InputRouteStep* steps = nullptr;
  uint32_t step_count = 0, step = 0, step_left = 0, frame = 0, total = 0;
  ReplayDigestEntry* digests = nullptr;
  // next_digest is the cursor into digests. checked counts the comparisons really made, so it
  // stays behind the cursor when the host gives no digest.
  uint32_t digest_count = 0, next_digest = 0, checked = 0;
  int diverged = 0;
  // Frame and part mask of the first divergence; later ones do not change them.
  uint32_t div_frame = 0, div_parts = 0;
  InputRouteCheckpoint* end = nullptr;
  // The two flags settings_switched and cards_installed record what was changed on the host, so
  // restore_host undoes just that.
  int takeover_armed = 0, settings_switched = 0, cards_installed = 0, power_on = 0;
  char rec_pin[128] = "", my_pin[128] = "";
  char rec_exe[65] = "", my_exe[65] = "", rec_platform[24] = "", my_platform[24] = "";
  char rec_codegen[16] = "", my_codegen[16] = "";
  int cross_platform = 0;
  int end_reached = 0;
  // These values and diff_pages mean something once end_reached is set.
  uint64_t end_cycle = 0, rec_end_cycle = 0;
  uint32_t diff_pages = 0;
  char path[1024] = "";
};

uint32_t s_result = kReplayNone;
// A request to stop, acted on at a later boundary and not at once.
uint32_t s_stop = 0;
char s_verdict[1024] = "";
ReplayRecording* s_rec = nullptr;
char s_rec_path[1024] = "";
// Zero-based slot, or -1 when recording to a path given by the caller.
int s_rec_slot = -1;
Playback s_play;

void osd(const char* text, int ms) { replay_host_osd(text, ms); }

// fmt must contain exactly one %s and no other conversion, since arg is the single value passed.
void osdf(int ms, const char* fmt, const char* arg) {
  char text[1200];
  std::snprintf(text, sizeof text, fmt, arg);
  osd(text, ms);
}

// The anchor buffer was allocated by the host and is released here with free, so the host has to
// hand over memory from malloc.
void free_recording() {
  if (!s_rec) return;
  std::free(s_rec->input);
  std::free(s_rec->ram);
  std::free(s_rec->digests);
  std::free(s_rec->thumb);
  std::free(s_rec->anchor);
  std::free(s_rec->cards);
  delete s_rec;
  s_rec = nullptr;
}

// Clears the pointers but keeps the counters, which replay_session_first_divergence and
// replay_session_digests_checked read after the end. A second call finds null pointers and does
// nothing.
void free_playback() {
  std::free(s_play.steps);
  std::free(s_play.digests);
  delete s_play.end;
  s_play.steps = nullptr, s_play.digests = nullptr, s_play.end = nullptr;
}

// Lists the names for the set bits, lowest first: mask 5 gives "core,aux". Returns out so that it
// can be used directly as a printf argument; out needs room for at least the terminator.
const char* part_names(uint32_t mask, char* out, size_t size) {
  static const char* kNames[4] = {"core", "av", "aux", "ext"};
  out[0] = 0;
  for (int i = 0; i < 4; ++i)
    if (mask >> i & 1) std::snprintf(out + std::strlen(out), size - std::strlen(out), "%s%s", out[0] ? "," : "", kNames[i]);
  return out;
}

void json_string(std::string& out, const char* s) {
  out += '"';
  psx::json_escape_append(&out, s ? s : "");
  out += '"';
}

// Builds the JSON from s_play's counters and texts, which outlive free_playback. Does nothing when
// no verdict path is set.
void write_verdict(uint32_t result, const char* message) {
  if (!s_verdict[0]) return;
  static const char* kResult[5] = {"incomplete", "in_sync", "diverged", "stopped_by_input", "failed"};
  const Playback& p = s_play;
  char line[256];
  std::string j;
  std::snprintf(line, sizeof line, "{\n  \"schema\": \"tessivane-replay-verdict/1\",\n  \"result\": \"%s\",\n",
                kResult[result < 5 ? result : 4]);
  j += line;
  std::snprintf(line, sizeof line, "  \"frames_played\": %u,\n  \"frames_total\": %u,\n", p.frame, p.total);
  j += line;
  if (p.diverged) {
    char parts[32];
    std::snprintf(line, sizeof line, "  \"first_divergence_frame\": %u,\n  \"divergence_parts\": \"%s\",\n",
                  p.div_frame, part_names(p.div_parts, parts, sizeof parts));
  } else {
    std::snprintf(line, sizeof line, "  \"first_divergence_frame\": null,\n  \"divergence_parts\": null,\n");
  }
  j += line;
  std::snprintf(line, sizeof line, "  \"digests_checked\": %u,\n", p.checked);
  j += line;
  // A playback that stopped early has no end state to compare, so these keys are left out instead
  // of being written as zeros.
  if (p.end_reached) {
    std::snprintf(line, sizeof line,
                  "  \"end_cycle\": %" PRIu64 ",\n  \"recorded_end_cycle\": %" PRIu64 ",\n  \"differing_ram_pages\": %u,\n",
                  p.end_cycle, p.rec_end_cycle, p.diff_pages);
    j += line;
  }
  const std::pair<const char*, const char*> texts[] = {
      {"recorded_build", p.rec_pin},        {"player_build", p.my_pin},          {"recorded_exe_sha256", p.rec_exe},
      {"player_exe_sha256", p.my_exe},      {"recorded_platform", p.rec_platform}, {"player_platform", p.my_platform},
      {"recorded_codegen", p.rec_codegen},  {"player_codegen", p.my_codegen}};
  for (const auto& [key, value] : texts) {
    j += "  \"";
    j += key;
    j += "\": ";
    json_string(j, value);
    j += ",\n";
  }
  j += std::string("  \"cross_platform\": ") + (p.cross_platform ? "true" : "false") + ",\n";
  j += std::string("  \"power_on\": ") + (p.power_on ? "true" : "false") + ",\n";
  j += "  \"replay\": ";
  json_string(j, p.path);
  j += ",\n  \"reason\": ";
  json_string(j, message ? message : "");
  j += "\n}\n";
  psx::atomic_write_file(s_verdict, j.data(), j.size());
}

// Clearing the flags makes a second call harmless. A playback refused before anything was switched
// passes through without touching the host.
void restore_host() {
  if (s_play.settings_switched) replay_host_settings_restore();
  if (s_play.cards_installed) replay_host_cards_restore();
  s_play.settings_switched = 0, s_play.cards_installed = 0;
}

// Every end of a playback: verdict, settings and cards back, idle with the result.
int end_playback(uint32_t result, const char* message) {
  // The return value is 0 so that a boundary can pass it straight on, which tells the caller that
  // no pad was supplied.
  write_verdict(result, message);
  restore_host();
  free_playback();
  g_replay_state = kReplayIdle;
  s_result = result;
  osd(message, 2400);
  return 0;
}

// A refused playback start: one message on screen and stderr, result 4 and a failed verdict.
int refuse_play(const char* why) {
  char text[1200];
  std::snprintf(text, sizeof text, "Replay not played: %s", why);
  osd(text, 2600);
  std::fprintf(stderr, "replay: %s\n", why);
  write_verdict(kReplayFailed, text);
  restore_host();
  free_playback();
  // g_replay_state needs no change, because refusals come while it is still idle; start_playback
  // uses end_playback once it has switched the settings.
  s_result = kReplayFailed;
  return 0;
}

// A start while another replay runs leaves that one alone.
int refuse_busy() {
  // No verdict is written here, as it would be filled with the running replay's figures.
  const char* why = "a replay is already recording or playing";
  osdf(2600, "Replay not played: %s", why);
  std::fprintf(stderr, "replay: %s\n", why);
  s_result = kReplayFailed;
  return 0;
}

// Can be called before s_rec exists or with it partly filled. The 0 becomes false in
// begin_recording.
int refuse_record(const char* why) {
  free_recording();
  g_replay_state = kReplayIdle;
  osdf(2200, "Replay not recorded: %s", why);
  return 0;
}

// Finishing a recording: the file is written and read back; the recording is freed in every case.
void finish_recording() {
  g_replay_state = kReplayIdle;
  s_stop = 0;
  if (!s_rec) return;
  // A stop that arrives before the first input was stored leaves nothing to play back.
  if (s_rec->frames == 0) {
    osd("Replay not saved: nothing was recorded", 2000);
    free_recording();
    return;
  }
  if (const char* e = replay_write_recording(*s_rec, s_rec_path)) {
    osdf(2200, "Replay not saved: %s", e);
    std::fprintf(stderr, "replay: %s (%s)\n", e, s_rec_path);
    free_recording();
    return;
  }
  // The partial copy goes away after the full file has been written, so a failed save leaves the
  // last partial copy in place.
  if (s_rec->power_on) {
    char partial[1024];
    if (replay_session_partial_path(s_rec_path, partial, sizeof partial)) std::remove(partial);
  }
  char text[1200];
  // Slots count from 0 inside and from 1 on screen: slot 0 is shown as "slot 1".
  if (s_rec_slot >= 0) {
    std::snprintf(text, sizeof text, "Replay saved: slot %d", s_rec_slot + 1);
  } else {
    const char* base = s_rec_path;
    for (const char* c = s_rec_path; *c; ++c)
      if (*c == '/' || *c == '\\') base = c + 1;
    size_t n = std::strlen(base);
    // Drops the seven characters of the extension from the message, so "dir/run.psxrpl" is shown
    // as "run". A name that consists of the extension alone is kept whole.
    if (n > 7 && std::strcmp(base + n - 7, ".psxrpl") == 0) n -= 7;
    std::snprintf(text, sizeof text, "Replay saved: %.*s", static_cast<int>(n), base);
  }
  std::printf("replay_recorded: path=%s frames=%u steps=%u\n", s_rec_path, s_rec->last_frame, s_rec->steps);
  std::fflush(stdout);
  osd(text, 2200);
  free_recording();
}

// Saves what has been recorded so far under a separate name. A failure is reported on stderr and
// the recording goes on.
void write_partial() {
  char partial[1024];
  if (!replay_session_partial_path(s_rec_path, partial, sizeof partial)) return;
  if (const char* e = replay_write_recording(*s_rec, partial, true)) {
    std::fprintf(stderr, "replay: partial copy not written: %s (%s)\n", e, partial);
    return;
  }
  std::printf("replay_partial: path=%s frames=%u\n", partial, s_rec->last_frame);
}

// Runs the checks first, then the allocations, then the host requests. Any failure goes through
// refuse_record, which releases what was obtained so far.
bool begin_recording(const char* path, int slot, int power_on) {
  if (g_replay_state != kReplayIdle) return false;
  if (power_on && !replay_host_at_power_on()) return refuse_record("a replay from power-on must start at boot");
  char reason[256] = "";
  if (!replay_host_can_record(reason, sizeof reason)) return refuse_record(reason);
  s_rec = new (std::nothrow) ReplayRecording;
  if (!s_rec) return refuse_record("out of memory");
  std::memset(&s_rec->info, 0, sizeof s_rec->info);
  if (!replay_host_identity(&s_rec->info, reason, sizeof reason)) return refuse_record(reason);
  ReplayRecording& r = *s_rec;
  // Room for the longest recording is taken up front, so no boundary has to grow the buffer.
  r.input = static_cast<uint8_t*>(std::malloc(size_t(kReplayMaxFrames) * kReplayInputBytes));
  r.ram = static_cast<uint8_t*>(std::calloc(1, kInputRouteRamBytes));
  r.digests = static_cast<ReplayDigestEntry*>(std::malloc(sizeof(ReplayDigestEntry) * kReplayMaxDigests));
  r.thumb = static_cast<uint32_t*>(std::calloc(kReplayThumbW * kReplayThumbH, 4));
  // A power-on recording needs its cards now. One that starts from an anchor gets them in
  // anchor_boundary, together with the anchor.
  if (power_on) r.cards = static_cast<uint8_t*>(std::calloc(2, kReplayCardBytes));
  if (!r.input || !r.ram || !r.digests || !r.thumb || (power_on && !r.cards)) return refuse_record("out of memory");
  r.power_on = power_on;
  if (power_on && !replay_host_cards_capture(r.cards, &r.card_mask))
    return refuse_record("the memory cards cannot be read");
  if (!power_on && !replay_host_request_anchor()) return refuse_record("the anchor state cannot be requested now");
  replay_host_settings_capture(r.settings, sizeof r.settings);
  std::snprintf(s_rec_path, sizeof s_rec_path, "%s", path);
  s_rec_slot = slot;
  s_result = kReplayNone;
  s_stop = 0;
  // The anchor arrives at a later boundary, so the start time and thumbnail are left to
  // anchor_boundary.
  if (!power_on) {
    g_replay_state = kReplayAnchorPending;
    return true;
  }
  replay_host_product(r.product, sizeof r.product);
  replay_host_power_on_begin();
  g_replay_state = kReplayRecording;
  r.start_time = std::time(nullptr);
  osd("Recording replay from power-on", 1600);
  std::printf("replay_recording: path=%s power_on=1 cards=%u\n", path, r.card_mask);
  return true;
}

// Refuses a path that already exists, so a recording does not replace a file. The limit leaves
// 1023 characters, which with the terminator just fit s_rec_path.
bool usable_new_path(const char* path) {
  if (!path || !*path || std::strlen(path) >= 1024) return false;
  struct stat st;
  return ::stat(path, &st) != 0;
}

// Samples the machine first and stores the input for the frame afterwards. Returns 0 without
// writing out when the recording ends here.
int record_boundary(const ReplayPad* in, ReplayPad* out) {
  ReplayRecording& r = *s_rec;
  const uint32_t f = r.frames;
  // These values describe the machine before input f is applied. After boundaries 0 to 9, frames
  // is 10 while last_frame is 9; a stop at boundary 10 makes both 10.
  r.last_frame = f;
  r.last_cycle = replay_host_cycle();
  if (const uint8_t* ram = replay_host_ram()) std::memcpy(r.ram, ram, kInputRouteRamBytes);
  ReplayStateDigests d;
  // Taken before the stop test, so a recording stopped at boundary 120 still holds a digest for
  // frame 120.
  if (f % kDigestEvery == 0 && r.digest_count < kReplayMaxDigests && replay_host_state_digest(&d))
    r.digests[r.digest_count++] = {f, d};
  if (s_stop) {
    finish_recording();
    return 0;
  }
  if (r.power_on && f && f % kPartialEvery == 0) write_partial();
  // Buttons go low byte first, so 0xBFFF becomes FF BF. The two bytes of each stick pair trade
  // places, and play_boundary swaps them back.
  uint8_t rec[kReplayInputBytes] = {static_cast<uint8_t>(in->buttons), static_cast<uint8_t>(in->buttons >> 8),
                                    in->sticks[1], in->sticks[0], in->sticks[3], in->sticks[2], in->analog ? uint8_t(1) : uint8_t(0)};
  // Frame 0 has no predecessor and so opens the first step. Pads A, A, B make two steps.
  const bool same = f && std::memcmp(r.input + size_t(f - 1) * kReplayInputBytes, rec, kReplayInputBytes) == 0;
  // With the step table full, a frame that repeats the last pad is still accepted, because it only
  // lengthens the current step. What was recorded up to the limit is saved.
  if (f >= kReplayMaxFrames || (!same && r.steps >= kInputRouteReplaySteps)) {
    osd("Replay stopped: length limit reached", 2200);
    finish_recording();
    return 0;
  }
  std::memcpy(r.input + size_t(f) * kReplayInputBytes, rec, kReplayInputBytes);
  if (!same) ++r.steps;
  r.frames = f + 1;
  *out = *in;
  return 1;
}

// Polls the host for the anchor. Returns 1 when recording has begun, and 0 while waiting or after
// giving up.
int anchor_boundary() {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  const int got = replay_host_take_anchor(&data, &size);
  if (got == 0) return 0;
  // The buffer belongs to the session as soon as it is handed over, so a rejected one is freed
  // too; free accepts null.
  if (got < 0 || !data || size < 1 || size > kReplayMaxAnchor) {
    std::free(data);
    free_recording();
    g_replay_state = kReplayIdle;
    osd("Replay not recorded: the anchor state could not be saved", 2400);
    return 0;
  }
  // A stop asked for while waiting takes effect here, once the anchor has arrived and its buffer
  // can be released.
  if (s_stop) {
    std::free(data);
    free_recording();
    g_replay_state = kReplayIdle;
    s_stop = 0;
    osd("Replay cancelled", 1200);
    return 0;
  }
  s_rec->anchor = data;
  s_rec->anchor_size = size;
  // The cards as the anchor's machine sees them: a save the game makes during the recording then
  // starts from the same card on playback. Cards that cannot be swapped in for a playback are left out.
  s_rec->cards = static_cast<uint8_t*>(std::calloc(2, kReplayCardBytes));
  // Missing cards do not refuse the recording here, unlike in a start from power-on.
  if (s_rec->cards && !replay_host_cards_capture(s_rec->cards, &s_rec->card_mask)) {
    std::free(s_rec->cards);
    s_rec->cards = nullptr;
    s_rec->card_mask = 0;
  }
  g_replay_state = kReplayRecording;
  s_rec->have_thumb = replay_host_thumb(s_rec->thumb) != 0;
  s_rec->start_time = std::time(nullptr);
  osd("Recording replay", 1200);
  std::printf("replay_recording: path=%s\n", s_rec_path);
  return 1;
}

// Compares the digest for this frame first, then looks for a takeover, then supplies the recorded
// pad. This matches record_boundary, where the state is also sampled before the input takes
// effect. At the boundary after the last input it judges the end state instead.
int play_boundary(const ReplayPad* in, ReplayPad* out) {
  Playback& p = s_play;
  const uint32_t frame = p.frame;
  // One cursor is enough because start_playback accepted the digests only in strictly rising frame
  // order.
  if (p.next_digest < p.digest_count && p.digests[p.next_digest].frame == frame) {
    const ReplayStateDigests& want = p.digests[p.next_digest++].d;
    ReplayStateDigests got;
    if (replay_host_state_digest(&got)) {
      ++p.checked;
      // One bit for each part that differs, in the order part_names uses: av and ext differing
      // give 2 + 8 = 10.
      const uint32_t mask = (got.core != want.core) | (got.av != want.av) << 1 | (got.aux != want.aux) << 2 |
                            (got.ext != want.ext) << 3;
      if (mask && !p.diverged) {
        p.diverged = 1, p.div_frame = frame, p.div_parts = mask;
        char parts[32];
        std::printf("replay_diverged: frame=%u parts=%s core=%08x/%08x av=%08x/%08x aux=%08x/%08x ext=%08x/%08x\n",
                    frame, part_names(mask, parts, sizeof parts), got.core, want.core, got.av, want.av, got.aux,
                    want.aux, got.ext, want.ext);
      }
    }
  }
  if (frame < p.total) {
    // Neutral means no button bit cleared, analog off and all sticks within 80 to 176, so a slight
    // drift does not count as input.
    bool neutral = in->buttons == 0xFFFF && !in->analog;
    for (int i = 0; i < 4; ++i) neutral = neutral && in->sticks[i] >= 80 && in->sticks[i] <= 176;
    // The player must let go once before input counts as a takeover. A button still held from
    // starting the playback therefore does not stop it.
    if (neutral) p.takeover_armed = 1;
    else if (p.takeover_armed) return end_playback(kReplayStopped, "Playback stopped: you have control");
    const InputRouteStep& s = p.steps[p.step];
    out->buttons = s.buttons;
    // Undoes the swap within each stick pair made by record_boundary.
    out->sticks[0] = s.sticks[1], out->sticks[1] = s.sticks[0], out->sticks[2] = s.sticks[3], out->sticks[3] = s.sticks[2];
    out->analog = s.analog;
    // With counts 2 and 3, frames 0 and 1 use step 0; then step_left reaches 0 and step 1 is
    // loaded with 3. The second test keeps the index inside the array after the last step.
    if (--p.step_left == 0 && p.step + 1 < p.step_count) p.step_left = p.steps[++p.step].count;
    p.frame = frame + 1;
    return 1;
  }
  // With a total of 600, boundaries 0 to 599 supply input and boundary 600 arrives here, with all
  // the input played.
  const uint8_t* ram = replay_host_ram();
  InputRouteCheckpoint* now = new (std::nothrow) InputRouteCheckpoint;
  if (!ram || !now) {
    delete now;
    return end_playback(kReplayFailed, "Replay finished (the end state cannot be read)");
  }
  input_route_checkpoint_compute(ram, frame, replay_host_cycle(), now);
  uint32_t pages = 0;
  // The page count is for the report. Whether RAM matches is decided by the hash of the whole.
  for (uint32_t i = 0; i < kInputRoutePages; ++i) pages += now->page_hash[i] != p.end->page_hash[i];
  const bool ram_equal = std::memcmp(now->ram_sha256, p.end->ram_sha256, 32) == 0;
  p.end_reached = 1, p.end_cycle = now->cycle, p.rec_end_cycle = p.end->cycle, p.diff_pages = pages;
  delete now;
  // The cycle count and RAM must match. A first divergence in av alone (mask 2) does not spoil the
  // result.
  const bool in_sync = p.end_cycle == p.rec_end_cycle && ram_equal && (!p.diverged || p.div_parts == 2);
  char parts[32];
  std::printf("replay_end: frames=%u result=%s cycle=%" PRIu64 " recorded_cycle=%" PRIu64
              " differing_pages=%u digests_checked=%u first_divergence=%d divergence_parts=%s\n",
              frame, in_sync ? "in_sync" : "out_of_sync", p.end_cycle, p.rec_end_cycle, pages, p.checked,
              p.diverged ? static_cast<int>(p.div_frame) : -1, p.diverged ? part_names(p.div_parts, parts, sizeof parts) : "none");
  std::fflush(stdout);
  if (in_sync) return end_playback(kReplayInSync, "Replay finished (in sync)");
  char text[160];
  // The unsigned difference wraps and the cast makes it signed again: ending at 990 against a
  // recorded 1000 prints -10.
  std::snprintf(text, sizeof text, "Replay finished (out of sync: %u RAM pages, cycle %+lld)", pages,
                static_cast<long long>(p.end_cycle - p.rec_end_cycle));
  return end_playback(kReplayDiverged, text);
}

// Seeks from the start of the file, so reads do not depend on each other's order. A short read
// counts as a failure.
bool read_at(FILE* f, int64_t pos, void* out, size_t n) {
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// The first line "key=..." of text, its value cut to the buffer.
void line_value(const char* text, const char* key, char* out, size_t size) {
  // A missing key leaves an empty string, which callers take as unknown.
  out[0] = 0;
  const size_t k = std::strlen(key);
  for (const char* line = text; line && *line;) {
    const char* end = std::strchr(line, '\n');
    // The test for '=' keeps a key from matching a longer one that begins with the same letters.
    if (std::strncmp(line, key, k) == 0 && line[k] == '=') {
      const size_t n = static_cast<size_t>((end ? end : line + std::strlen(line)) - (line + k + 1));
      std::snprintf(out, size, "%.*s", static_cast<int>(n), line + k + 1);
      return;
    }
    line = end ? end + 1 : nullptr;
  }
}

bool equal_nocase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Reads and checks the whole file before it changes anything on the host. Up to that point
// failures go to refuse_play; after it they go to end_playback, which puts settings and cards
// back.
int start_playback(const char* path) {
  if (g_replay_state != kReplayIdle) return refuse_busy();
  // Must come before the reset below, which overwrites the pointers.
  free_playback();
  s_play = Playback{};
  Playback& p = s_play;
  // Stored before the first refusal so that a failed verdict names the replay.
  std::snprintf(p.path, sizeof p.path, "%s", path ? path : "");
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return refuse_play("cannot open the file");
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  p.steps = static_cast<InputRouteStep*>(std::malloc(sizeof(InputRouteStep) * kInputRouteReplaySteps));
  p.end = new (std::nothrow) InputRouteCheckpoint;
  InputRouteMarker* markers = static_cast<InputRouteMarker*>(std::malloc(sizeof(InputRouteMarker) * kInputRouteMaxMarkers));
  auto* points = static_cast<InputRouteCheckpoint*>(std::malloc(sizeof(InputRouteCheckpoint) * kInputRouteMaxCheckpoints));
  auto* info = static_cast<InputRouteV3Info*>(std::malloc(sizeof(InputRouteV3Info)));
  auto* rep = static_cast<InputRouteV3Replay*>(std::malloc(sizeof(InputRouteV3Replay)));
  // Releases the parsing buffers on every return, including when some of the allocations failed.
  struct Freer {
    void* a[4];
    ~Freer() {
      for (void* x : a) std::free(x);
    }
  } freer{{markers, points, info, rep}};
  if (!p.steps || !p.end || !markers || !points || !info || !rep) return refuse_play("out of memory");
  const InputRouteStepArrays arrays = {p.steps, nullptr, nullptr, kInputRouteReplaySteps};
  if (const char* e = input_route_v3_read_impl_capacity(f, info, &arrays, markers, points, rep)) return refuse_play(e);
  uint8_t* cards = nullptr;
  uint8_t* anchor = nullptr;
  // Keeps the addresses of the pointers, not their values, because both buffers are allocated
  // further down.
  struct Buffers {
    uint8_t** a;
    uint8_t** b;
    ~Buffers() { std::free(*a), std::free(*b); }
  } buffers{&cards, &anchor};
  p.power_on = rep->power_on != 0;
  if (p.power_on && !replay_host_at_power_on())
    return refuse_play("it starts at power-on: play it from startup (--replay FILE)");
  if (rep->cards_present) {
    cards = static_cast<uint8_t*>(std::calloc(2, kReplayCardBytes));
    if (!cards) return refuse_play("out of memory");
    // Only the cards named in the mask are stored, one after the other. With mask 2 the first
    // block read belongs to the second card, and the first half of the buffer stays zero.
    int64_t at = rep->card_position;
    for (int i = 0; i < 2; ++i) {
      if (!(rep->card_mask >> i & 1)) continue;
      if (!read_at(f, at, cards + size_t(i) * kReplayCardBytes, kReplayCardBytes))
        return refuse_play("cannot read the memory cards");
      at += kReplayCardBytes;
    }
  }
  if (!p.power_on) {
    anchor = static_cast<uint8_t*>(std::malloc(rep->anchor_length));
    if (!anchor) return refuse_play("out of memory");
    if (!read_at(f, rep->anchor_position, anchor, rep->anchor_length)) return refuse_play("cannot read the anchor");
  }
  p.digest_count = rep->digest_count;
  // The extra entry keeps the size above zero: malloc(0) may return null, which would look like
  // running out of memory.
  p.digests = static_cast<ReplayDigestEntry*>(std::malloc(sizeof(ReplayDigestEntry) * (p.digest_count + 1)));
  if (!p.digests) return refuse_play("out of memory");
  if (p.digest_count) {
    std::string raw(size_t(kReplayDigestEntryBytes) * p.digest_count, '\0');
    if (!read_at(f, rep->digest_position + 4, raw.data(), raw.size())) return refuse_play("cannot read the state digests");
    for (uint32_t i = 0; i < p.digest_count; ++i) {
      const uint8_t* e = reinterpret_cast<const uint8_t*>(raw.data()) + size_t(i) * kReplayDigestEntryBytes;
      // Reads one little-endian 32-bit word whatever the byte order of the machine: 3C 00 00 00 is
      // 60. Word 0 is the frame and the other four are the digests.
      auto w = [e](int k) { return uint32_t(e[4 * k]) | uint32_t(e[4 * k + 1]) << 8 | uint32_t(e[4 * k + 2]) << 16 | uint32_t(e[4 * k + 3]) << 24; };
      p.digests[i] = {w(0), {w(1), w(2), w(3), w(4)}};
      // play_boundary would stick at an entry out of order. A frame equal to frame_count is
      // allowed, since recording samples a digest before it handles a stop.
      if (p.digests[i].frame > info->frame_count || (i && p.digests[i].frame <= p.digests[i - 1].frame))
        return refuse_play("state digest order");
    }
  }
  InputRouteV3Info mine;
  std::memset(&mine, 0, sizeof mine);
  char reason[256] = "";
  if (!replay_host_identity(&mine, reason, sizeof reason)) return refuse_play(reason);
  if (std::strcmp(mine.serial, info->serial) != 0 || mine.disc_digest_kind != info->disc_digest_kind ||
      std::memcmp(mine.disc_digest, info->disc_digest, 32) != 0)
    return refuse_play("it was recorded on a different game or disc image");
  char product[1025] = "";
  replay_host_product(product, sizeof product);
  char rec_bios[16], my_bios[16];
  line_value(rep->product, "exe_sha256", p.rec_exe, sizeof p.rec_exe);
  line_value(product, "exe_sha256", p.my_exe, sizeof p.my_exe);
  line_value(rep->product, "bios_crc32", rec_bios, sizeof rec_bios);
  line_value(product, "bios_crc32", my_bios, sizeof my_bios);
  line_value(rep->product, "platform", p.rec_platform, sizeof p.rec_platform);
  line_value(product, "platform", p.my_platform, sizeof p.my_platform);
  line_value(rep->product, "codegen", p.rec_codegen, sizeof p.rec_codegen);
  line_value(product, "codegen", p.my_codegen, sizeof p.my_codegen);
  // Uses the checksums when both sides have one, and otherwise the BIOS field of the identity.
  // Letter case does not matter.
  const bool bios_same = rec_bios[0] && my_bios[0] ? equal_nocase(rec_bios, my_bios) : equal_nocase(info->bios, mine.bios);
  if (!bios_same) return refuse_play("it was recorded with a different BIOS");
  if (std::strcmp(info->boot_mode, mine.boot_mode) != 0) return refuse_play("it was recorded with a different boot mode");
  std::snprintf(p.rec_pin, sizeof p.rec_pin, "%s", info->pin);
  std::snprintf(p.my_pin, sizeof p.my_pin, "%s", mine.pin);
  bool other_build = std::strcmp(p.rec_pin, p.my_pin) != 0;
  if (!other_build && p.rec_exe[0] && p.my_exe[0] && std::strcmp(p.rec_exe, p.my_exe) != 0) other_build = true;
  if (!other_build && p.rec_platform[0] && p.my_platform[0] && std::strcmp(p.rec_platform, p.my_platform) != 0)
    p.cross_platform = 1;
  char differed[512] = "";
  // From here on the host is changed, so a failure has to leave through end_playback.
  replay_host_settings_apply(rep->settings, differed, sizeof differed);
  p.settings_switched = 1;
  if (cards) {
    // If this fails, cards_installed is still 0 and just the settings are put back.
    if (!replay_host_cards_install(cards, rep->card_mask))
      return end_playback(kReplayFailed, "Replay not played: its memory cards cannot be inserted");
    p.cards_installed = 1;
  }
  if (p.power_on) {
    replay_host_power_on_begin();
  } else if (!replay_host_load_anchor(anchor, rep->anchor_length)) {
    return end_playback(kReplayFailed, "Replay not played: the anchor state cannot be loaded");
  }
  // The last checkpoint describes the end of the recording. It is copied because points is freed
  // on return.
  p.total = info->frame_count;
  *p.end = points[info->checkpoint_count - 1];
  p.step_count = info->step_count;
  p.step = 0;
  p.step_left = p.steps[0].count;
  p.frame = 0;
  s_result = kReplayNone;
  // An anchor finishes loading later; replay_session_boundary waits for it before playing frame 0.
  g_replay_state = p.power_on ? kReplayPlaying : kReplayAnchorLoading;
  auto known = [](const char* s) { return s[0] ? s : "?"; };
  if (p.cross_platform) {
    osdf(2600, "Replay from the same build on another platform (%s)", p.rec_platform);
    std::fprintf(stderr, "replay: recorded on build %s for %s (exe %s), this is the %s build (exe %s)\n", p.rec_pin,
                 p.rec_platform, known(p.rec_exe), p.my_platform, known(p.my_exe));
  } else if (other_build) {
    osd("Replay from a different build: it may go out of sync", 2600);
    std::fprintf(stderr, "replay: recorded on build %s (exe %s), this is %s (exe %s)\n", p.rec_pin, known(p.rec_exe),
                 p.my_pin, known(p.my_exe));
  } else if (differed[0]) {
    osdf(2600, "Replay may go out of sync: different %s", differed);
  } else {
    osd("Replay playing", 1200);
  }
  std::printf("replay_playing: path=%s frames=%u other_build=%d power_on=%d cross_platform=%d\n", p.path, p.total,
              other_build ? 1 : 0, p.power_on, p.cross_platform);
  std::fflush(stdout);
  return 1;
}

}  // namespace

// Returns 1 when out holds the pad to use for this frame. On 0 out is left alone, as while idle or
// waiting for an anchor.
int replay_session_boundary(const ReplayPad* in, ReplayPad* out) {
  switch (g_replay_state) {
    case kReplayAnchorPending:
      if (!anchor_boundary()) return 0;
      // The boundary that receives the anchor also records frame 0, so no frame passes between the
      // saved state and the first input.
      return record_boundary(in, out);
    case kReplayRecording: return record_boundary(in, out);
    case kReplayAnchorLoading: {
      const int loaded = replay_host_take_load_result();
      if (loaded == 0) return 0;
      if (loaded < 0) return end_playback(kReplayFailed, "Replay not played: its anchor state does not load in this build");
      // Frame 0 is played at the same boundary that reports the load, before the machine can move
      // on.
      g_replay_state = kReplayPlaying;
      return play_boundary(in, out);
    }
    case kReplayPlaying: return play_boundary(in, out);
    default: return 0;
  }
}

// Writes the recording in progress without ending it. Without one it returns a fixed error text.
const char* write_recording(const char* path) {
  if (!s_rec) return "record layout";
  return replay_write_recording(*s_rec, path);
}

int replay_session_state() { return static_cast<int>(g_replay_state); }
int replay_session_last_result() { return static_cast<int>(s_result); }

int replay_session_rec_visible(uint64_t ms) {
  // Blinks with a period of one second: 1200 ms gives 200 and is visible, 1700 ms gives 700 and is
  // not.
  return (g_replay_state == kReplayAnchorPending || g_replay_state == kReplayRecording) && ms % 1000 < 500;
}

// Null or an empty path turns the verdict off.
void replay_session_set_verdict_path(const char* path) {
  std::snprintf(s_verdict, sizeof s_verdict, "%s", path ? path : "");
}

int replay_session_record_to(const char* path) {
  if (g_replay_state != kReplayIdle || !usable_new_path(path)) return 0;
  return begin_recording(path, -1, 0);
}

int replay_session_record_power_on(const char* path) {
  if (g_replay_state != kReplayIdle || !usable_new_path(path)) return 0;
  return begin_recording(path, -1, 1);
}

// Leaves the work to a boundary, where the end state can be sampled. Requests while idle or
// playing are ignored, so they cannot cut short a later recording.
void replay_session_request_stop() {
  if (g_replay_state == kReplayAnchorPending || g_replay_state == kReplayRecording) s_stop = 1;
}

// Returns 1 when a recording was started or asked to stop, and 0 when neither was possible.
int replay_session_toggle_record() {
  if (g_replay_state == kReplayAnchorPending || g_replay_state == kReplayRecording) {
    s_stop = 1;
    return 1;
  }
  if (g_replay_state != kReplayIdle) {
    osd("Replay playing: take over to record", 1800);
    return 0;
  }
  const int slot = replay_session_next_free_slot();
  if (slot < 0) {
    osd("No free replay slots", 2200);
    return 0;
  }
  char path[1024];
  if (!replay_session_slot_path(slot, path, sizeof path)) {
    osd("Replay not recorded: save states are not available", 2200);
    return 0;
  }
  return begin_recording(path, slot, 0);
}

int replay_session_play_file(const char* path) { return start_playback(path); }

int replay_session_play_slot(int slot) {
  char path[1024];
  if (!replay_session_slot_path(slot, path, sizeof path) || !replay_session_slot_exists(slot)) {
    // Checked before the reset below, which would wipe the state of a running playback.
    if (g_replay_state != kReplayIdle) return refuse_busy();
    // Clears the figures of an earlier playback so that the failed verdict does not repeat them.
    // Nothing leaks, because going idle has already freed the buffers.
    s_play = Playback{};
    return refuse_play("that slot is empty");
  }
  return start_playback(path);
}

void replay_session_shutdown() {
  switch (g_replay_state) {
    // A running recording is saved. One still waiting for its anchor has nothing to start from and
    // is dropped.
    case kReplayRecording: finish_recording(); break;
    case kReplayAnchorPending:
      free_recording();
      g_replay_state = kReplayIdle;
      break;
    case kReplayAnchorLoading:
    case kReplayPlaying:
      // An unfinished playback still gets a verdict, with the frames and digests reached so far.
      write_verdict(kReplayNone, "");
      restore_host();
      free_playback();
      g_replay_state = kReplayIdle;
      s_result = kReplayNone;
      break;
    default: break;
  }
}

// Still answers after the playback has ended, until the next start or a reset clears s_play.
// Either pointer may be null.
int replay_session_first_divergence(uint32_t* frame, uint32_t* parts) {
  if (!s_play.diverged) return 0;
  if (frame) *frame = s_play.div_frame;
  if (parts) *parts = s_play.div_parts;
  return 1;
}

uint32_t replay_session_digests_checked() { return s_play.checked; }

// Drops a recording without saving it and a playback without a verdict, and forgets the verdict
// path as well.
void replay_session_reset() {
  free_recording();
  free_playback();
  s_play = Playback{};
  g_replay_state = kReplayIdle;
  s_result = kReplayNone;
  s_stop = 0;
  s_verdict[0] = 0;
}
