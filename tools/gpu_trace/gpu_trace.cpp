// gpu_trace: runs a text script of GPU port traffic through the real GPU with the software
// back-end (or OpenGL or Vulkan at an internal scale) and prints the SHA-256 of VRAM.
//
// Script lines (# starts a comment; numbers are hexadecimal):
//   GP0 <word> [<word> ...]    GP1 <word>    GPUREAD [n]    GPUSTAT    VBLANK [n]
//
// Usage: gpu_trace SCRIPT [--png FILE] [--display-png FILE] [--vram-out FILE]
//                        [--renderer software|opengl|vulkan] [--scale N] [--render-thread N]
//                        [--translations BASE [--lang L]]
// --render-thread runs OpenGL's work on the render thread with N frames in flight; each VBLANK is a
// frame boundary. --translations loads BASE/translations as the program does, so the uploads get
// the tables' VRAM patches.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/png_write.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/host_ports.h"
#include "overlay/text_xlate.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_window.h"
#include "render/vk/vk_renderer.h"
#include "render/vk/vk_window.h"
#include "runtime/core/psx_sha256.h"

static bool write_png(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h) {
  std::string error;
  if (!png_publish_channels(path, rgb.data(), (uint32_t)w, (uint32_t)h, &error)) {
    fprintf(stderr, "gpu_trace: cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

static void vblank_edges(int n) {
  for (int i = 0; i < n; ++i) {
    gpu_vblank_tick();
    gl_renderer_render_thread_frame_boundary();
  }
}

int main(int argc, char** argv) {
  const char* script = nullptr;
  const char* png = nullptr;
  const char* display_png = nullptr;
  const char* vram_out = nullptr;
  const char* translations = nullptr;
  const char* lang = nullptr;
  bool opengl = false, vulkan = false, bad_option = false;
  int scale = 1, render_thread = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--png") && i + 1 < argc) png = argv[++i];
    else if (!strcmp(argv[i], "--vram-out") && i + 1 < argc) vram_out = argv[++i];
    else if (!strcmp(argv[i], "--renderer") && i + 1 < argc) {
      opengl = !strcmp(argv[++i], "opengl");
      vulkan = !strcmp(argv[i], "vulkan");
      bad_option |= !opengl && !vulkan && strcmp(argv[i], "software");
    } else if (!strcmp(argv[i], "--scale") && i + 1 < argc) {
      char* end = nullptr;
      scale = (int)strtol(argv[++i], &end, 10);
      bad_option |= *end || scale < 1 || scale > 32;
    }
    else if (!strcmp(argv[i], "--render-thread") && i + 1 < argc) {
      char* end = nullptr;
      render_thread = (int)strtol(argv[++i], &end, 10);
      bad_option |= *end || render_thread < 1 || render_thread > 8;
    }
    else if (!strcmp(argv[i], "--display-png") && i + 1 < argc) display_png = argv[++i];
    else if (!strcmp(argv[i], "--translations") && i + 1 < argc) translations = argv[++i];
    else if (!strcmp(argv[i], "--lang") && i + 1 < argc) lang = argv[++i];
    else if (!script && argv[i][0] != '-') script = argv[i];
    else
      bad_option = true;
  }
  // Vulkan's images hold at most four times the native size.
  bad_option |= vulkan && scale > 4;
  if (!script || bad_option || (lang && !translations)) {
    fprintf(stderr, "usage: gpu_trace SCRIPT [--png FILE] [--display-png FILE] [--vram-out FILE] [--renderer "
                    "software|opengl|vulkan] [--scale N] [--render-thread N] [--translations BASE [--lang L]]\n");
    return 2;
  }
  std::ifstream in(script);
  if (!in) {
    fprintf(stderr, "gpu_trace: cannot open %s\n", script);
    return 1;
  }
  // OpenGL draws into a hidden window's context; without one the run fails rather than falling back.
  SDL_Window* window = opengl ? gl_start_offscreen(scale) : nullptr;
  if (opengl && !window) {
    fprintf(stderr, "gpu_trace: the OpenGL renderer is not available\n");
    return 1;
  }
  // Vulkan takes the table first and sets up after the GPU, whose VRAM its first upload stages.
  SDL_Window* vk_window = vulkan ? vk_open_hidden_window() : nullptr;
  if (vulkan) VK_BACKEND.set_scale(scale);
  host_ports_install();  // the hardware tables, and the observer that tells the translator of uploads
  gr_set_backend(opengl ? 1 : vulkan ? 2 : 0);
  gpu_init();
  if (vulkan && (!vk_window || !vk_renderer_init_context(vk_window))) {
    fprintf(stderr, "gpu_trace: the Vulkan renderer is not available\n");
    vk_close_hidden_window(vk_window);
    return 1;
  }
  if (translations) text_xlate_init(translations, lang);
  // Both roads start with VRAM staged on the GPU, as the render thread's start stages it.
  if (opengl) gl_renderer_flush_cpu_uploads();
  if (render_thread && (!opengl || !gl_renderer_render_thread_start(render_thread))) {
    fprintf(stderr, "gpu_trace: the render thread needs the OpenGL renderer and could not start\n");
    return 1;
  }
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string op;
    if (!(ls >> op)) continue;
    std::vector<uint32_t> args;
    std::string tok;
    bool bad = false;
    while (ls >> tok) {
      char* end = nullptr;
      unsigned long v = strtoul(tok.c_str(), &end, 16);
      if (*end || v > 0xFFFFFFFFul) bad = true;
      args.push_back((uint32_t)v);
    }
    const uint32_t count = args.empty() ? 1 : args[0];
    if (bad) {
      fprintf(stderr, "gpu_trace: %s:%d: bad number\n", script, lineno);
      return 1;
    } else if (op == "GP0" && !args.empty()) {
      for (uint32_t w : args) gpu_write_gp0(w);
    } else if (op == "GP1" && args.size() == 1) {
      gpu_write_gp1(args[0]);
    } else if (op == "GPUREAD" && args.size() <= 1) {
      for (uint32_t i = 0; i < count; ++i) printf("GPUREAD %08X\n", gpu_read_gpuread());
    } else if (op == "GPUSTAT" && args.empty()) {
      printf("GPUSTAT %08X\n", gpu_read_gpustat());
    } else if (op == "VBLANK" && args.size() <= 1) {
      vblank_edges((int)count);
    } else {
      fprintf(stderr, "gpu_trace: %s:%d: cannot read '%s'\n", script, lineno, line.c_str());
      return 1;
    }
  }
  if (opengl) gl_renderer_sync_cpu();
  if (vulkan) vk_renderer_sync_cpu();
  if (opengl) printf("COHERENCE EVENTS %llu\n", (unsigned long long)gl_renderer_coh_total());
  if (render_thread) {
    char json[4096];
    gl_renderer_render_thread_json(json, sizeof json);
    printf("RENDER_THREAD {%s}\n", json);
  }
  uint8_t digest[32];
  psx_sha256_compute(gpu_get_vram(), gpu_get_vram_bytes(), digest);
  printf("VRAM SHA-256 ");
  for (uint8_t b : digest) printf("%02x", b);
  printf("\n");
  if (vram_out) {
    std::string error;
    if (!psx::atomic_write_file(vram_out, gpu_get_vram(), gpu_get_vram_bytes(), &error)) {
      fprintf(stderr, "gpu_trace: cannot write %s: %s\n", vram_out, error.c_str());
      return 1;
    }
  }
  if (png) {
    std::vector<uint8_t> rgb(1024 * 512 * 3);
    std::vector<uint32_t> argb(1024 * 512);
    gr_render_display(argb.data(), 1024 * 4, 0, 0, 1024, 512);
    for (size_t i = 0; i < argb.size(); ++i)
      for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = (uint8_t)(argb[i] >> (16 - 8 * c));
    if (!write_png(png, rgb, 1024, 512)) return 1;
  }
  if (display_png) {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    const int w = d.width, h = d.height;
    if (w <= 0 || h <= 0) {
      fprintf(stderr, "gpu_trace: the display shows no picture\n");
      return 1;
    }
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgb[((size_t)y * w + x) * 3];
        gpu_display_pixel_rgb(&d, x, y, &p[0], &p[1], &p[2]);
      }
    if (!write_png(display_png, rgb, w, h)) return 1;
  }
  gl_stop_offscreen(window);
  if (vulkan) vk_stop_offscreen(vk_window);
  return 0;
}
