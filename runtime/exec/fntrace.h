// The function-entry hook every guest dispatch runs: the dispatch tail, stack-domain changes, the
// armed function-entry trace, the parity trace's dispatch entries, and the game-start mark.
#pragma once

#include <cstdint>

typedef struct CPUState CPUState;

struct FntraceEntry {
  uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
struct FntraceTailEntry {
  uint64_t cycle;
  uint32_t target, ra, sp;
};
struct FntraceStackEntry {
  uint64_t seq, cycle;
  uint32_t previous_sp, new_sp, target, ra, thread, frame;
};

constexpr uint32_t kFntraceRing = 4194304;  // 0x400000 entries
constexpr uint32_t kFntraceTail = 128;
constexpr uint32_t kFntraceStack = 512;
constexpr int kFntraceArmMax = 32;

extern FntraceEntry* g_fntrace_ring;  // allocated on the first recorded entry
extern uint64_t g_fntrace_seq;
extern void (*g_fntrace_game_entry_hook)();

void fntrace_record(CPUState* cpu, uint32_t target);
void fntrace_set_game_range(uint32_t entry);
int fntrace_is_game_started();
void fntrace_restore_game_started(int started);
void fntrace_mark_game_started(CPUState* cpu);
// The same for callers without a CPU record at hand (tools that reach the program's entry
// themselves): the debug server's CPU record, when registered, takes its place.
void fntrace_mark_game_started();
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t target);
void fntrace_arm(uint32_t value);
void fntrace_arm_clear();
int fntrace_arm_count();
uint32_t fntrace_arm_get(int index);
void fntrace_arm_from_env(const char* name);
void fntrace_clear();

// Readers: copies of the newest entries (oldest first); each returns the number copied.
uint64_t fntrace_tail_total();
int fntrace_tail_get(FntraceTailEntry* out, int n);
uint64_t fntrace_stack_total();
int fntrace_stack_get(FntraceStackEntry* out, int n);

// The game image queries: no game image is linked, so all answer 0. The native dispatcher keeps a
// candidate's game-text answer until the text image is registered again.
int psx_game_address_in_text(uint32_t address);
int psx_game_text_native_ok();
int psx_game_text_native_ok_full(uint32_t address);
int psx_game_source_page_crc32(uint32_t* a, uint32_t* b, uint32_t* c);
