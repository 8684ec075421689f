// Comparing one GPU trace run through gpu_trace on two back-ends: the trace table shared by the
// hardware back-ends' tests, the run, and the comparison by the trace's class:
//   exact   every word equal;
//   shaded  bit 15 equal and each 5-bit channel within the trace's bound. The software rasterizer
//           truncates its edge values, then its span values, towards the colour at the top and left
//           (and its modulation factor to a whole step): up to almost two steps off the exact value,
//           on that colour's side. A GPU interpolates exactly at the pixel's own coordinates and keeps
//           the top five bits of the rounded 8-bit result: under a step below the exact value;
//           dithering moves it by -4..+3 eighths of a step, and the software never dithers. Plain
//           Gouraud and modulated textures thus need 2, dithered Gouraud 3;
//   lines   each 5-bit channel within 1, except for a few pixels (line ends, half-way ties);
//   probe   textures whose texels encode their u, v (8000h | u | v << 6): the same pixels written
//           with the same bit 15, and decoded u, v within 1 (both sides sample a rotated or scaled
//           mapping at slightly different points).
// GPUREAD answers must agree too. A failing comparison writes a difference picture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TvTraceRun {
  int status = -1;  // as pclose reports it
  std::string out;  // everything gpu_trace printed on stdout
  std::vector<uint16_t> vram;  // empty when the run wrote none
};

// Runs `gpu_trace script --vram-out vram_file args` with `env` (assignments, may be empty) before it.
TvTraceRun tv_run_gpu_trace(const std::string& gpu_trace, const std::string& env, const std::string& script,
                            const std::string& args, const std::string& vram_file);
std::string tv_gpuread_lines(const std::string& out);

enum TvTraceClass { kTvTraceExact, kTvTraceShaded, kTvTraceLines, kTvTraceProbe };
struct TvTrace {
  std::string file;
  TvTraceClass cls;
  int allow;  // differing pixels tolerated (lines only)
  int tol;    // largest 5-bit channel difference (shaded and lines)
  bool skips_field = false;  // draws with an interlaced field skipped (a back-end slot of its own)
};
// The GPU fixtures and the hardware back-ends' traces, each with its class.
const std::vector<TvTrace>& tv_gpu_traces();
std::string tv_trace_name(const TvTrace& t);  // file name without folder and extension

struct TvTraceDiff {
  int bad = 0, first = -1;
};
TvTraceDiff tv_trace_compare(const TvTrace& t, const std::vector<uint16_t>& reference,
                             const std::vector<uint16_t>& other);
// Reference pixels in grey, differing ones in red.
void tv_write_diff_png(const std::string& path, const std::vector<uint16_t>& a, const std::vector<uint16_t>& b);
