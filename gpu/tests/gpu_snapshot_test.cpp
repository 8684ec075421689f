// The GPU state image: exact layout, round trip and refusals that leave the GPU untouched.
#include <cstring>
#include <vector>

#include "gpu/tests/gpu_test_support.h"
#include "testing/child_process.h"
#include "testing/golden_bytes.h"

// Saves the GPU as a flat little-endian image, patches single words of it and reads it back, so
// layout, restore and refusal are all checked on bytes. The helpers assemble values byte by byte
// and therefore depend on neither host byte order nor alignment. The plain image has 296 bytes;
// under the timing model a 236-byte queue block follows. The timed cases run in a child process,
// which is given the environment variables that select the model.
static uint32_t le32(const std::vector<uint8_t>& b, size_t o) {
  return (uint32_t)b[o] | (uint32_t)b[o + 1] << 8 | (uint32_t)b[o + 2] << 16 | (uint32_t)b[o + 3] << 24;
}
static uint16_t le16(const std::vector<uint8_t>& b, size_t o) { return (uint16_t)(b[o] | b[o + 1] << 8); }
static void put32(std::vector<uint8_t>* b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[o + i] = (uint8_t)(v >> (8 * i));
}

// The size is asked for on each call because it depends on the model in use.
static std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> b(gpu_snapshot_bytes());
  gpu_snapshot_write(b.data());
  return b;
}

// A GPU in a busy state: drawing and display fields set, a command half collected, an upload open.
static void make_busy_state() {
  // The Y offset -20 is packed as the 11-bit value 0x7EC and must appear in the image
  // sign-extended, as a full 32-bit -20 at offset 68.
  gp0({0xE1000235, 0xE2012345, 0xE3000000 | 7u << 10 | 3u, 0xE4000000 | 200u << 10 | 300u,
       0xE5000000 | (uint32_t)(-20 & 0x7FF) << 11 | 17u, 0xE6000002});
  gpu_write_gp1(0x0800002D);
  gpu_write_gp1(0x05000000 | 100u << 10 | 64u);
  gpu_write_gp1(0x10000007);
  // Six 16-bit pixels take three words, so after this one two are still due.
  gp0({0xA0000000, 0x00050006, 0x00020003, 0x11112222});  // 3 x 2 upload, one word in
}

TEST_F(GpuTest, SnapshotLayoutIsByteExact) {
  make_busy_state();
  std::vector<uint8_t> b = snapshot();
  ASSERT_EQ(b.size(), 296u);
  struct Field {
    size_t offset;
    uint32_t value;
  };
  // Offset 140 is the GP0 state, 2 while an upload is open. Offsets 208 and 212 are the words
  // collected and needed, both 3 for the upload's header, and 256 is the data words still due, 2
  // here. A field that moves breaks images already saved.
  const Field fields[] = {
      {0, 5}, {4, 1}, {8, 1}, {12, 0}, {16, 1}, {20, 0}, {28, 0x12345}, {36, 1}, {48, 3}, {52, 7}, {56, 300},
      {60, 200}, {64, 17}, {68, (uint32_t)-20}, {72, 1}, {80, 1}, {84, 1}, {92, 1}, {96, 1}, {112, 64}, {116, 100},
      {136, 2}, {140, 2}, {144, 0xA0000000}, {148, 0x00050006}, {208, 3}, {212, 3}, {216, 0xFFFFFFFF},
      {256, 2}, {280, 0x200}, {292, 2},
  };
  for (const Field& f : fields) EXPECT_EQ(le32(b, f.offset), f.value) << "offset " << f.offset;
  EXPECT_EQ(le16(b, 244), 6);  // write x
  EXPECT_EQ(le16(b, 246), 5);  // write y
  EXPECT_EQ(le16(b, 248), 3);  // write w
  EXPECT_EQ(le16(b, 250), 2);  // write h
  EXPECT_EQ(le16(b, 252), 2);  // column after one word
  EXPECT_EQ(memcmp(&b[288], "GPR1", 4), 0);
}

TEST_F(GpuTest, SnapshotRoundTripContinuesTheUpload) {
  make_busy_state();
  const std::vector<uint8_t> image = snapshot();
  // Resets the GPU and its texture page, so that the match below can come only from the loaded
  // image.
  gpu_write_gp1(0);
  gp0({0xE1000000});
  ASSERT_EQ(gpu_snapshot_read(image.data(), (uint32_t)image.size()), 1);
  EXPECT_EQ(snapshot(), image);
  EXPECT_EQ(gpu_read_gpustat() & 0x7F0000, 0x5A0000u) << "GPUSTAT shows the loaded display mode";
  // The first word went to (6, 5) and (7, 5). These two fill (8, 5), (6, 6), (7, 6) and (8, 6),
  // low half first, so the last pixel is 0x5555 and the state returns to 0.
  gp0({0x33334444, 0x55556666});
  EXPECT_EQ(g_gpu.gp0_state, 0);
  EXPECT_EQ(vram_at(8, 6), 0x5555);
}

TEST_F(GpuTest, SnapshotCorruptionsAreRefusedWithTheGpuUnchanged) {
  make_busy_state();
  const std::vector<uint8_t> good = snapshot();
  struct Row {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  // Many rows put a field one past its range: "remaining" is 0x40001 where a full 1024 x 512
  // upload needs 0x40000 words. Others, such as "state 1 full" and "read without size", hold
  // values that are legal alone but contradict another field.
  const Row rows[] = {
      {"tag", 288, 0x31525048},          {"texpage x", 0, 16},         {"texpage y", 4, 2},
      {"semi", 8, 4},                    {"window", 28, 0x100000},     {"area edge", 56, 1024},
      {"offset", 64, 1024},              {"offset low", 68, (uint32_t)-1025}, {"flag", 96, 2},
      {"hres1", 72, 4},                  {"display x", 112, 1024},     {"display y", 116, 512},
      {"h range", 124, 4096},            {"v range", 132, 1024},       {"gp0 state", 140, 5},
      {"collected", 208, 17},            {"state 1 full", 140, 1},     {"polyline x", 226, 2048},
      {"has prev", 240, 4},              {"remaining", 256, 0x40001},  {"read active", 260, 2},
      {"read without size", 260, 1},     {"upload edge", 276, 1025},   {"prev height", 284, 1024},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> bad = good;
    put32(&bad, r.offset, r.value);
    // State 1 means a command is still being collected, so having all 3 of its words contradicts
    // it.
    if (r.offset == 140 && r.value == 1) put32(&bad, 208, 3);  // 3 of 3 collected
    EXPECT_EQ(gpu_snapshot_validate(bad.data(), (uint32_t)bad.size()), 0) << r.what;
    EXPECT_EQ(gpu_snapshot_read(bad.data(), (uint32_t)bad.size()), 0) << r.what;
    // Comparing the whole image also catches a read that applied the fields before the bad one and
    // only then refused.
    EXPECT_EQ(snapshot(), good) << r.what << " changed the GPU";
  }
  EXPECT_EQ(gpu_snapshot_read(good.data(), (uint32_t)good.size() - 1), 0) << "one byte short";
  EXPECT_EQ(gpu_snapshot_read(nullptr, 296), 0);
  std::vector<uint8_t> upload_done = good;
  put32(&upload_done, 256, 0);
  EXPECT_EQ(gpu_snapshot_validate(upload_done.data(), 296), 0) << "state 2 with nothing expected";
  std::vector<uint8_t> collecting = good;
  put32(&collecting, 140, 1);
  put32(&collecting, 208, 2);
  EXPECT_EQ(gpu_snapshot_validate(collecting.data(), 296), 1) << "2 of 3 collected is fine";
}

TEST_F(GpuTest, SnapshotPresentWordEncodings) {
  std::vector<uint8_t> b = snapshot();
  struct Row {
    uint32_t word;
    int hold, skip;
  };
  // The low byte is the hold count. With 200h set, 100h is the skip flag: 205h gives 0 and 305h
  // gives 1. Without 200h, a nonzero hold reads as skip 1, as 001h shows.
  const Row rows[] = {{0x000, 0, 0}, {0x105, 5, 1}, {0x205, 5, 0}, {0x305, 5, 1}, {0x001, 1, 1}};
  for (const Row& r : rows) {
    put32(&b, 280, r.word);
    ASSERT_EQ(gpu_snapshot_read(b.data(), 296), 1) << std::hex << r.word;
    EXPECT_EQ(g_gpu.s_d24_present_hold, r.hold);
    EXPECT_EQ(g_gpu.s_d24_present_skip, r.skip);
  }
  // The buffer still holds the last row's word, 001h. A length one under 296 must leave it, and
  // the full length clears it.
  gpu_snapshot_mask_present_helpers(b.data(), 295);
  EXPECT_EQ(le32(b, 280), 0x001u) << "a short buffer is left alone";
  gpu_snapshot_mask_present_helpers(b.data(), 296);
  EXPECT_EQ(le32(b, 280), 0u);
}

TEST(GpuSnapshotTimed, QueueBlockFollowsAndForeignImagesAreRefused) {
  // Each check returns its own nonzero code, so the exit code tells which one failed.
  TvChildResult r = tv_run_in_child(
      {{{"PSX_GPU_DMA_MODEL", "source-2.2.2-bounded-linked-list"}, {"PSX_INPUT_ROUTE_FILE", "r"}}, {}}, [] {
        gpu_test_init();
        if (gpu_snapshot_bytes() != 296 + 236) return 1;
        std::vector<uint8_t> b = snapshot();
        if (memcmp(&b[296], "GSQ1", 4) != 0 || le32(b, 300) != 2) return 2;
        if (gpu_snapshot_read(b.data(), (uint32_t)b.size()) != 1) return 3;
        std::vector<uint8_t> other = b;
        put32(&other, 300, 1);  // taken under another model
        if (gpu_snapshot_validate(other.data(), (uint32_t)other.size())) return 4;
        std::vector<uint8_t> legacy = b;
        // A present word of 0 is accepted in a plain image, as SnapshotPresentWordEncodings shows,
        // but not under this model.
        put32(&legacy, 280, 0);  // present word without 200h
        if (gpu_snapshot_validate(legacy.data(), (uint32_t)legacy.size())) return 5;
        std::vector<uint8_t> credit = b;
        put32(&credit, 296 + 204, 257);
        return gpu_snapshot_validate(credit.data(), (uint32_t)credit.size()) ? 6 : 0;
      });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(GpuTest, SnapshotBytesAreFixed) {
  // The bytes come from make_busy_state, so changing a word there changes this pin even when the
  // layout stays the same.
  make_busy_state();
  EXPECT_EQ(tv_bytes_fingerprint(snapshot()), "296:4e84aa9e6d3f840e");
}

// A fixed image under the timing model reads and writes back byte for byte: the layout stays put.
TEST(GpuSnapshotTimed, QueueBlockBytesAreFixed) {
  TvChildResult r = tv_run_in_child(
      {{{"PSX_GPU_DMA_MODEL", "source-2.2.2-bounded-linked-list"}, {"PSX_INPUT_ROUTE_FILE", "r"}}, {}}, [] {
        static const char kImage[] =
      "050000000100000001000000000000000100000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000010000000000000001000000010000000000000001000000"
      "01000000000000000000000000000000400000006400000000020000000c000010000000000100000200000000000000"
      "350200e10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000100000001000000ffffffffffffffff00000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000002000000000000"
      "47505231020000004753513102000000452301e2031c00e32c2103e411603fe5020000e6000000a00600050003000200"
      "2222111100000000000000000000000000000000000000000000000000000000ffffffffffffffffffffffffffffffff"
      "ffffffffffffffffffffffffffffffffffffffff00000000000000000000000000000000000000000000000000000000"
      "ffff0000ffff0000ffff0000ffff0000ffff0000ffff0000ffff0000ffff0000ffff0000000000000000000000000000"
      "0000000000000000000000000000000009000000feffffff000000000000000000000000000000000000000000000000"
      "00000000";
        // sizeof counts the closing NUL too: 1065 / 2 rounds down to 532 bytes, 296 of state and
        // 236 of queue block.
        std::vector<uint8_t> image(sizeof kImage / 2);
        for (size_t i = 0; i < image.size(); ++i) image[i] = (uint8_t)std::stoul(std::string(kImage + 2 * i, 2), nullptr, 16);
        gpu_test_init();
        if (gpu_snapshot_read(image.data(), (uint32_t)image.size()) != 1) return 1;
        // Exit code 1 means the image was refused, 2 that it loaded but was written back
        // differently.
        return snapshot() == image ? 0 : 2;
      });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}
