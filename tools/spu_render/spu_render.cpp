// spu_render SCRIPT OUT.wav: replays timed SPU register writes and sample uploads and writes the
// generated 44.1 kHz stereo output as a 16-bit WAV file.
//
// Script lines (numbers in C notation, '#' starts a comment; frames are 44.1 kHz output frames):
//   FRAME reg ADDRESS VALUE      register write (guest address 0x1F801C00-0x1F801DFF)
//   FRAME ram BYTE_ADDRESS HEX   bytes into sound RAM through the transfer port (HEX: pairs of digits)
//   FRAME end                    stop; the WAV holds frames 0 .. FRAME-1
// Lines must be in frame order. PSX_GPU_DMA_MODEL selects the faithful model as in the program.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/wav_file.h"
#include "media/spu.h"
#include "media/spu_shadow.h"
#include "runtime/core/psx_cycles.h"

// The standalone clock: the tool is its own timeline, serves no other device, and nothing raises
// interrupts.
static uint64_t s_cycles;
uint64_t psx_get_cycle_count() { return s_cycles; }
uint64_t psx_next_service_cycle = 0, g_psx_cycle_fast_limit = 0;
void psx_irq_raise(int, int) {}

static std::vector<int16_t> s_pcm;

// In steps well below the output ring's size, so that no frame is overwritten before it is taken.
static void render_until(uint64_t frame) {
  int16_t buf[2 * 4096];
  while (s_cycles < frame * kSpuCyclesPerFrame) {
    const uint64_t step = frame * kSpuCyclesPerFrame - s_cycles;
    s_cycles += step < 4096ull * kSpuCyclesPerFrame ? step : 4096ull * kSpuCyclesPerFrame;
    spu_catch_up();
    for (uint32_t n; (n = spu_output_pop(buf, 4096)) != 0;) s_pcm.insert(s_pcm.end(), buf, buf + 2 * n);
  }
}

static int parse_u64(const char* text, uint64_t* out) {
  if (!text || !*text) return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || *end) return 0;
  *out = v;
  return 1;
}


int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: spu_render SCRIPT OUT.wav\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "r");
  if (!f) {
    std::fprintf(stderr, "spu_render: cannot open %s\n", argv[1]);
    return 1;
  }
  spu_shadow_set_enabled(0);
  spu_init();
  char line[8192];
  int line_no = 0, ended = 0;
  uint64_t last_frame = 0;
  while (!ended && std::fgets(line, sizeof line, f)) {
    line_no++;
    if (char* hash = std::strchr(line, '#')) *hash = 0;
    char* words[4] = {};
    int count = 0;
    for (char* tok = std::strtok(line, " \t\r\n"); tok && count < 4; tok = std::strtok(nullptr, " \t\r\n"))
      words[count++] = tok;
    if (!count) continue;
    uint64_t frame, a = 0, v = 0;
    const char* op = count > 1 ? words[1] : "";
    int ok = parse_u64(words[0], &frame) && frame >= last_frame && frame <= 44100ull * 3600;
    if (ok && !std::strcmp(op, "reg")) ok = count == 4 && parse_u64(words[2], &a) && parse_u64(words[3], &v) && v <= 0xFFFF;
    else if (ok && !std::strcmp(op, "ram")) ok = count == 4 && parse_u64(words[2], &a) && a < kSpuRamBytes && std::strlen(words[3]) % 4 == 0;
    else if (ok) ok = !std::strcmp(op, "end") && count == 2;
    if (!ok) {
      std::fprintf(stderr, "spu_render: %s:%d: bad line\n", argv[1], line_no);
      std::fclose(f);
      return 1;
    }
    render_until(frame);
    last_frame = frame;
    if (!std::strcmp(op, "reg")) {
      spu_write((uint32_t)a, (uint32_t)v);
    } else if (!std::strcmp(op, "ram")) {
      // Halfwords through the FIFO, the way a game uploads without DMA.
      spu_write(0x1F801DA6, (uint32_t)(a / 8));
      const char* hex = words[3];
      for (size_t i = 0; hex[i]; i += 4) {
        char b0[3] = {hex[i], hex[i + 1], 0}, b1[3] = {hex[i + 2], hex[i + 3], 0};
        spu_write(0x1F801DA8, (uint32_t)(std::strtoul(b0, nullptr, 16) | (std::strtoul(b1, nullptr, 16) << 8)));
      }
    } else {
      ended = 1;
    }
  }
  std::fclose(f);
  if (!ended) {
    std::fprintf(stderr, "spu_render: %s: no end line\n", argv[1]);
    return 1;
  }
  const std::string wav = psx_wav_encode(s_pcm);
  std::string error;
  if (!psx::atomic_write_file(argv[2], wav.data(), wav.size(), &error)) {
    std::fprintf(stderr, "spu_render: %s\n", error.c_str());
    return 1;
  }
  std::printf("spu_render: %zu frames -> %s\n", s_pcm.size() / 2, argv[2]);
  return 0;
}
