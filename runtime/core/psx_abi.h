/* Binary records shared with separately compiled guest code (native shards, BIOS modules).
 *
 * Generated C code reads and writes these fields directly, so field order, widths and natural
 * alignment are a binary contract: any change here needs a new shard ABI number, a new BIOS-module
 * ABI number and a new code-generation hash. The asserts below pin every offset. This header must
 * stay valid C11 as well as C++.
 */
#ifndef TESSIVANE_RUNTIME_CORE_PSX_ABI_H
#define TESSIVANE_RUNTIME_CORE_PSX_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define PSX_ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PSX_ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

typedef uint32_t (*PsxBusRead)(uint32_t guest_address);
typedef void (*PsxBusWrite)(uint32_t guest_address, uint32_t value);

/* Register-index slot meaning "no register" in the load-timing fields. */
#define PSX_CPU_NO_REG 32u

/* COP0 registers the runtime addresses by number. */
#define PSX_COP0_BPC_TARGET 6u /* branch target when an interrupt hits a delay slot */
#define PSX_COP0_BADVADDR 8u
#define PSX_COP0_SR 12u
#define PSX_COP0_CAUSE 13u
#define PSX_COP0_EPC 14u

/* The emulated R3000. Exactly one instance exists; every guest-executing function borrows it. */
typedef struct CPUState {
  uint32_t gpr[32]; /* r0 always reads 0: whoever writes by index re-zeroes it */
  uint32_t pc;
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];
  uint32_t gte_data[32]; /* COP2 data registers in their architectural 32-bit form */
  uint32_t gte_ctrl[32]; /* COP2 control registers */

  /* Guest memory is reached only through these; generated code never does address arithmetic. */
  PsxBusRead read_word;
  PsxBusWrite write_word;
  PsxBusRead read_half;
  PsxBusWrite write_half;
  PsxBusRead read_byte;
  PsxBusWrite write_byte;

  uint64_t muldiv_ready_cycle; /* guest cycle at which HI/LO hold the last result */
  uint64_t gte_ready_cycle;    /* guest cycle at which the last GTE command completes */

  /* Load-timing pipeline. Index 32 of read_absorb is the "no register" slot. */
  uint8_t read_absorb[33];  /* stall cycles a later access may absorb, per register */
  uint8_t read_absorb_which; /* register whose read_absorb entry the next timed access consumes */
  uint8_t read_fudge;        /* register of the load retired last, 32 = none */
  uint8_t ld_which;          /* register of the load in flight, 32 = none */
  uint32_t ld_absorb;        /* stall cycles the in-flight load leaves behind when it retires */

  /* Interpreter load-delay slot. */
  uint32_t delay_reg;   /* register still inside its delay slot, 0 = none */
  uint32_t delay_value; /* value it receives once the slot has passed */
  uint32_t delay_aged;  /* 1 once the delay-slot instruction has begun */

  /* Host only, in what was padding: 1 while gte_data/gte_ctrl are known canonical. Whoever writes
   * those words other than through the GTE's register moves clears it. */
  uint32_t gte_canonical;
} CPUState;

PSX_ABI_ASSERT(offsetof(CPUState, gpr) == 0, "CPUState.gpr");
PSX_ABI_ASSERT(offsetof(CPUState, pc) == 128, "CPUState.pc");
PSX_ABI_ASSERT(offsetof(CPUState, hi) == 132, "CPUState.hi");
PSX_ABI_ASSERT(offsetof(CPUState, lo) == 136, "CPUState.lo");
PSX_ABI_ASSERT(offsetof(CPUState, cop0) == 140, "CPUState.cop0");
PSX_ABI_ASSERT(offsetof(CPUState, gte_data) == 268, "CPUState.gte_data");
PSX_ABI_ASSERT(offsetof(CPUState, gte_ctrl) == 396, "CPUState.gte_ctrl");
PSX_ABI_ASSERT(offsetof(CPUState, read_word) == 528, "CPUState.read_word");
PSX_ABI_ASSERT(offsetof(CPUState, write_word) == 536, "CPUState.write_word");
PSX_ABI_ASSERT(offsetof(CPUState, read_half) == 544, "CPUState.read_half");
PSX_ABI_ASSERT(offsetof(CPUState, write_half) == 552, "CPUState.write_half");
PSX_ABI_ASSERT(offsetof(CPUState, read_byte) == 560, "CPUState.read_byte");
PSX_ABI_ASSERT(offsetof(CPUState, write_byte) == 568, "CPUState.write_byte");
PSX_ABI_ASSERT(offsetof(CPUState, muldiv_ready_cycle) == 576, "CPUState.muldiv_ready_cycle");
PSX_ABI_ASSERT(offsetof(CPUState, gte_ready_cycle) == 584, "CPUState.gte_ready_cycle");
PSX_ABI_ASSERT(offsetof(CPUState, read_absorb) == 592, "CPUState.read_absorb");
PSX_ABI_ASSERT(offsetof(CPUState, read_absorb_which) == 625, "CPUState.read_absorb_which");
PSX_ABI_ASSERT(offsetof(CPUState, read_fudge) == 626, "CPUState.read_fudge");
PSX_ABI_ASSERT(offsetof(CPUState, ld_which) == 627, "CPUState.ld_which");
PSX_ABI_ASSERT(offsetof(CPUState, ld_absorb) == 628, "CPUState.ld_absorb");
PSX_ABI_ASSERT(offsetof(CPUState, delay_reg) == 632, "CPUState.delay_reg");
PSX_ABI_ASSERT(offsetof(CPUState, delay_value) == 636, "CPUState.delay_value");
PSX_ABI_ASSERT(offsetof(CPUState, delay_aged) == 640, "CPUState.delay_aged");
PSX_ABI_ASSERT(offsetof(CPUState, gte_canonical) == 644, "CPUState.gte_canonical");
PSX_ABI_ASSERT(sizeof(CPUState) == 648, "CPUState size");

/* ---- Native shard interface ------------------------------------------------------------------
 * A shard exports overlay_abi (returns PSX_OVERLAY_ABI), overlay_init (receives the callback
 * table), overlay_flush_cycles, optionally overlay_pair_id, and one "func_%08X" per guest function.
 * The slot order of PsxOverlayCallbacks is part of the interface number. */
#define PSX_OVERLAY_ABI 37u
#define PSX_OVERLAY_CALLBACK_SLOTS 59

/* Slot 43 points at this table: shadow updates of the precise-geometry layer after every load, store,
 * ALU result, multiply/divide and COP2 move of native code. They never change the CPU state. */
typedef struct PsxPgxpHooks {
  void (*load)(const CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
  void (*store)(const CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
  void (*alu)(const CPUState* cpu, uint32_t word, uint32_t result, uint32_t operand_a, uint32_t operand_b);
  void (*muldiv)(const CPUState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t operand_a, uint32_t operand_b);
  void (*cop2)(const CPUState* cpu, uint32_t word, uint32_t value, uint32_t address); /* address 0 for moves */
} PsxPgxpHooks;

PSX_ABI_ASSERT(sizeof(PsxPgxpHooks) == 5 * 8, "PsxPgxpHooks size");
PSX_ABI_ASSERT(offsetof(PsxPgxpHooks, cop2) == 4 * 8, "PsxPgxpHooks.cop2");

typedef uint32_t (*PsxOverlayAbiFn)(void);
typedef uint64_t (*PsxOverlayPairIdFn)(void);
typedef void (*PsxOverlayFlushFn)(void);
typedef void (*PsxOverlayFuncFn)(CPUState* cpu);

typedef struct PsxOverlayCallbacks {
  void (*dispatch_call)(CPUState* cpu, uint32_t target, uint32_t return_address); /* 0 */
  void (*check_interrupts)(CPUState* cpu);                                        /* 1 */
  void (*check_interrupts_at)(CPUState* cpu, uint32_t resume_address);            /* 2 */
  void (*cpu_charge)(uint32_t cycles);                                            /* 3 */
  void (*gte_execute)(CPUState* cpu, uint32_t command);                           /* 4 */
  int (*syscall)(CPUState* cpu, uint32_t code);                                   /* 5 */
  void (*unknown_dispatch)(CPUState* cpu, uint32_t target, uint32_t physical_target); /* 6 */
  void* reserved7;                                                                /* 7: always null */
  void (*restore_state_escape)(void);                                             /* 8 */
  int32_t* call_bail;                                                             /* 9 */
  uint64_t* bail_first;                                                           /* 10 */
  uint64_t* bail_resolved;                                                        /* 11 */
  /* Widescreen hooks take the game's own values and return the ones to use (the game's when the
   * picture is not widened). */
  uint32_t (*ws_backdrop_x)(uint32_t value); /* 12: x stored by SH at a backdrop site */
  int32_t (*ws_x_margin)(void);              /* 13 */
  void (*ws_sprite_tag)(CPUState* cpu);      /* 14: the sprite packet being built is at a0 */
  uint32_t (*ws_backdrop_value)(uint32_t value, int32_t right_side, int32_t extent, uint32_t site_a,
                                uint32_t site_b); /* 15 */
  void (*native_bad_entry)(CPUState* cpu, uint32_t owner, uint32_t pc);           /* 16 */
  uint32_t (*cyc_load_word_slow)(CPUState* cpu, uint32_t address, uint32_t reg, uint32_t dep_mask); /* 17 */
  uint32_t (*cyc_load_half_slow)(CPUState* cpu, uint32_t address, uint32_t reg, uint32_t dep_mask); /* 18 */
  uint32_t (*cyc_load_byte)(CPUState* cpu, uint32_t address, uint32_t reg, uint32_t dep_mask);      /* 19 */
  uint32_t (*cyc_lwc2_read)(CPUState* cpu, uint32_t address);                     /* 20 */
  void (*icache_fetch)(CPUState* cpu, uint32_t pc);                               /* 21 */
  void (*muldiv_set)(CPUState* cpu, uint32_t latency_cycles);                     /* 22 */
  void (*muldiv_stall)(CPUState* cpu);                                            /* 23 */
  uint32_t (*mult_latency_s)(uint32_t rs_value);                                  /* 24 */
  uint32_t (*mult_latency_u)(uint32_t rs_value);                                  /* 25 */
  void (*gte_stall)(CPUState* cpu);                                               /* 26 */
  void (*gte_read)(CPUState* cpu, uint8_t dest_reg);                              /* 27 */
  int (*slice_block)(CPUState* cpu, uint32_t block, uint32_t count, int force); /* 28: 1 = ran precisely */
  uint32_t (*gte_read_data)(CPUState* cpu, uint32_t reg);                         /* 29 */
  uint32_t (*gte_read_ctrl)(CPUState* cpu, uint32_t reg);                         /* 30 */
  void (*gte_write_data)(CPUState* cpu, uint32_t reg, uint32_t value);            /* 31 */
  void (*gte_write_ctrl)(CPUState* cpu, uint32_t reg, uint32_t value);            /* 32 */
  uint32_t (*rfe_mark_escape)(void);                                              /* 33 */
  uint32_t (*ws_player_x_bound)(uint32_t bound);                                  /* 34 */
  void (*gte_precision_store_word)(uint32_t address, uint32_t data_reg);          /* 35 */
  int32_t (*ws_depth_bound)(int32_t bound);                                       /* 36 */
  uint32_t (*ws_plane_nx)(uint32_t loaded);                                       /* 37 */
  uint32_t (*ws_xclip_bound)(uint32_t loaded);                                    /* 38 */
  uint32_t (*ws_cull_keep_result)(uint32_t vanilla, uint32_t keep);               /* 39 */
  int (*ws_aspect_cone_result)(uint32_t pc, int vanilla, uint32_t object, int32_t x, int32_t z,
                               int32_t y); /* 40: 0 keeps the object */
  uint32_t (*ws_angle_widen)(uint32_t angle);                                     /* 41 */
  int (*game_text_native_ok)(void);                                               /* 42 */
  const PsxPgxpHooks* pgxp_hooks;                                                 /* 43 */
  uint32_t (*ws_screen_x_bound)(uint32_t bound);                                  /* 44 */
  int (*mod_function_entry)(CPUState* cpu, uint32_t address);                     /* 45 */
  uint32_t* debug_last_store_pc;                                                  /* 46 */
  uint32_t (*ws_masked_reject)(uint32_t value, uint32_t mask);                    /* 47: the reject flag */
  int (*ws_nclip_branch)(uint32_t pc, uint32_t word, uint32_t nclip_value, int vanilla_taken); /* 48 */
  uint32_t (*ws_cull_scale)(uint32_t value, uint32_t half_extent);                /* 49 */
  int (*gte_nclip_exact_sign)(int32_t native_mac0, uint32_t call_site);           /* 50: -1, 0 or 1 */
  void (*mod_instruction)(CPUState* cpu, uint32_t pc, uint32_t word);             /* 51 */
  uint32_t (*mod_memory_address)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t value); /* 52 */
  uint32_t (*mod_immediate_select)(uint32_t slot);                                /* 53 */
  int (*mod_try_function_replacement)(CPUState* cpu, uint32_t address);           /* 54 */
  int (*step_boundary_enabled)(int flag);                                         /* 55 */
  void (*step_boundary)(CPUState* cpu, uint32_t pc);                              /* 56 */
  int (*game_break)(CPUState* cpu, uint32_t code, uint32_t address, int skip_vector); /* 57 */
  int (*source_gpu_latch_bltz)(uint32_t pc, int taken); /* 58: the branch decision to use */
} PsxOverlayCallbacks;

PSX_ABI_ASSERT(sizeof(void*) == 8, "the shard interface is 64-bit");
PSX_ABI_ASSERT(sizeof(PsxOverlayCallbacks) == PSX_OVERLAY_CALLBACK_SLOTS * 8, "PsxOverlayCallbacks size");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, dispatch_call) == 0 * 8, "slot 0");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, check_interrupts) == 1 * 8, "slot 1");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, check_interrupts_at) == 2 * 8, "slot 2");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, cpu_charge) == 3 * 8, "slot 3");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, unknown_dispatch) == 6 * 8, "slot 6");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, reserved7) == 7 * 8, "slot 7");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, restore_state_escape) == 8 * 8, "slot 8");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, call_bail) == 9 * 8, "slot 9");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, ws_backdrop_x) == 12 * 8, "slot 12");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, ws_backdrop_value) == 15 * 8, "slot 15");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, native_bad_entry) == 16 * 8, "slot 16");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, cyc_load_word_slow) == 17 * 8, "slot 17");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, icache_fetch) == 21 * 8, "slot 21");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, slice_block) == 28 * 8, "slot 28");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, gte_read_data) == 29 * 8, "slot 29");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, rfe_mark_escape) == 33 * 8, "slot 33");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, ws_player_x_bound) == 34 * 8, "slot 34");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, gte_precision_store_word) == 35 * 8, "slot 35");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, ws_depth_bound) == 36 * 8, "slot 36");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, ws_angle_widen) == 41 * 8, "slot 41");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, game_text_native_ok) == 42 * 8, "slot 42");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, pgxp_hooks) == 43 * 8, "slot 43");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, ws_screen_x_bound) == 44 * 8, "slot 44");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, mod_function_entry) == 45 * 8, "slot 45");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, debug_last_store_pc) == 46 * 8, "slot 46");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, ws_masked_reject) == 47 * 8, "slot 47");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, ws_cull_scale) == 49 * 8, "slot 49");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, gte_nclip_exact_sign) == 50 * 8, "slot 50");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, mod_instruction) == 51 * 8, "slot 51");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, mod_immediate_select) == 53 * 8, "slot 53");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, step_boundary_enabled) == 55 * 8, "slot 55");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, step_boundary) == 56 * 8, "slot 56");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, game_break) == 57 * 8, "slot 57");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, source_gpu_latch_bltz) == 58 * 8, "slot 58");


/* ---- BIOS module interface -------------------------------------------------------------------
 * A BIOS module exports psx_bios_module_abi (returns PSX_BIOS_MODULE_ABI),
 * psx_bios_module_codegen_hash, psx_bios_module_init (runtime table, module table) and
 * psx_bios_module_backend. The module table is valid only during init. */
#define PSX_BIOS_MODULE_ABI 3u
#define PSX_BIOS_MODULE_CODEGEN_HASH 0x68AD6057u
#define PSX_BIOS_MODULE_CALLBACK_SLOTS 24

/* Slot numbers of PsxBiosModuleCallbacks.slots. */
enum {
  PSX_BIOS_CB_ARITH_OVERFLOW = 0,
  PSX_BIOS_CB_BREAK = 1,
  PSX_BIOS_CB_UNALIGNED_ACCESS = 2,
  PSX_BIOS_CB_RFE_ESCAPE_CHECK = 3,
  PSX_BIOS_CB_DIRTY_RAM_DISPATCH = 4, /* int (CPUState*, u32 address, u32 stop) */
  PSX_BIOS_CB_DIRTY_RAM_IS_DIRTY = 5,
  PSX_BIOS_CB_TEXT_NATIVE_OK = 6,
  PSX_BIOS_CB_KERNEL_BLESS_DISPATCHABLE = 7,
  PSX_BIOS_CB_GAME_ADDRESS_IN_TEXT = 8,
  PSX_BIOS_CB_GAME_STARTED = 9,
  PSX_BIOS_CB_FNTRACE_RECORD = 10,
  PSX_BIOS_CB_TRACE_DISPATCH = 11,
  PSX_BIOS_CB_LOG_PROBE = 12,
  PSX_BIOS_CB_SEGMENT_MISS = 13,
  PSX_BIOS_CB_HLE_HOOK = 14, /* address of the hook pointer: int (*)(CPUState*, u32 vector) */
  PSX_BIOS_CB_DISPATCH_DEPTH = 15,
  PSX_BIOS_CB_STATIC_HITS = 16,
  PSX_BIOS_CB_CURRENT_FUNC = 17,
  PSX_BIOS_CB_BAIL_FLATTENED = 18,
  PSX_BIOS_CB_RAM_MASK = 19,
  PSX_BIOS_CB_FRAME_COUNT = 20,
  PSX_BIOS_CB_MOD_GUEST_FUNCTIONS = 21,
  PSX_BIOS_CB_MOD_DISPATCH_GUEST_FUNCTION = 22,
  PSX_BIOS_CB_FUNC_OVERRIDE_HOOK = 23
};

typedef struct PsxBiosModuleCallbacks {
  uint32_t size; /* sizeof(PsxBiosModuleCallbacks) = 200 */
  uint32_t reserved; /* 0 */
  void* slots[PSX_BIOS_MODULE_CALLBACK_SLOTS];
} PsxBiosModuleCallbacks;

PSX_ABI_ASSERT(sizeof(PsxBiosModuleCallbacks) == 200, "PsxBiosModuleCallbacks size");
PSX_ABI_ASSERT(offsetof(PsxBiosModuleCallbacks, slots) == 8, "PsxBiosModuleCallbacks slots");

#ifdef __cplusplus
}
#endif

#endif
