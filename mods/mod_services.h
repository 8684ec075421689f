// The flat service interface plug-ins compile against: guest memory that respects netplay view
// sessions, the mod memory arenas, resource bytes, named commands and counters, widescreen tags,
// options and features of running plug-ins with live options, and snapshot records. Results follow
// the plug-in convention: 1 accepted, 0 refused; a text into a caller buffer is copied whole or
// refused (the buffer then holds an empty text), never cut.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Guest memory (writes dropped for host-output plug-ins of a netplay view) ----

uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// Also marks the word as code, so compiled code for it is checked again.
void psx_mod_write_code_word(uint32_t address, uint32_t value);
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);

// ---- Commands (16 names of at most 63 characters) and counters (128 names) ----

typedef int (*PsxModCommandFn)(const char* args, char* reply, unsigned reply_size);
int psx_mod_register_command(const char* name, PsxModCommandFn handler);
// -1 for an unknown command or no reply buffer; else the handler's result.
int psx_mod_run_command(const char* name, const char* args, char* reply, size_t size);
// Names are copied at first use (at most 95 bytes kept).
void psx_mod_counter_add(const char* name, uint32_t amount);
// Copies the first min(capacity, in use) counters; returns how many are in use.
int psx_mod_counters_snapshot(char (*names)[96], uint64_t* counts, uint64_t* last_vblanks, int capacity,
                              uint64_t* overflow);
// VBlanks seen since start (the counters' time stamp).
extern uint64_t g_mod_vblanks;

// ---- Display and widescreen (forwarded to the widescreen engine) ----

int psx_mod_display_width();
int psx_mod_display_height();
int32_t psx_mod_widescreen_x_margin();
int psx_mod_widescreen_view_x_margin();
void psx_mod_set_widescreen_view_anchor(int on, int32_t offset);
void psx_mod_tag_hud_primitive(uint32_t packet, int side);
void psx_mod_anchor_hud_primitive(uint32_t packet, int side);
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int side);
int psx_mod_set_gte_sxy_tracking(int on);
int psx_mod_gte_sxy_recent(int x, int y);
void psx_mod_tag_screen_mask_quad(uint32_t packet);
void psx_mod_tag_reveal_edge_quad(uint32_t packet, int edge);
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float radius);
void psx_mod_tag_world_primitive(uint32_t packet, int world);
void psx_mod_tag_feedback_rect(uint32_t packet);
void psx_mod_set_adaptive_backdrop_preload(int on);

// ---- Options and features of the committed plan ----

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t size);
// The current plug-in's own option (0 outside a plug-in callback).
int psx_mod_current_option_value(const char* option, char* out, int size);
// The user's selection, which may differ from the committed plan.
int psx_mod_feature_selected(const char* package, const char* feature);
// In the committed plan.
int psx_mod_feature_active(const char* package, const char* feature);
int psx_mod_current_resource_path(const char* resource, char* out, int size);
int psx_mod_option_live_capable(const char* package, const char* feature);
int psx_mod_option_live_host_only(const char* package, const char* feature);
// 1 applied live, 0 not applied (nothing left behind), -1 refused because of netplay.
int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value);
// Writes state.toml; 0 (with a message on stderr) when it cannot.
int psx_mod_save_selection();
// A plug-in forced vsync off (noted once per feature and run).
void mod_runtime_note_vsync_forced_off();

// ---- Snapshot records ----

struct VIZOveSnapshotProvider {
  uint32_t version;  // non-zero
  uint32_t (*size)();
  int (*write)(uint8_t* out, uint32_t size);
  int (*validate)(const uint8_t* data, uint32_t size);
  void (*read)(const uint8_t* data, uint32_t size);
  int (*ready)();  // may be null
};
int psx_mod_register_snapshot_provider(const char* id, const VIZOveSnapshotProvider* provider);
int psx_mod_register_snapshot_guard(const char* id, int (*ready)(), uint32_t legacy_version,
                                    int (*legacy_validate)(const uint8_t* data, uint32_t size));
int psx_mod_register_snapshot_loaded_observer(const char* id, void (*loaded)(const uint8_t* data, uint32_t size));
// The save-state container's entry points.
int psx_mod_snapshot_ready();
uint32_t psx_mod_snapshot_layout_cookie();
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
// A malloc'd blob (release with free), or none (null, 0) without active providers; 0 on failure.
int psx_mod_snapshot_capture(uint8_t** out, uint32_t* size);
int psx_mod_snapshot_validate(const uint8_t* blob, uint32_t size);
void psx_mod_snapshot_read(const uint8_t* blob, uint32_t size);
void psx_mod_snapshot_notify_loaded(const uint8_t* state, uint32_t size);
// Whether the package takes part in the running plan.
int mod_runtime_snapshot_package_active(const char* package);
