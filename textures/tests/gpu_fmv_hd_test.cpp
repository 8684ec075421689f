// HD movie frames over synthetic movie folders: each case runs in a child, since the folder comes
// from the environment and the module keeps its state for the process.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/le_bytes.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/test_time.h"
#include "textures/gpu_fmv_hd.h"
#include "textures/tests/texture_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 64, kH = 48;  // the guest picture
constexpr int kThumb = 4;
constexpr uint64_t kCyclesPerSecond = 33868800;

// Grey level of thumbnail cell (i, j) of source frame f: neighbouring rows differ by 30, frames by 7.
uint8_t cell(int f, int i, int j) { return uint8_t(20 + f * 7 + i * 30 + j * 30); }

struct MovieSpec {
  uint32_t frames = 6, hd_per_source = 1, rate_num = 0, rate_den = 1;
  const char* magic = "FMVHD003";
  uint32_t lba_first = 100;
  bool lba_increasing = true;
  bool frame_files = true;
  int missing_frame = -1;
};

// index.bin: the compared area is rows 8..39 of the 48 reference rows, all columns.
std::vector<uint8_t> index_bytes(const MovieSpec& m) {
  const bool v3 = std::strcmp(m.magic, "FMVHD003") == 0;
  std::vector<uint8_t> b(v3 ? 64 : 56, 0);
  std::memcpy(b.data(), m.magic, 8);
  const uint32_t fields[] = {m.frames, kThumb, kThumb, m.hd_per_source, m.rate_num, m.rate_den, kW, 32, kW, kH};
  for (int i = 0; i < 10; ++i) psx_le_put32(&b[8 + 4 * i], fields[i]);
  psx_le_put32(&b[48], 0);
  psx_le_put32(&b[52], 8);
  if (v3) {
    psx_le_put32(&b[56], m.lba_first);
    psx_le_put32(&b[60], m.lba_first + 10 * m.frames);
  }
  for (uint32_t f = 0; f < m.frames; ++f)
    for (int j = 0; j < kThumb; ++j)
      for (int i = 0; i < kThumb; ++i) b.push_back(cell(int(f), i, j));
  if (v3)
    for (uint32_t f = 0; f < m.frames; ++f) {
      uint8_t v[4];
      psx_le_put32(v, m.lba_first + (m.lba_increasing ? 10 * f : 0));
      b.insert(b.end(), v, v + 4);
    }
  return b;
}

void write_movie(const fs::path& dir, const MovieSpec& m) {
  fs::create_directories(dir / "frames");
  const std::vector<uint8_t> idx = index_bytes(m);
  std::ofstream(dir / "index.bin", std::ios::binary).write(reinterpret_cast<const char*>(idx.data()), idx.size());
  if (!m.frame_files) return;
  for (uint32_t n = 0; n < m.frames * m.hd_per_source; ++n) {
    if (int(n) == m.missing_frame) continue;
    Bytes px(16 * 8 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = uint8_t(n), px[i + 1] = 7, px[i + 2] = 9, px[i + 3] = 255;
    char name[32];
    std::snprintf(name, sizeof name, "%06u.png", n);
    fixture_write((dir / "frames" / name).string(), fixture_png_pixels(16, 8, px));
  }
}

void write_list(const fs::path& root, const std::string& text) {
  fs::create_directories(root);
  std::ofstream(root / "liste.txt") << text;
}

// The guest picture of source frame f: its compared rows 8..39 (moved by shift lines), the edge rows
// repeated above and below; noise adds to the cells of odd columns and takes from the others.
std::vector<uint32_t> picture(int f, int shift = 0, int noise = 0) {
  std::vector<uint32_t> px(kW * kH, 0);
  for (int row = 0; row < kH; ++row)
    for (int x = 0; x < kW; ++x) {
      const int y = std::clamp(row - 8 - shift, 0, 31);
      const int g = cell(f, x / 16, y / 8) + (x / 16 % 2 ? noise : -noise);
      px[size_t(row) * kW + x] = uint32_t(g << 16 | g << 8 | g);
    }
  return px;
}

FmvHdTimeline at(int frame, uint64_t cycle = 0, uint32_t decodes = 1) {
  return {cycle, cycle / 1000 + 1, 1, 1, 100, int32_t(100 + 10 * frame), decodes};
}

// Looks up until an HD frame comes (the workers decode in the background); its red value is the
// HD frame number.
int shown(const std::vector<uint32_t>& px, const FmvHdTimeline& tl, int want = -1) {
  FmvHdFrame out{};
  const bool found = tv_wait_until([&] {
    return gpu_fmv_hd_lookup(px.data(), kW, kH, 0, &out, tl) && (want < 0 || int(out.pixels[0]) == want);
  }, 30);
  return found ? int(out.pixels[0]) : -1;
}

std::string debug() {
  char buf[1024];
  gpu_fmv_hd_debug_json(buf, sizeof buf);
  return buf;
}

int threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

void expect_child(const TvChildEnv& env, const std::function<int()>& body) {
  const TvChildResult r = tv_run_in_child(env, body, 60);
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace

TEST(FmvHd, BadIndexesAndListLinesAreSkipped) {
  TvTempDir dir("tv_fmv");
  const fs::path root = dir.path();
  MovieSpec bad_magic;
  bad_magic.magic = "FMVHD009";
  write_movie(root / "magic", bad_magic);
  MovieSpec v2;
  v2.magic = "FMVHD002";
  write_movie(root / "v2", v2);
  fs::create_directories(root / "huge");
  {
    std::vector<uint8_t> b = index_bytes(MovieSpec{});
    psx_le_put32(&b[8], 0x7FFFFFF0);
    std::ofstream(root / "huge" / "index.bin", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  MovieSpec flat;
  flat.lba_increasing = false;
  write_movie(root / "flat", flat);
  write_movie(root / "good", MovieSpec{});
  std::string list = "magic\nv2\r\nhuge\nflat\n# good\n\n../good\na:b\n.\n..\ngood\n";
  for (int i = 0; i < 20; ++i) {
    write_movie(root / ("m" + std::to_string(i)), MovieSpec{});
    list += "m" + std::to_string(i) + "\n";
  }
  write_list(root, list);
  expect_child({{{"PSX_FMV_HD_DIR", root.string()}}, {"PSX_FMV_HD_LEGACY"}}, [] {
    FmvHdFrame out;
    gpu_fmv_hd_lookup(picture(0).data(), kW, kH, 0, &out, at(0));
    return debug().find("\"movies\":16,") != std::string::npos ? 0 : (std::puts(debug().c_str()), 1);
  });
  const fs::path legacy = root / "legacy";
  write_movie(legacy / "v2", v2);
  write_movie(legacy / "good", MovieSpec{});
  write_list(legacy, "v2\ngood\n");
  for (const char* on : {"1", "yes"})
    expect_child({{{"PSX_FMV_HD_DIR", legacy.string()}, {"PSX_FMV_HD_LEGACY", on}}, {}}, [on] {
      FmvHdFrame out;
      gpu_fmv_hd_lookup(picture(0).data(), kW, kH, 0, &out, at(0));
      const bool both = debug().find("\"movies\":2,") != std::string::npos;
      return both == (std::strcmp(on, "1") == 0) ? 0 : 1;
    });
  expect_child({{{"PSX_FMV_HD_DIR", "0"}}, {}}, [] {
    FmvHdFrame out;
    const int r = gpu_fmv_hd_lookup(picture(0).data(), kW, kH, 0, &out, at(0));
    return r == 0 && debug().rfind("\"init\":1,\"enabled\":0,\"movies\":0,", 0) == 0 ? 0 : 1;
  });
}

TEST(FmvHd, MatchingTrackingAndShutdown) {
  TvTempDir dir("tv_fmv");
  write_movie(dir.path() / "a", MovieSpec{});
  write_list(dir.path(), "a\n");
  expect_child({{{"PSX_FMV_HD_DIR", dir.str()}}, {}}, [] {
    const int before = threads();
    if (shown(picture(2), at(2), 2) != 2) return 1;
    if (threads() != before + 6) return 2;
    // Distance 10..14: kept while tracking, refused as a new match.
    FmvHdFrame out;
    if (shown(picture(3, 0, 12), at(3), 3) != 3) return 3;
    gpu_fmv_hd_reset_tracking();
    if (gpu_fmv_hd_lookup(picture(3, 0, 12).data(), kW, kH, 0, &out, at(3)) != 0) return 4;
    if (shown(picture(4, -8), at(4), 4) != 4) return 5;  // the picture moved up 8 lines
    if (debug().find("\"dy\":-8,") == std::string::npos) return 6;
    // Another sector: only frame 0 may be on screen, and it is far from this picture.
    if (gpu_fmv_hd_lookup(picture(5).data(), kW, kH, 0, &out, at(0)) != 0) return 11;
    const std::string d = debug();
    for (const char* key : {"\"queries\":", "\"hd_frames\":", "\"misses\":", "\"last_src\":[64,48]",
                            "\"last_best_dist\":", "\"cur_src\":", "\"dy\":", "\"stream_lba\":100", "\"decode_serial\":1"})
      if (d.find(key) == std::string::npos) return 7;
    uint64_t hd = 0, queries = 0, misses = 0;
    gpu_fmv_hd_stats(&hd, &queries, &misses);
    gpu_fmv_hd_shutdown();
    // A joined thread can stay listed in /proc for a moment after its join returns (seen under load).
    if (!tv_wait_until([&] { return threads() == before; }, 30)) return 8;
    uint64_t hd2 = 0, queries2 = 0;
    gpu_fmv_hd_stats(&hd2, &queries2, nullptr);
    if (hd2 != hd || queries2 != queries || misses < 2) return 9;
    return debug().rfind("\"init\":0,", 0) == 0 ? 0 : 10;
  });
}

TEST(FmvHd, InBetweenFramesAndEarlierFallback) {
  TvTempDir dir("tv_fmv");
  MovieSpec m;
  m.hd_per_source = 4, m.rate_num = 15, m.rate_den = 1;  // a source frame lasts 2,257,920 cycles
  m.missing_frame = 4 * 2 + 2;
  write_movie(dir.path() / "a", m);
  write_list(dir.path(), "a\n");
  expect_child({{{"PSX_FMV_HD_DIR", dir.str()}}, {}}, [] {
    const uint64_t period = kCyclesPerSecond / 15;
    if (shown(picture(1), at(1, 1000), 4) != 4) return 1;
    if (shown(picture(1), at(1, 1000 + period / 4 + 10), 5) != 5) return 2;
    if (shown(picture(1), at(1, 1000 + 3 * period), 7) != 7) return 3;  // stays at step 3
    // Source frame 2, step 2 has no file: step 1 shows instead once 10 failed.
    if (shown(picture(2), at(2, 9000000), 8) != 8) return 4;
    const uint64_t since = 9000000;
    const int got = shown(picture(2), at(2, since + period / 2 + 10), 9);
    if (got != 9) return 5;
    // A new decode of the same source frame restarts the timing.
    FmvHdFrame out;
    const bool restarted = tv_wait_until([&] {
      return gpu_fmv_hd_lookup(picture(2).data(), kW, kH, 0, &out, at(2, since + period * 3 / 4 + 10, 2)) &&
             out.pixels[0] == 8;
    }, 30);
    return restarted ? 0 : 6;
  });
}
