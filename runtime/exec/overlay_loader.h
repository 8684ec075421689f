// The native shard loader: the shard cache and its index, .ranges manifests, loading shards into
// the candidate table, the dispatch decision that runs a guest address natively or refuses it (the
// caller then interprets), lazy loading, the callback table shards call back through, and the
// read-only diagnostics.
//
// Before overlay_loader_init the loader is inactive and every query answers "nothing" (except
// overlay_loader_callbacks). Shards that registered candidates stay open for the run; nothing on
// disk is ever deleted, moved or written except the empty ABI marker files. Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/core/psx_abi.h"

constexpr int kOverlayCodegenVersion = 19;
constexpr uint32_t kOverlayCodegenHash = 0x68AD6057u;
constexpr int kOverlayMissReasons = 13;

// ---- Manifests ----

struct PsxOverlayManifestFunc {
  uint32_t entry;  // guest address as written
  uint32_t crc;
  uint32_t present;
  uint32_t range_addr[16];  // guest addresses as written
  uint32_t range_len[16];   // bytes
  int32_t nranges;
};

struct PsxOverlayManifest {
  std::vector<PsxOverlayManifestFunc> funcs;
  uint32_t segment = 0x80000000u;
  uint64_t pair_id = 0;
  int has_pair = 0;
  int provenance = 0;  // 0 none, 1 hosted, 2 orphan, -1 invalid
};

// 1 with a non-empty result; 0 when rejected or empty (out is then cleared).
int overlay_parse_manifest_text(const char* text, size_t size, PsxOverlayManifest* out);
int overlay_parse_manifest_file(const char* path, PsxOverlayManifest* out);
int man_structurally_valid(const PsxOverlayManifestFunc* f);
// Bare file name RRRRRRRR_CCCCCCCC.so or RRRRRRRR_CCCCCCCC_XXXXXXXX.so.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc);
// Segment from the folder directly holding the file.
uint32_t cache_seg_from_path(const char* path);

// ---- Cache index ----

struct PsxOverlayCacheEntry {
  uint32_t region;
  uint32_t crc;
  uint32_t segment;
  int64_t mtime;
  int32_t funcs;
  int32_t indexed;
  uint8_t flavor;  // 2 gcc, 1 tcc
  uint8_t manifest_ok;
  uint8_t load_failed;
  int32_t bios_resident;
  int32_t suppressed;
  int32_t loaded_check_n;
  int32_t loaded;
  char path[768];
};

int overlay_loader_cache_count();
const PsxOverlayCacheEntry* overlay_loader_cache_entry(int index);
// "overlay cache scan: ..." inventory lines.
void overlay_loader_print_inventory(std::FILE* out);

// ---- Start-up, loading, scan ----

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
// Puts the ranges of every loaded and indexed shard function under the RAM write watch again. The
// machine's memory set-up clears the watch, so it calls this right after memory_init when shards
// were loaded before it.
void overlay_loader_rewatch_ranges();
void overlay_loader_check_cache(int, int);
int overlay_loader_codegen_ver();
uint32_t overlay_loader_codegen_hash();
const char* overlay_loader_arch_abi();
const char* overlay_loader_stale_cache_msg();
uint64_t overlay_loader_abi_rejected();
uint32_t psx_overlay_resident_crc_at(uint32_t address, uint8_t* resident);
// Candidates registered; 0 when refused; -1 when the shard duplicated a loaded pair.
int load_one_dll_impl(const char* path, void* handle);
int load_bios_resident_shards();
void scan_cache_dir();
void overlay_loader_rescan();

// ---- Shard interface ----

PsxOverlayCallbacks* overlay_loader_callbacks();
uint32_t overlay_loader_abi_tag();
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count);
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState* cpu, uint32_t owner, uint32_t pc);

// ---- Dispatch ----

extern int32_t g_call_unit_depth;
extern int32_t g_psx_cps_mode;
extern int32_t g_native_bad_entry;
// Dispatches served by a static shard lookup; raised whenever a native call bails out flattened.
extern uint64_t g_dispatch_static_hits;
extern int32_t g_psx_bail_flattened;

int overlay_loader_dispatch(CPUState* cpu, uint32_t address);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_address);
void overlay_loader_active_write_check(uint32_t address, uint32_t size);
void overlay_loader_note_code_write();
// Forgets every remembered dispatch hit (the dispatch epoch turned over).
void overlay_hit_memo_drop_all();
void overlay_loader_resync_validation_after_restore();
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(uint32_t* out, int capacity);
uint64_t overlay_loader_native_block_hits();
void overlay_loader_set_irq_suppress(int on, uint32_t rate_limit);
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate_limit, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);
uint32_t overlay_loader_native_inprogress();
uint32_t overlay_loader_get_inprogress();
void overlay_loader_native_nesting(int32_t* depth, uint32_t* entry);
void overlay_loader_set_native_nesting(int32_t depth, uint32_t entry);
int32_t overlay_loader_call_unit_depth();
int overlay_unit_defer_enabled();
void overlay_loader_get_miss_reasons(uint64_t* outside_kernel, uint64_t* inside_kernel);
void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* refused);
int overlay_loader_is_candidate(uint32_t address);
int overlay_fp_enabled();
void overlay_regs_snap(uint32_t out[34], const CPUState* cpu);
uint32_t overlay_regs_crc(const CPUState* cpu);
void overlay_fp_log(uint32_t address, const uint32_t before[34], const CPUState* after, int native);
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t* address, uint32_t* count, uint32_t* entry, int32_t* candidate,
                                  int32_t* nranges, int32_t* matched, int32_t* outcome, int32_t* in_range);

// ---- Lazy loading ----

void rebuild_lazy_manifest_index();
int lazy_load_window_contains(uint32_t address);
int try_load_region_impl(uint32_t segment, uint32_t physical_address);
void overlay_loader_clear_lazy_miss();
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc);
void overlay_loader_get_modified_text(uint64_t* loads, uint64_t* taken_out, uint32_t* backed_off, uint32_t* cap);
void overlay_loader_get_modified_text_loads(uint64_t* load_us, uint32_t* limit_hits, uint32_t* limit);

// ---- Diagnostics ----

void overlay_loader_get_status(int* active, int* valid, int* checked, char* root, size_t root_size, char* game,
                               size_t game_size, uint32_t* regions, int capacity, int* region_count,
                               uint32_t* last_crc, int* file_found);
void overlay_loader_get_counters(int* shards, uint32_t* invalidations, uint32_t* zero, uint64_t* native,
                                 uint64_t* refused, uint64_t* stale_blocks, uint32_t* selfmod_pc,
                                 uint32_t* selfmod_addr, uint32_t* selfmod_size, int* shards_again,
                                 uint32_t* revalidations);
void overlay_loader_get_reload_debug(int* valid, uint32_t* selfmod, int* candidates, int* shards, uint32_t* last_crc,
                                     uint32_t* rehashes, uint32_t* rehash_miss, uint32_t* last_crc_again);
void overlay_loader_get_rehash_counts(uint32_t* rehashes, uint32_t* rehash_miss);
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c);
void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* count);
int overlay_loader_registered_count();
uint64_t overlay_loader_gen_fastpath();
uint32_t overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();
int overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();
uint64_t overlay_loader_candidate_overflow();
uint64_t overlay_loader_pair_aliases();
uint64_t overlay_loader_segment_native();
uint64_t overlay_loader_segment_alias_interp();
const char* overlay_loader_last_msg();
// The recent-calls ring records every native call only while something can read it (a debug server):
// off, a call writes no record. Turned on, it starts empty; turned off, it keeps what it recorded. The
// count of calls runs on either way.
void overlay_loader_set_native_ring(int on);
int overlay_loader_dump_native_ring(char* buf, int size);
int overlay_loader_dump_candidates(char* buf, int size);
int overlay_loader_dump_candidates_at(uint32_t address, char* buf, int size);
int overlay_loader_dump_lazy_at(uint32_t address, char* buf, int size);
int overlay_loader_write_fp_file(const char* path);
// Warm-image counters: images preloaded ahead of their first call, and still being prepared (none yet).
extern int64_t g_overlay_image_warm_loaded, g_overlay_image_warm_pending;
