// Recording fakes of the devices the video timing, the root counters and the DMA controller call
// (GPU, MDEC, CD-ROM, SPU, serial port), for the tests of those modules.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace devfakes {

struct Gp0Word {
  uint32_t source;  // guest address given to gpu_set_gp0_source
  uint32_t word;
  bool operator==(const Gp0Word&) const = default;
};

struct State {
  // GPU.
  std::vector<Gp0Word> gp0;
  std::vector<std::pair<uint32_t, uint32_t>> ll_nodes;  // (address, word count)
  uint32_t last_gp0_source = 0xFFFFFFFFu;
  int queue_space = 1;
  uint32_t queue_distance = 0xFFFFFFFFu;
  uint32_t gpuread = 0;
  int interlaced = 0;
  int pal = 0;
  int ll_ready = 1;
  uint32_t vram_upload_words = 0;
  std::vector<uint64_t> vblank_cycles;  // counter at each gpu_vblank_tick
  int ws_begin = 0, ws_end = 0;
  uint32_t ws_rank = 0xFFFFFFFFu;
  std::vector<uint32_t> ws_prepass;                            // list addresses of the widescreen pass
  std::vector<std::pair<uint32_t, uint32_t>> ws_headers, ws_node_checks;  // (node, header) and (node, count)

  // MDEC.
  int mdec_in_ready = 0, mdec_out_ready = 0;
  std::vector<uint32_t> mdec_in;
  uint32_t mdec_out_next = 0x1000;
  int mdec_source = 0;

  // CD-ROM: cycles stepped in full and by counting alone, and the full steps taken.
  std::deque<uint32_t> cd_fifo;
  uint64_t cd_stepped = 0, cd_counted = 0, cd_steps = 0;
  int setloc_lba = -1;
  uint32_t sector_words = 512;

  // SPU.
  uint32_t spu_ctrl = 0;
  std::vector<uint32_t> spu_in;
  uint32_t spu_out_next = 0x5000;

  // Serial port.
  uint32_t sio_seq = 0;

  int card_active = 0;
};

State& state();
void reset();

}  // namespace devfakes
