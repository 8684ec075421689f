// The geometry coprocessor (COP2). Its 64 registers live in CPUState.gte_data / gte_ctrl in their
// stored 32-bit form; register moves work on those words, commands unpack them into a GTEState,
// run on the copy and pack every register back. Arithmetic never fails: out-of-range values
// saturate or wrap and are reported only through FLAG.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

extern "C" {

// Runs one command (the low 25 bits of the COP2 instruction word).
void gte_execute(CPUState* cpu, uint32_t command);
// The same for the high-level BIOS path, which never charges guest time.
void psx_hle_gte_execute(CPUState* cpu, uint32_t command);

// MFC2 / CFC2: registers 32 and above read as 0.
uint32_t gte_read_data(CPUState* cpu, uint32_t reg);
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg);
// MTC2 / CTC2: registers 32 and above are ignored (the block is left untouched). The first write
// after raw words (psx_cpu_gte_words_written_raw) canonicalises the whole block; later ones touch
// only the written word and the words derived from it.
void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value);
void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value);

// Brings the stored block to canonical form now, as the next register write would.
void gte_canonicalize_cpu_state(CPUState* cpu);

// RTPT projects its three vertices side by side where the host has AVX2. Levels: 0 one at a time as
// on other hosts, 1 the AVX2 lanes, 2 the same lanes in AVX-512's encodings (the default where the
// host has AVX-512 F/VL/BW/DQ); tests compare them. A level is capped at the host's best; returns
// the previous level.
int gte_rtpt_lanes_enable(int level);

// No command counter is kept: always 0.
uint64_t gte_get_exec_count(void);

// Render-pass projection hook, null by default. Called before every RTPS/RTPT with the command
// word and whether it is RTPT; a non-zero result means it rewrote RT/TR (control words 0-7) for
// this one command, and the GTE puts the originals back after the command.
typedef int (*PsxProjectionCommand)(CPUState* cpu, uint32_t command, int is_rtpt);
extern PsxProjectionCommand g_psx_projection_command;

}  // extern "C"

// ---- Projection adjustments: widescreen, field of view, render pose ----
// All off at start (ratios 1/1, no pose, no view offset): RTPS/RTPT then give the console's results.

// X narrowed by (4*den)/(3*num) while the frame is widened; num or den <= 0 gives 1/1.
void gte_set_display_aspect(int num, int den);
int gte_ws_set_suppress(int on);  // far points (SZ3 >= threshold) are not widened; returns the switch
void gte_ws_set_far_threshold(int threshold);
int gte_ws_get_far_threshold();
// Fills the non-null pointers (min 0 without samples), then resets the statistics.
void gte_ws_get_sz_stats(uint32_t* min, uint32_t* max, uint32_t* count, uint32_t* far_count);
// Far points widened by (3*num)/(4*den) when 4*den < 3*num, else 1/1.
void gte_ws_set_dome_expand(int on, int num, int den);
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);  // at most 32 kept
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(int32_t* sites, int32_t* counts, int32_t* max_sz, int capacity);
// H scaled by num/den (both > 0), else 1/1; ignored while netplay is active.
void gte_set_fov_scale(int num, int den);
// The call-site value the dome sites and the probe compare (nothing assigns it yet: 0).
extern uint32_t g_gte_call_site;

struct PsxGteRenderPose {
  uint32_t size;  // 176; 0 disables the rotation
  int32_t rotation[9];  // 4.12, row-major
  int32_t view_x, view_y, view_z;
  int32_t active;
  uint32_t reference_h;
  int32_t focal_x, focal_y, offset_x, offset_y;
  int32_t double_mode;
  double matrix[9];
  double translation[3];
};
static_assert(sizeof(PsxGteRenderPose) == 176, "the render pose record is 176 bytes");
struct PsxGteRenderView {
  int32_t x, y, z;
};
void gte_render_pose_set(const PsxGteRenderPose* pose);
void gte_render_pose_get(PsxGteRenderPose* out);
void gte_render_view_set(const PsxGteRenderView* view);
void gte_render_view_get(PsxGteRenderView* out);

// The current projection for post-processing, published lock-free for the present thread.
struct GtePostfxProjection {
  uint32_t h;
  int32_t ofx, ofy;
};
void gte_postfx_projection_enable(int on);
int gte_postfx_projection_read(GtePostfxProjection* out);  // 0 when off or no consistent read in 3 tries

// Diagnostics kept for the debug server; the GTE records none of them.
int gte_rtp_ring_total();
int gte_latch_total();
int gte_intpl_ring_total();
int gte_rtp_ring_dump_json(char* buffer, int size, int count);
int gte_latch_dump_json(char* buffer, int size, int count);
int gte_intpl_ring_dump_json(char* buffer, int size, int count);
int gte_fstat_dump_json(char* buffer, int size, int count);

namespace Tessivane::GTE {

// The unpacked working copy of the register file.
struct GTEState {
  int16_t V0[3], V1[3], V2[3];           // x, y, z
  uint32_t SXY0, SXY1, SXY2, SXYP;       // signed 16-bit x low, y high
  uint16_t SZ0, SZ1, SZ2, SZ3;
  uint8_t RGBC[4];                       // R, G, B, CODE
  uint32_t RGB0, RGB1, RGB2, RES1;       // R, G, B, CODE bytes, R lowest
  int16_t RT[3][3];                      // 4.12 fixed point, row-major
  int32_t TRX, TRY, TRZ;
  int16_t LLM[3][3];
  int32_t RBK, GBK, BBK;
  int16_t LCM[3][3];                     // LR1 LR2 LR3 / LG1 LG2 LG3 / LB1 LB2 LB3
  int32_t RFC, GFC, BFC;
  int32_t OFX, OFY;                      // 16.16 screen offset
  uint16_t H;
  int16_t DQA;
  int32_t DQB;
  int16_t ZSF3, ZSF4;
  int16_t IR0, IR1, IR2, IR3;
  int32_t MAC0, MAC1, MAC2, MAC3;
  uint16_t OTZ;
  uint32_t LZCS, LZCR;
  uint32_t FLAG;
};

// Register moves on a copy: the stored-block value rules, without canonicalising anything else.
void gte_mtc2(GTEState* gte, uint8_t reg, uint32_t value);
uint32_t gte_mfc2(GTEState* gte, uint8_t reg);
void gte_ctc2(GTEState* gte, uint8_t reg, uint32_t value);
uint32_t gte_cfc2(GTEState* gte, uint8_t reg);

// One function per command: each clears FLAG, runs, and sets the FLAG summary bit 31.
void gte_rtps(GTEState* gte, uint32_t command);
void gte_rtpt(GTEState* gte, uint32_t command);
void gte_nclip(GTEState* gte, uint32_t command);
void gte_op(GTEState* gte, uint32_t command);
void gte_dpcs(GTEState* gte, uint32_t command);
void gte_intpl(GTEState* gte, uint32_t command);
void gte_mvmva(GTEState* gte, uint32_t command);
void gte_ncds(GTEState* gte, uint32_t command);
void gte_cdp(GTEState* gte, uint32_t command);
void gte_ncdt(GTEState* gte, uint32_t command);
void gte_nccs(GTEState* gte, uint32_t command);
void gte_cc(GTEState* gte, uint32_t command);
void gte_ncs(GTEState* gte, uint32_t command);
void gte_nct(GTEState* gte, uint32_t command);
void gte_sqr(GTEState* gte, uint32_t command);
void gte_dpcl(GTEState* gte, uint32_t command);
void gte_dpct(GTEState* gte, uint32_t command);
void gte_avsz3(GTEState* gte, uint32_t command);
void gte_avsz4(GTEState* gte, uint32_t command);
void gte_gpf(GTEState* gte, uint32_t command);
void gte_gpl(GTEState* gte, uint32_t command);
void gte_ncct(GTEState* gte, uint32_t command);

// Building blocks on one vector; FLAG is neither cleared nor summarised. `last` selects the
// depth-cue step of the perspective transformation.
void gte_rtps_internal(GTEState* gte, const int16_t vector[3], bool last, uint32_t command);
void gte_ncds_internal(GTEState* gte, const int16_t vector[3], uint32_t command);
void gte_nccs_internal(GTEState* gte, const int16_t vector[3], uint32_t command);
void gte_ncs_internal(GTEState* gte, const int16_t vector[3], uint32_t command);

// Stored block <-> working copy.
void gte_unpack(const CPUState* cpu, GTEState* gte);
void gte_pack(const GTEState* gte, CPUState* cpu);

// The 257-entry reciprocal seed table of the projection divide (built on first use).
const uint8_t* gte_div_table();

}  // namespace Tessivane::GTE
