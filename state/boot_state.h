// boot_state: the one serialised form of the whole machine. A snapshot is a 36-byte header and
// numbered sections (CPU, RAM, devices, ...); slots, rollback, replay anchors and the self-check all
// write and read it here.
//
// Three destinations: a file, a growable memory buffer whose large sections are zlib-compressed,
// and a raw buffer (no compression, devices write in place, the caller's buffer reused, VRAM copied
// through a dirty-row mirror) for frequent captures. Reading always starts from a whole blob, and
// checks every section before it changes anything: a refused load leaves the machine untouched.
// Emulator thread only, at a safe point.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/core/psx_abi.h"

constexpr uint32_t kBootStateMagic = 0x50535842u;  // "BXSP"
constexpr uint32_t kBootStateHeaderBytes = 36;
constexpr uint64_t kBootStateMaxBytes = 64ull << 20;
constexpr uint32_t kBootStateCpuBytes = 592;

struct BootStateWriter {
  FILE* file;         // null: memory
  uint8_t* data;      // owned by the writer's caller
  uint64_t size;      // bytes written so far
  uint64_t capacity;  // bytes allocated
  int raw;            // no compression, in-place device sections, 64 KiB growth, VRAM mirror
};

typedef int (*BootStateResumeCheck)(uint32_t pc);

// Writing. All return 1 on success, 0 on failure.
int boot_state_save_to(BootStateWriter* w, CPUState* cpu, uint32_t bios, uint32_t entry);
int boot_state_save(CPUState* cpu, uint32_t bios, uint32_t entry, const char* path);
int boot_state_save_buffer(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, uint64_t* out_len);
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, uint64_t* out_len);
// Raw capture into a reused caller buffer; *buffer and *capacity are updated after any growth.
int boot_state_capture_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** buffer, uint64_t* capacity,
                           uint64_t* out_len);
void boot_state_set_capture(const char* path, uint32_t bios, uint32_t entry);
void boot_state_trigger_capture(CPUState* cpu);
uint32_t boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();
void boot_state_vram_mirror_reset();

// Reading.
int boot_state_check_buffer(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, char* reasons,
                            uint32_t size);
// The header's check and then every check the loader makes of the sections (framing, inflation,
// presence, each section's own validation) without changing the machine: 1 exactly when a load would
// get past them; else 0 with the reasons.
int boot_state_verify_buffer(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, char* reasons,
                             uint32_t size);
// timing_line: print the "savestate: load_timing" line (with the bytes read as its file size).
int boot_state_load_buffer_impl(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu,
                                BootStateResumeCheck accept, int notify, int timing_line = 1);
int boot_state_load_buffer(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu);
int boot_state_load_buffer_checked(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu,
                                   BootStateResumeCheck accept);
int boot_state_load_buffer_quiet(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu);
// Puts back a snapshot the caller took before a load that failed: quiet, and no load-timing line (no
// file was read, and the failed load's reason stays the last word).
int boot_state_restore_rollback(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu);
int boot_state_load(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu);
int boot_state_load_checked(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu,
                            BootStateResumeCheck accept);
int boot_state_peek_cpu_pc_buffer(const uint8_t* data, uint64_t len, uint32_t* pc);
int boot_state_peek_cpu_pc(const char* path, uint32_t* pc);

// The current layout cookie (header word 8).
uint32_t boot_state_layout_cookie();

// One section of a blob as framed (for tools): id, encoding, stored length; 0 when the framing ends.
struct BootStateSectionInfo {
  uint32_t id;
  uint32_t encoding;
  uint64_t length;
  uint64_t offset;  // of the payload
};
// Walks the section table; returns the number of sections found (at most max), -1 when malformed.
int boot_state_list_sections(const uint8_t* data, uint64_t len, BootStateSectionInfo* out, int max);
