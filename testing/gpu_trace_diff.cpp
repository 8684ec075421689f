/*
 * Runs a trace script through the shell, reads back the VRAM image it dumped, and compares two
 * such images word by word under the rule of the trace's class. An image is 1024 by 512 words of
 * 16 bits, row after row, which both the run and the picture rely on. The comparison only counts
 * differences; holding the count against the trace's allowance is left to the caller.
 */
#include "testing/gpu_trace_diff.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/run_command.h"

TvTraceRun tv_run_gpu_trace(const std::string& gpu_trace, const std::string& env, const std::string& script,
                            const std::string& args, const std::string& vram_file) {
  TvTraceRun r;
  // The assignments stand before timeout, which would otherwise take them for the command to run.
  // Paths are quoted but not escaped, so they must hold no single quote.
  const std::string cmd =
      env + " " + tv_timeout_prefix() + gpu_trace + " '" + script + "' --vram-out '" + vram_file + "' " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  std::ifstream in(vram_file, std::ios::binary);
  r.vram.resize(1024 * 512);
  // A missing file, or one shorter than 1 MiB, leaves the image empty, not partly filled.
  if (!in.read((char*)r.vram.data(), (std::streamsize)(r.vram.size() * 2))) r.vram.clear();
  return r;
}

std::string tv_gpuread_lines(const std::string& out) {
  std::istringstream in(out);
  std::string line, keep;
  while (std::getline(in, line))
    if (line.rfind("GPUREAD", 0) == 0) keep += line + "\n";
  return keep;
}

namespace {

bool close_enough(uint16_t a, uint16_t b, int tol) {
  if ((a ^ b) & 0x8000) return false;
  // Shifts 0, 5 and 10 pick the three channels. With tol 2, 10 against 12 passes and 10 against 13
  // fails.
  for (int sh = 0; sh < 15; sh += 5)
    if (std::abs((int)((a >> sh) & 31) - (int)((b >> sh) & 31)) > tol) return false;
  return true;
}

bool probe_close(uint16_t a, uint16_t b) {
  if ((a == 0) != (b == 0) || ((a ^ b) & 0x8000)) return false;
  // For example 8041h (u 1, v 1) and 8082h (u 2, v 2) agree, while 8043h (u 3) against 8041h does
  // not.
  return std::abs((a & 63) - (b & 63)) <= 1 && std::abs(((a >> 6) & 63) - ((b >> 6) & 63)) <= 1;
}

}  // namespace

const std::vector<TvTrace>& tv_gpu_traces() {
  static const std::vector<TvTrace> traces = {
      {TV_GPU_FIXTURES "/blend_mask.gpu", kTvTraceExact, 0, 0},
      {TV_GPU_FIXTURES "/texture_clut.gpu", kTvTraceExact, 0, 0},
      {TV_GPU_FIXTURES "/lines_shading.gpu", kTvTraceLines, 6, 1},
      {TV_GPU_FIXTURES "/triangles_edges.gpu", kTvTraceExact, 0, 0},
      {TV_GL_TRACES "/vram_ops.gpu", kTvTraceExact, 0, 0},
      {TV_GL_TRACES "/depth24.gpu", kTvTraceExact, 0, 0},
      {TV_GL_TRACES "/flat_prims.gpu", kTvTraceExact, 0, 0},
      {TV_GL_TRACES "/flat_state.gpu", kTvTraceExact, 0, 0, true},
      {TV_GL_TRACES "/gouraud.gpu", kTvTraceShaded, 0, 2},
      {TV_GL_TRACES "/gouraud_dither.gpu", kTvTraceShaded, 0, 3},
      {TV_GL_TRACES "/lines.gpu", kTvTraceLines, 48, 1},
      {TV_GL_TRACES "/tex_sprites.gpu", kTvTraceExact, 0, 0},
      {TV_GL_TRACES "/tex_shaded.gpu", kTvTraceShaded, 0, 2},
      {TV_GL_TRACES "/tex_mapped.gpu", kTvTraceProbe, 0, 0},
      {TV_GL_TRACES "/short_lines.gpu", kTvTraceExact, 0, 0, false, true},
      {TV_GL_TRACES "/gp1_resets.gpu", kTvTraceExact, 0, 0},
      {TV_GL_TRACES "/rect_flips.gpu", kTvTraceExact, 0, 0},
  };
  return traces;
}

std::string tv_trace_name(const TvTrace& t) {
  // Without a slash, npos + 1 wraps to 0 and the whole string is kept.
  std::string s = t.file.substr(t.file.find_last_of('/') + 1);
  return s.substr(0, s.find('.'));
}

TvTraceDiff tv_trace_compare(const TvTrace& t, const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  TvTraceDiff d;
  // Just the common length is compared, so an empty image yields no differences; check for one
  // beforehand.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool ok = t.cls == kTvTraceExact   ? a[i] == b[i]
                    : t.cls == kTvTraceProbe ? probe_close(a[i], b[i])
                                             : close_enough(a[i], b[i], t.tol);
    if (!ok && d.bad++ == 0) d.first = (int)i;
  }
  return d;
}

void tv_write_diff_png(const std::string& path, const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  std::vector<uint8_t> rgb(1024 * 512 * 3);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // The channels sum to at most 93, so grey stops at 93 * 255 / 93 / 3 = 85 and red stands out.
    const uint8_t grey = (uint8_t)(((a[i] & 31) + ((a[i] >> 5) & 31) + ((a[i] >> 10) & 31)) * 255 / 93 / 3);
    rgb[i * 3] = a[i] != b[i] ? 255 : grey;
    rgb[i * 3 + 1] = a[i] != b[i] ? 0 : grey;
    rgb[i * 3 + 2] = a[i] != b[i] ? 0 : grey;
  }
  stbi_write_png(path.c_str(), 1024, 512, 3, rgb.data(), 1024 * 3);
}
