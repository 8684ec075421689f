// Where guest code ran in the interpreter: the interpreter report (the run report's "interp_detail")
// and the one-line BIOS phase report on stdout ("tessivane: bios phase: ...").
#pragma once

#include <cstddef>
#include <cstdint>

struct DirtyRamPcEntry;

// What the run report hands the interpreter report.
struct PsxInterpReportInput {
  int guard_armed;
  uint32_t guard_lo, guard_hi;
  uint32_t foreign_pages;
  uint64_t native_blocked;
  uint32_t diverged_pages;
  uint64_t exact_mismatches;
  uint32_t mismatch_range, mismatch_len, mismatch_at, mismatch_live, mismatch_image;
  uint32_t kernel_end, text_lo, text_hi;
  uint64_t interpreter[5];  // blocks run, instructions run, aborts, guard yields, native hand-offs
  const DirtyRamPcEntry* table;
  uint32_t table_size;
  uint64_t misses[26];     // 13 above the kernel, then 13 in it
  const uint64_t* preload;  // the interpreter's 41-word preload snapshot, or null
};

// The report as one JSON object; its length, or -1 with an empty buffer when it does not fit or
// an argument is missing.
int psx_interp_report_json(char* buffer, size_t size, const PsxInterpReportInput* input);
const char* psx_interp_miss_reason_name(int code);
// The report's place of a physical address: psx_interp_place (runtime/exec/dirty_ram_probes.h).
uint64_t psx_interp_after_entry(uint64_t current, uint64_t snapshot, int game_started);
// The input record from the live interpreter, loader and text guard.
void psx_interp_report_gather(PsxInterpReportInput* input, uint64_t preload[41]);

// BIOS phase places: 0 kernel, 1 shell, 2 shell tail, 3 other.
struct BiosPhaseCounts {
  uint64_t hits[4];
  uint32_t addresses[4];
  uint32_t lo[4], hi[4];
};
int bios_phase_place(uint32_t physical_address);
void bios_phase_count_table(const DirtyRamPcEntry* table, uint32_t entries, BiosPhaseCounts* counts);
// The same count added to `counts` as they stand, for a table swept in several spans.
void bios_phase_count_add(const DirtyRamPcEntry* table, uint32_t entries, BiosPhaseCounts* counts);
int bios_phase_format(char* buffer, size_t size, const char* end_label, uint64_t frame, const BiosPhaseCounts* counts);
// Once per process: prints the line at the first game entry, else at exit.
void bios_phase_report_install();
int bios_phase_report_lines();
// The two printers (what the game-entry hook and the exit hook call).
void bios_phase_report_game_entry();
void bios_phase_report_exit();
