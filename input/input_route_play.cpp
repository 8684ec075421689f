// Input-route playback services: the DualShock and port-2 application, ownership questions, event
// receipts, the playback position and the refused recording.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>

#include "common/json_text.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "input/input_route.h"
#include "input/input_route_internal.h"
#include "input/sio.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "disc/disc_digest_cache.h"

namespace {

InputRouteSession& S = g_input_route;

// Writes the surrounding quotes itself and turns null text into an empty JSON string, so callers
// print only the keys and separators.
void json_string(FILE* f, const char* text) {
  std::string out = "\"";
  psx::json_escape_append(&out, text ? text : "");
  out += '"';
  std::fputs(out.c_str(), f);
}

// Creates capture-directory/disc-events.jsonl as a new file, mode 0600 like every capture file.
FILE* create_receipts() {
  const char* dir = psx_env_get("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (!dir || !*dir) return nullptr;
  char path[4096];
  // snprintf returns the length it wanted, so 4096 or more means the path was cut; it is refused
  // instead of being opened under a shorter name.
  const int n = std::snprintf(path, sizeof path, "%s/disc-events.jsonl", dir);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
  // O_EXCL makes the open fail when the file already exists, so earlier receipts are neither
  // truncated nor appended to.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "w");
  // After a successful fdopen the FILE owns the descriptor; on failure it still has to be closed
  // here.
  if (!f) ::close(fd);
  return f;
}

// A saved position fits only a session set up the same way: the ownership, arming and exit flags
// must equal the current ones, and the counters must lie within the loaded route. next_marker
// equal to marker_count is valid and means that no marker is left.
bool position_fits(const InputRouteSessionCheckpoint& r) {
  return !S.release_loaded && r.active <= 1 && r.owns_ports == uint32_t(S.owns_ports) &&
         r.armed == uint32_t(S.route_armed) && r.frame <= S.meta.frame_count + 1 &&
         r.next_marker <= S.meta.marker_count && r.next_event <= S.meta.console_event_count && r.all_matched <= 1 &&
         r.exit_after_markers == uint32_t(S.exit_after_markers);
}

}  // namespace

int input_route_session_release_port2(uint16_t* word) {
  if (!S.release_loaded || !S.release_two_digital || !word) return 0;
  *word = S.release_port2;
  return 1;
}

int input_route_session_release_dualshock(uint16_t word) {
  if (!S.release_loaded || !S.release_dual) return 0;
  uint8_t axes[4];
  const bool byte_model = input_route_env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "source-byte");
  for (int i = 0; i < 4; ++i) {
    // The i ^ 1 index undoes the stored pair order: outputs 0, 1, 2, 3 read dual_axes 1, 0, 3, 2.
    const uint32_t b = S.dual_axes[i ^ 1];
    // The source-byte model passes the byte through. Otherwise it is scaled by 0xFF00/0xFFFF with
    // rounding: 128 stays 128, but 129 becomes 128 and 255 becomes 254.
    axes[i] = static_cast<uint8_t>(byte_model ? b : (b * 0xFF00u + 0x7FFFu) / 0xFFFFu);
  }
  sio_set_pad_state_slot(0, word);
  sio_set_pad_sticks(0, axes[0], axes[1], axes[2], axes[3]);
  sio_set_pad_mode_button(0, S.dual_mode_button);
  return 1;
}

int input_route_session_owns_ports() { return S.owns_ports; }
int input_route_session_preserves_ports_on_refresh() { return S.route_armed || S.owns_ports; }
void input_route_session_set_event_executor(InputRouteEventExecutor executor) { S.executor = executor; }

int input_route_session_event_position(uint32_t* boundary, uint32_t* ordinal) {
  // A position exists only while an event is being carried out; the outputs are then the same
  // boundary and ordinal that the receipt line records.
  if (!S.in_event) return 0;
  if (boundary) *boundary = S.frame - 1;
  if (ordinal) *ordinal = S.next_event;
  return 1;
}

int input_route_session_event_receipt(uint8_t kind, uint8_t disc, int result, uint64_t runtime_frame, uint64_t cycle,
                                      const CdromRouteState* before, const CdromRouteState* after,
                                      const char* image_path, int source_available, const char* reason) {
  // Without the full audit a receipt counts as delivered and no file is created.
  if (!input_route_env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1")) return 1;
  if (!S.receipts && !(S.receipts = create_receipts())) return 0;
  // Frame 0 is refused because the boundary written below is frame - 1, which would wrap; frame 60
  // is written with boundary 59.
  if (!S.active || S.frame == 0 || S.next_event >= S.meta.console_event_count) return 0;
  const CdromRouteState none{};
  if (!before) before = &none;
  if (!after) after = &none;
  FILE* f = S.receipts;
  std::fprintf(f,
               "{\"source_input_frame\":%u,\"route_boundary\":%u,\"runtime_frame\":%" PRIu64
               ",\"phase\":\"before_next_input\",\"ordinal\":%u,\"event\":%u,\"disc_index\":%u,\"cycle\":%" PRIu64
               ",\"result\":%d,\"tray_open_before\":%d,\"tray_open_after\":%d,\"media_ready_after\":%d,"
               "\"actual_sectors\":%d,\"actual_tracks\":%d,\"actual_source_available\":%d,\"actual_bin_path\":",
               S.frame, S.frame - 1, runtime_frame, S.next_event, kind, disc, cycle, result, before->tray_open,
               after->tray_open, after->media_ready, after->sector_count, after->track_count, source_available);
  json_string(f, image_path);
  std::fputs(",\"reason\":", f);
  json_string(f, reason);
  std::fputs("}\n", f);
  // The print results above are ignored, so ferror gathers their failures here. Flushing after
  // each receipt hands the whole line to the system before success is reported.
  return !std::ferror(f) && std::fflush(f) == 0 ? 1 : 0;
}

int input_route_session_checkpoint_get(InputRouteSessionCheckpoint* out) {
  if (!out || S.release_loaded) return 0;
  *out = {uint32_t(S.active),     uint32_t(S.owns_ports), uint32_t(S.route_armed), S.frame,
          S.next_marker,          S.next_event,           uint32_t(S.all_matched), uint32_t(S.exit_after_markers)};
  return 1;
}

int input_route_session_checkpoint_validate(const InputRouteSessionCheckpoint* record) {
  return record && position_fits(*record) ? 1 : 0;
}

int input_route_session_checkpoint_restore(const InputRouteSessionCheckpoint* record, const char* receipts,
                                           size_t length) {
  // An open receipts file means this session has already written events, so a restore is only
  // accepted before the first one.
  if (!record || !position_fits(*record) || S.receipts) return 0;
  if (length == 0) {
    if (record->next_event != 0) return 0;
  } else {
    // The final newline proves that the last receipt is complete, so counting newlines counts
    // receipts: a position with next_event 3 needs exactly three lines.
    if (!receipts || receipts[length - 1] != '\n') return 0;
    size_t lines = 0;
    for (size_t i = 0; i < length; ++i) lines += receipts[i] == '\n';
    if (lines != record->next_event) return 0;
    FILE* f = create_receipts();
    if (!f) return 0;
    S.receipts = f;
    if (std::fwrite(receipts, 1, length, f) != length || std::fflush(f) != 0) return 0;
  }
  // The position changes only after the receipts are written out. Ownership, arming and the exit
  // flag are not assigned because position_fits has already required them to be equal.
  S.active = static_cast<int>(record->active);
  S.frame = record->frame;
  S.next_marker = record->next_marker;
  S.next_event = record->next_event;
  S.all_matched = static_cast<int>(record->all_matched);
  return 1;
}

int input_route_session_checkpoint_flush() { return !S.receipts || std::fflush(S.receipts) == 0 ? 1 : 0; }

int input_route_session_recording() { return 0; }

int input_route_session_record_begin(const char* path) {
  std::fprintf(stderr, "input route recording refused: recording needs the diagnostic product (%s)\n",
               path ? path : "");
  return 0;
}

void input_route_session_record_input() {}
int input_route_session_request_marker() { return 0; }

int input_route_session_record_status(char* buffer, size_t size) {
  return std::snprintf(buffer, size, "\"recording\":false");
}
