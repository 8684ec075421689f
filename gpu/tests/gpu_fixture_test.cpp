// gpu_trace fixtures run in-process: every hand-checked pixel listed in a fixture must match, and
// the whole VRAM must hash to the fixture's pinned SHA-256 (which the gpu_trace tool test checks too).
#include <fstream>
#include <sstream>
#include <string>

#include "gpu/tests/gpu_test_support.h"
#include "runtime/core/psx_sha256.h"

#ifndef TV_GPU_FIXTURE_DIR
#error "TV_GPU_FIXTURE_DIR must name gpu/tests/fixtures"
#endif

// Replays each text fixture into a freshly reset GPU: a line's first token picks GP0 or GP1, and
// the hex words after it go to that port in order. Expectations sit on comment lines, so a pixel
// check sees VRAM as the commands above it left it, while the pinned hash is compared once, after
// the last line.
TEST(GpuFixtures, HandCheckedPixelsAndPinnedHashes) {
  for (const char* name : {"blend_mask", "texture_clut", "lines_shading", "triangles_edges"}) {
    gpu_test_reset();
    std::ifstream in(std::string(TV_GPU_FIXTURE_DIR) + "/" + name + ".gpu");
    ASSERT_TRUE(in) << name;
    std::string line, pin;
    int checked = 0;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string op;
      ls >> op;
      if (op == "#") {
        std::string key;
        ls >> key;
        if (key == "expect-pixel") {
          int x, y;
          unsigned v;
          ls >> x >> y >> std::hex >> v;
          EXPECT_EQ(vram_at(x, y), v) << name << " at " << x << "," << y;
          ++checked;
        } else if (key == "expect-sha256") {
          ls >> pin;
        }
        continue;
      }
      // A trailing comment is cut off before the words are parsed, since std::stoul throws on a
      // token such as #.
      if (size_t h = line.find('#'); h != std::string::npos) line.resize(h);
      std::istringstream ws(line);
      ws >> op;
      std::string tok;
      while (ws >> tok) {
        const uint32_t w = (uint32_t)std::stoul(tok, nullptr, 16);
        if (op == "GP0") gpu_write_gp0(w);
        else if (op == "GP1") gpu_write_gp1(w);
      }
    }
    // Without this, a fixture with no expect-pixel line would pass with no pixel compared.
    EXPECT_GT(checked, 0) << name;
    uint8_t d[32];
    psx_sha256_compute(gpu_get_vram(), gpu_get_vram_bytes(), d);
    char hex[65];
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    EXPECT_EQ(pin, hex) << name;
  }
}
