// Root counters 0-2 at 0x1F801100-0x1F80112F: 16-bit counters with mode and target, counting lazily
// on the guest cycle timeline and raising lines 4-6.
//
// The default model follows the hardware layout of the mode register. Two opt-in comparison
// profiles (PSX_TIMER1_MODEL, PSX_TIMER2_MODEL = "source-2.2.2") replace timer 1 with a counter
// driven by the raster clock and timer 2 with a lazily applied counter bounded to 1024 cycles; both
// end the program with status 4 when the guest leaves what they model. Emulator thread only.
#pragma once

#include <cstdint>

constexpr uint32_t kTimersSourceWireBytes = 60;

// Reads the profile switches (refusals exit with status 4) and zeroes every counter.
void timers_init();

// Registers: 0x1F801100 + 0x10 * n + r, r = 0 counter, 4 mode, 8 target; anything else reads 0 and
// ignores writes. Reading the mode clears bits 11 and 12.
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);

void timers_advance(uint32_t cycles);
// Guest cycles until the next counter interrupt whose line is set in `irq_mask` (an I_MASK value);
// 0xFFFFFFFF when none can fire.
uint32_t timers_cycles_to_irq(uint32_t irq_mask);

// Packed mode = mode | fired << 16 | hold << 17. The setter restores only the default-model records.
void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fracs[3]);
void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t fracs[3]);

// Comparison profiles and their 60-byte snapshot section (read refuses any other size).
bool timers_source_active();
bool timers_source_raster_enabled();
uint32_t timers_source_wire_bytes();
void timers_source_wire_write(uint8_t* buf);
bool timers_source_wire_read(const uint8_t* buf, uint32_t size);
// Raster clock reports: type 1 HBlank start, type 2 VBlank level change (level = new state).
void timers_source_raster_event(uint64_t cycle, int type, uint32_t level);
void timers_source_raster_finish(uint64_t cycle);
uint32_t timers_source_hblank_counter_read(uint32_t address);
bool timers_source_perturb(const char* name);

// Diagnostics and the per-frame stepping kept for tools.
extern uint64_t g_timer_irq_fired[3];
void timers_tick(uint32_t count);
void timers_get_debug(int n, uint32_t* counter, uint32_t* target, uint32_t* mode, uint32_t* fired);
