// The sound processor (SPU): 24 ADPCM voices plus 24 private voices for mods, reverb, CD-audio input
// and 512 KiB of sound RAM, generated at 44,100 stereo frames per second of guest time (one frame per
// 768 guest cycles) by lazy catch-up.
//
// Two models are fixed by spu_init: the default model (key on/off act at the write, block-wise ADPCM
// decode, reverb on averaged input) and the faithful model (key masks applied at the end of the next
// frame, streaming decoder with a play delay, volumes following their registers per frame, reverb
// through a halfband resampler). Emulator thread only; nothing here takes a lock.
#pragma once

#include <cstdint>

constexpr uint32_t kSpuRamBytes = 0x80000;
constexpr uint32_t kSpuCyclesPerFrame = 768;  // guest cycles per 44.1 kHz frame
constexpr uint32_t kSpuOutRingFrames = 16384;
constexpr uint32_t kSpuCdRingFrames = 352800;  // 8 s at 44.1 kHz

// Power-on state; selects the model from PSX_GPU_DMA_MODEL and the key-off variant from
// PSX_SPU_KEYOFF_MODEL. Call after spu_shadow_set_enabled.
void spu_init();
// 1 while the faithful model runs.
int spu_faithful_model();

// Generates every frame due up to the current guest cycle (non-reentrant).
void spu_catch_up();

// Bus side: 16-bit registers at 0x1F801C00-0x1F801DFF, current volumes at 0x1F801E00-0x1F801E5F.
// Other addresses read 0 and ignore writes. Both catch up first.
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
// SPUCNT as stored, without a catch-up.
uint32_t spu_ctrl_read();

// DMA channel 4: one little-endian word at the transfer address, which then advances by 4 (mod
// 512 KiB); a word that would cross the end of sound RAM is dropped (reads give 0).
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
int spu_dma_ready();  // always 1

uint8_t* spu_get_ram();
uint8_t* spu_get_ram_ptr();
uint32_t spu_get_ram_bytes();

// Output ring (host audio pump; it catches up first).
uint32_t spu_output_available();
uint32_t spu_output_pop(int16_t* dst, uint32_t frames);  // interleaved left, right
void spu_output_drop(uint32_t frames);
void spu_output_flush();
uint64_t spu_output_overflow_drops();

// CD-audio input ring (CD-ROM drive): 44.1 kHz interleaved stereo frames.
void spu_cd_audio_push(const int16_t* frames, int32_t count);
void spu_cd_audio_reset();

// Hooks. The gate answers non-zero while output must not be heard (frames are generated but not
// queued); the overlay may change each generated block in place.
typedef int (*SpuOutputGate)();
typedef void (*SpuPcmOverlay)(int16_t* frames, uint32_t count);
void spu_set_output_gate(SpuOutputGate gate);
void spu_set_pcm_overlay(SpuPcmOverlay overlay);

// Audio-sync settings read by the host frame loop.
void psx_audio_sync_set_enabled(int on);
int psx_audio_sync_enabled();
int psx_audio_sync_set_target(uint32_t value);  // 20-180 in steps of 5
int psx_audio_sync_target(int fallback);
int psx_audio_sync_set_diagnostics(int on);
int psx_audio_sync_diagnostics();

// Save-state blocks. The SPU block size depends on the model and on whether private voices are on;
// sound RAM is not part of it (the snapshot stores it through spu_get_ram_ptr). A refused block
// leaves the SPU unchanged.
uint32_t spu_snapshot_bytes();
int spu_snapshot_len_ok(uint32_t length);
void spu_snapshot_write(uint8_t* buffer);
int spu_snapshot_validate(const uint8_t* buffer, uint32_t length);
int spu_snapshot_read(const uint8_t* buffer, uint32_t length);
uint32_t spu_cd_snapshot_bytes();
void spu_cd_snapshot_write(uint8_t* buffer);
int spu_cd_snapshot_validate(const uint8_t* buffer, uint32_t length);
int spu_cd_snapshot_read(const uint8_t* buffer, uint32_t length);
// CRC-32 of the registers, the guest voices and the rest of the SPU block.
void spu_snapshot_part_digests(uint32_t out[3]);

// Mod sample banks (1-31) and private voices (slots 0-23 = voices 24-47). Registers of a private
// voice: volume left, volume right, pitch, start (8-byte units), ADSR low, ADSR high, unused, repeat.
int spu_register_sample_bank(uint32_t bank, const uint8_t* data, uint32_t length);
uint32_t spu_sample_bank_epoch();
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);
int spu_private_voice_play(uint32_t slot, uint32_t bank, const uint16_t regs[8], uint32_t mode);
void spu_private_voice_stop(uint32_t slot_mask);
int spu_private_voice_volume(uint32_t slot, int left, int right);
uint32_t spu_private_voice_active();

// SPU event ring: the most recent 1,048,576 voice starts, stops, loop ends and IRQs.
enum SpuEventKind : uint8_t {
  kSpuEventKeyOn = 1,
  kSpuEventKeyOff = 2,
  kSpuEventEndStop = 3,
  kSpuEventEndLoop = 4,
  kSpuEventIrq = 5,
};
struct SpuEvent {
  uint64_t seq;
  uint32_t frame;
  uint8_t kind;
  uint8_t voice;  // 0-47, 0xFF for an IRQ
  uint16_t pitch;
  uint32_t addr;
  uint16_t adsr_lo;
  uint16_t adsr_hi;
  uint16_t vol_l;
  uint16_t vol_r;
};
uint64_t spu_event_total();
// The n most recent events, oldest first.
uint32_t spu_event_get(SpuEvent* out, uint32_t n);
void spu_event_reset();
const char* spu_event_kind_name(uint32_t kind);

// Read-only views for the debug server.
struct SpuVoiceState {
  int32_t active;
  uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi;
  uint16_t repeat;
  uint32_t cur_addr, repeat_addr;
  uint8_t flags;
  uint8_t sample_idx;
  uint16_t phase;
  uint16_t env;
  uint8_t env_phase;
  int16_t cur_vol_l, cur_vol_r;
};
struct SpuGlobalState {
  uint16_t spucnt;
  uint16_t main_vol_l, main_vol_r;
  uint32_t kon_latch, koff_latch;
  uint32_t pmon, noise_on, reverb_on;
  uint32_t endx;
  uint32_t active_mask;
  uint16_t irq_flag;
  uint16_t reverb_writes;
  uint32_t irq_addr, reverb_base;  // bytes
  uint32_t rev_cur, capture_pos;
  uint16_t noise_lfsr, zero;
  uint32_t sweep_mask_l, sweep_mask_r;
  uint32_t main_sweep;  // bit 0 left register in sweep mode, bit 1 right
};
struct SpuDebugInfo {
  uint32_t spucnt;
  uint32_t active_mask;
  int16_t main_vol_l, main_vol_r;
  int16_t cd_vol_l, cd_vol_r;
  uint32_t key_on_count;
  uint64_t render_frames, nonzero_frames;
  int32_t last_peak, peak;
  uint32_t cd_frame_count;
  uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};
void spu_get_voice_state(uint32_t voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
void spu_debug_info(SpuDebugInfo* out);
uint32_t spu_ram_peek(uint32_t address, uint8_t* dst, uint32_t length);
