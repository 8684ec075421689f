// The local debug server: a TCP listener on 127.0.0.1 whose I/O thread hands one request line per
// connection to the emulator thread, which runs the command at its service points and replies with
// one JSON line. Also the request scanners and reply senders every command handler uses, the hooks
// guest execution calls, the trace range parser, the bulk RAM writer and the one place where a
// request names a file to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

typedef struct CPUState CPUState;

// Lifecycle. The policy (PSX_DEBUG_SERVER "0" or "1", else the requested flag) decides whether
// debug_server_apply_request starts or stops the server; port <= 0 keeps the current port (4370).
int debug_server_request(int flag);
int debug_server_requested();
// The same policy for a request not yet made: the host's set-up asks it before the devices power on.
int debug_server_would_listen(int flag);
void debug_server_apply_request(int port);
void debug_server_init(int port);
void debug_server_shutdown();
void debug_server_set_cpu(CPUState* cpu);
// The program's orderly shutdown that the quit command runs before exit status 0 (it shuts the
// server down among its steps). Without one, quit shuts the server down itself.
void debug_server_set_shutdown(void (*shutdown)());
// Ends the command running on this thread (if any) with an error reply and hands the reply over:
// what a fatal halt inside a command does before it goes on serving.
void debug_server_end_command_with_error(const char* error);
uint32_t debug_guest_ra();
uint32_t debug_guest_sp();

// Status of the transport. Null outputs are skipped.
void debug_server_get_status(int* listening, int* port, int* error);
int debug_server_is_connected();
uint64_t debug_server_get_tcp_stall_ms();
uint64_t debug_server_get_tcp_drops();

// Request scanners: the first occurrence of the quoted key anywhere in the line.
int json_get_int(const char* request, const char* key, int fallback);
char* json_get_str(const char* request, const char* key, char* buffer, size_t capacity);

// Reply senders: append one line (text and a line feed) to the reply of the running command; no-ops
// outside a command. Lines that would push the reply over 64 MiB are dropped.
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text helpers shared by the handlers.
void append_word_array(char* buffer, size_t size, size_t* position, const uint32_t* words, size_t count);
void fn_dump_parse(const char* request, uint64_t current_seq, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                   uint32_t* addr_hi, int* count);

// Frame history (debug_server_record_frame is one of the hooks: debug/debug_hooks.h).
int debug_server_note_savestate_loaded();  // 1 when it reset the fingerprint chain
int debug_server_capture_mark();
void debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet();
// Ring writers: a JSON array of at most `max_entries` of the newest entries; nothing for a null file.
void debug_server_freeze_dump_frame_history_json(std::FILE* file, int max_entries);
void debug_server_freeze_dump_wtrace_json(std::FILE* file, int max_entries);
void debug_server_freeze_dump_wtrace_all_json(std::FILE* file, int max_entries);
void debug_server_freeze_dump_fn_entry_json(std::FILE* file, int max_entries);
void debug_server_freeze_dump_thread_trace_json(std::FILE* file, int max_entries);
void debug_server_freeze_dump_restore_trace_json(std::FILE* file, int max_entries);
void debug_server_freeze_dump_dirty_block_json(std::FILE* file, int max_entries);  // the newest record only
void debug_server_freeze_dump_sio_pc_json(std::FILE* file, int max_entries);       // always "[]"
// The DMA trace as an object: total, oldest held sequence, the entries and how many were listed.
void debug_server_freeze_dump_dma_trace_json(std::FILE* file, int max_entries);
// The call-entry stack profile, which this program does not keep: a fixed text and its length.
int ce_profile_json(char* buffer, size_t size);

// What the host's input path asks at each VBlank: pad words (-1 for none) and the other overrides
// automation set. Out-of-range slots and ports answer -1 or 0.
int debug_server_get_input_override();
int debug_server_get_input_override_port2();
// 1 and port 2's word of the current frame while a two-pad file plays, else 0.
int debug_server_route_port2(uint16_t* word);
int debug_server_input_override_active();
int debug_server_get_input_override_extra(int slot);
int debug_server_get_axis_override(uint8_t out[4]);
int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override();
int debug_server_get_pad_connected_override(int port);
int debug_server_get_trigger_override(int* lt, int* rt);
int debug_server_turbo_enabled();
int debug_server_apply_dualshock_input(uint16_t buttons);
int debug_server_seek_input_route(uint64_t consumed);
uint64_t debug_server_input_route_consumed();
// Plays a recorded-input file (PSXRTI1, PSXRTI2, or a PSXRTI3 read through the input-route session's
// readers) as the route from frame 0; 1 when playing.
int debug_server_preload_input_route(const char* path);

// Hooks guest execution may call. Both return at once while their watch is off.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);
void debug_server_check_watchpoints();
void debug_server_log_call_entry_fn(uint32_t address);
extern uint32_t g_psx_last_fn_entry;

// Range lists "lo,hi;lo,hi" of guest addresses, stored physical (low 29 bits), high exclusive.
// Returns the count, 0 for a blank text, -1 on a null argument or syntax error, -2 when more ranges
// than `capacity` are given.
struct PsxDebugRange {
  uint32_t lo;
  uint32_t hi;
};
int psx_debug_parse_trace_ranges(const char* text, PsxDebugRange* out, int capacity);

// Writes the "hex" bytes of a request at its "addr" after checking the whole request; returns null
// on success or the refusal text (nothing written).
const char* debug_bulk_write(const char* request);

// Files a request names. The path must resolve, symlinks included, inside the output folder (the
// working directory unless the host sets one; made when first used) and hold no control character;
// missing folders inside it are created. A file about to be written must be new, or one the server
// wrote itself in this run: nothing that was there before is replaced. The write is atomic. Refusals
// in `error`: "path outside the debug output folder", "path holds a control character", "path names a
// folder", "file exists and is not one the debug server wrote in this run", or the write failure.
void debug_server_set_output_dir(const char* dir);
bool debug_output_resolve(const char* requested, std::string* resolved, std::string* error);
// Resolves a file the caller writes itself (or has written later) and records it as the server's.
bool debug_output_target(const char* requested, std::string* resolved, std::string* error);
bool debug_output_write_file(const char* requested, const void* data, size_t size, std::string* error);
