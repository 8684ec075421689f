#include <cstring>
#include <random>

#include "media/tests/mdec_encoder.h"
#include "media/tests/mdec_fixture.h"
#include "testing/child_process.h"
#include "testing/golden_bytes.h"

namespace {

std::vector<uint8_t> save() {
  std::vector<uint8_t> block(mdec_snapshot_bytes());
  mdec_snapshot_write(block.data());
  return block;
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint32_t> colour_stream() {
  std::vector<uint8_t> rgb = mdec_test_picture_rgb(32, 32, 4);
  return mdec_test_stream(mdec_test_encode_rgb(rgb.data(), 32, 32, 5), 2, false, false);
}

TEST_F(MdecTest, SnapshotSizes) {
  EXPECT_EQ(mdec_snapshot_bytes(), 340u);
  mdec_init_model("source-2.6.2");
  EXPECT_EQ(mdec_snapshot_bytes(), 1253u);
}

// Saved in the middle of a command's parameters, and again with output pending, a restored
// device finishes with exactly the bytes an uninterrupted one produces.
TEST_F(MdecTest, SnapshotResumesMidCommandAndMidOutput) {
  std::vector<uint32_t> stream = colour_stream();
  write_words(stream);
  std::vector<uint8_t> whole = read_output();

  mdec_init_model(nullptr);
  size_t half = stream.size() - 40;
  write_words({stream.begin(), stream.begin() + static_cast<long>(half)});
  psx_cycle_count = 10000;
  std::vector<uint8_t> mid = save();
  mdec_init_model(nullptr);
  ASSERT_EQ(mdec_snapshot_read(mid.data(), static_cast<uint32_t>(mid.size())), 1);
  EXPECT_EQ(save(), mid);
  write_words({stream.begin() + static_cast<long>(half), stream.end()});
  std::vector<uint8_t> first(whole.size() / 2);
  for (size_t i = 0; i < first.size(); i += 4) {
    uint32_t w = mdec_dma_read_word();
    std::memcpy(&first[i], &w, 4);
  }
  std::vector<uint8_t> pending = save();
  mdec_init_model(nullptr);
  ASSERT_EQ(mdec_snapshot_read(pending.data(), static_cast<uint32_t>(pending.size())), 1);
  std::vector<uint8_t> rest = read_output();
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, whole);
  // The colour age travels, not the cycle: restored at a later cycle, the stamp moves with it.
  EXPECT_EQ(mdec_color_age_cycles(), 0u);
}

// Saved while the data port has read Y blocks of the macroblock still being received, a restored
// device decodes them again and the port goes on as in an uninterrupted run.
TEST_F(MdecTest, SnapshotInsideTheMacroblockThePortReads) {
  const std::vector<uint32_t> stream = colour_stream();
  write_words(stream);
  const std::vector<uint8_t> whole = read_output(true);
  mdec_init_model(nullptr);
  std::vector<uint8_t> got;
  auto read_waiting = [&got] {
    while (!(mdec_read(kMdecControl) & 0x80000000u)) {
      const uint32_t w = mdec_read(kMdecData);
      for (int i = 0; i < 4; i++) got.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
  };
  size_t sent = 0;
  for (;;) {
    ASSERT_LT(sent, stream.size());
    mdec_write(kMdecData, stream[sent++]);
    if (sent >= stream.size() / 2 && mdec_decode_partial_bytes() != 0) break;
    read_waiting();
  }
  const uint32_t w = mdec_read(kMdecData);  // the first word of the macroblock's Y1
  for (int i = 0; i < 4; i++) got.push_back(static_cast<uint8_t>(w >> (8 * i)));
  const uint32_t status = mdec_read(kMdecControl);
  const std::vector<uint8_t> mid = save();
  mdec_init_model(nullptr);
  ASSERT_EQ(mdec_snapshot_read(mid.data(), static_cast<uint32_t>(mid.size())), 1);
  EXPECT_EQ(save(), mid);
  EXPECT_EQ(mdec_read(kMdecControl), status);
  read_waiting();
  while (sent < stream.size()) {
    mdec_write(kMdecData, stream[sent++]);
    read_waiting();
  }
  EXPECT_EQ(got, whole);
}

struct AgeCase {
  const char* name;
  uint32_t version;
  int64_t age;
  uint64_t now;
  uint64_t want_age;  // mdec_color_age_cycles after the load
};

TEST_F(MdecTest, SnapshotColourAge) {
  const AgeCase cases[] = {
      {"age in the past", 2, 1000, 3000, 1000},
      {"age beyond the clock", 2, 5000, 3000, ~0ull},
      {"none", 2, -1, 3000, ~0ull},
      {"version 1 sentinel", 1, 1000, 3000, ~0ull},
      {"version 1 other age", 1, 999, 3000, 999},
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    mdec_init_model(nullptr);
    std::vector<uint8_t> block = save();
    put_u32(block, 0, c.version);
    put_u32(block, 332, static_cast<uint32_t>(c.age));
    put_u32(block, 336, static_cast<uint32_t>(static_cast<uint64_t>(c.age) >> 32));
    psx_cycle_count = c.now;
    ASSERT_EQ(mdec_snapshot_read(block.data(), static_cast<uint32_t>(block.size())), 1);
    EXPECT_EQ(mdec_color_age_cycles(), c.want_age);
  }
}

// An output restored with a ragged end delivers its last 1-3 bytes in the low bytes of a word,
// then counts as drained.
TEST_F(MdecTest, SnapshotRaggedOutput) {
  std::vector<uint8_t> block = save();
  put_u32(block, 328, 5);
  for (uint8_t b : {0x11, 0x22, 0x33, 0x44, 0x55}) block.push_back(b);
  ASSERT_EQ(mdec_snapshot_read(block.data(), static_cast<uint32_t>(block.size())), 1);
  EXPECT_EQ(mdec_read(kMdecData), 0x44332211u);
  EXPECT_EQ(mdec_read(kMdecData), 0x55u);
  EXPECT_EQ(mdec_read(kMdecData), 0u);
  MdecDebugState st;
  mdec_debug_get_state(&st);
  EXPECT_EQ(st.dma_read_underflows, 1u);
}

struct Refusal {
  const char* name;
  size_t at;
  uint32_t value;
  long resize;  // bytes added (negative: removed) after the patch
};

// Every malformed block is refused by validate, prepare and read, and leaves the device untouched.
TEST_F(MdecTest, SnapshotRefusals) {
  write_words(colour_stream());
  mdec_read(kMdecData);
  std::vector<uint8_t> good = save();
  uint32_t n = u32_at(good, 324), m = u32_at(good, 328);
  ASSERT_GT(m, 0u);
  const Refusal cases[] = {
      {"version 0", 0, 0, 0},
      {"version 3", 0, 3, 0},
      {"output_pos beyond output", 48, m + 1, 0},
      {"too many parameters", 324, 0x400001, 0},
      {"expected beyond limit", 8, 0x400001, 0},
      {"output too large", 328, 0x800001, 0},
      {"truncated body", 0, 2, -1},
      {"shorter than the fixed part", 0, 2, -static_cast<long>(good.size()) + 339},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    put_u32(bad, c.at, c.value);
    bad.resize(static_cast<size_t>(static_cast<long>(bad.size()) + c.resize));
    uint32_t size = static_cast<uint32_t>(bad.size());
    EXPECT_EQ(mdec_snapshot_validate(bad.data(), size), 0);
    EXPECT_EQ(mdec_snapshot_prepare(bad.data(), size), 0);
    EXPECT_EQ(mdec_snapshot_read(bad.data(), size), 0);
    EXPECT_EQ(save(), good);
  }
  EXPECT_EQ(mdec_snapshot_validate(nullptr, 400), 0);
  EXPECT_EQ(good.size(), 340u + 2 * n + m);
  EXPECT_EQ(mdec_snapshot_validate(good.data(), static_cast<uint32_t>(good.size())), 1);
}

// A block without the model's tail is refused with the model on; a tail from another block cost is
// refused; with the default decoder a tail is ignored.
TEST_F(MdecTest, SnapshotTailAcrossImplementations) {
  std::vector<uint8_t> plain = save();
  mdec_init_model("source-2.3");
  std::vector<uint8_t> tailed = save();
  ASSERT_EQ(tailed.size(), 1253u);
  EXPECT_EQ(mdec_snapshot_validate(plain.data(), static_cast<uint32_t>(plain.size())), 0);
  EXPECT_EQ(mdec_snapshot_read(tailed.data(), static_cast<uint32_t>(tailed.size())), 1);
  mdec_init_model("source-2.4.2");
  EXPECT_EQ(mdec_snapshot_validate(tailed.data(), static_cast<uint32_t>(tailed.size())), 0);
  struct TailField {
    const char* name;
    size_t at;  // from the start of the tail
    uint32_t value;
  };
  const TailField bad_fields[] = {{"magic", 0, 0x31464D54}, {"in_read", 456, 32},  {"in_count", 460, 33},
                                  {"phase", 480, 5},        {"clock", 516, 129},   {"clock low", 516, static_cast<uint32_t>(-475)},
                                  {"block_index", 496, 6},  {"pixel_read", 504, 49}, {"unqualified", 653, 1}};
  mdec_init_model("source-2.3");
  for (const TailField& f : bad_fields) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> bad = tailed;
    put_u32(bad, 340 + f.at, f.value);
    EXPECT_EQ(mdec_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), 0);
  }
  std::vector<uint8_t> longer = tailed;
  longer.push_back(0);
  EXPECT_EQ(mdec_snapshot_validate(longer.data(), static_cast<uint32_t>(longer.size())), 0);
  mdec_init_model(nullptr);
  EXPECT_EQ(mdec_snapshot_read(tailed.data(), static_cast<uint32_t>(tailed.size())), 1);
}

// The model's whole state travels: saved mid-stream and restored, it finishes like an
// uninterrupted run.
TEST_F(MdecTest, SnapshotSourceModelResumes) {
  auto run = [](const std::vector<uint32_t>& stream, size_t from, size_t stop_at, std::vector<uint32_t>& out) {
    size_t in = from;
    for (int guard = 0; guard < 100000; guard++) {
      if (in == stop_at) return in;
      while (in < stream.size() && in < stop_at && source_mdec.in_count < 32) mdec_dma_write_word(stream[in++]);
      mdec_source_advance(100);
      while (source_mdec.out_count) out.push_back(mdec_source_dma_read(nullptr));
      if (in == stream.size() && source_mdec.in_count == 0 && source_mdec.phase == 0) break;
    }
    return in;
  };
  std::vector<uint32_t> stream = colour_stream();
  mdec_init_model("source-2.3");
  std::vector<uint32_t> whole;
  run(stream, 0, stream.size(), whole);

  mdec_init_model("source-2.3");
  std::vector<uint32_t> parts;
  size_t at = run(stream, 0, stream.size() - 50, parts);
  std::vector<uint8_t> block = save();
  mdec_init_model("source-2.3");
  ASSERT_EQ(mdec_snapshot_read(block.data(), static_cast<uint32_t>(block.size())), 1);
  EXPECT_EQ(save(), block);
  run(stream, at, stream.size(), parts);
  EXPECT_EQ(parts, whole);
}

// Fuzzed blocks are refused or load cleanly, and the device keeps working either way. Under the
// model a loaded state may legitimately reach the model's fatal stop, so those run in a child.
TEST_F(MdecTest, SnapshotFuzz) {
  std::mt19937 rng(77);
  auto mutate = [&](std::vector<uint8_t> b) {
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < edits; i++) {
      size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0: b[at] = static_cast<uint8_t>(rng()); break;
        case 1: if (at + 4 <= b.size()) put_u32(b, at & ~size_t{3}, static_cast<uint32_t>(rng() % 0x900000)); break;
        case 2: b.resize(at); break;
        default: b.insert(b.end(), rng() % 64, static_cast<uint8_t>(rng())); break;
      }
      if (b.empty()) b.push_back(2);
    }
    return b;
  };
  auto exercise = [] {
    mdec_write(kMdecControl, 0x60000000u);
    mdec_read(kMdecControl);
    for (int i = 0; i < 64; i++) mdec_dma_write_word(0xFE000400u ^ static_cast<uint32_t>(i));
    uint32_t sink[64];
    mdec_dma_read_words(sink, 64);
    mdec_read(kMdecData);
  };
  write_words(colour_stream());
  std::vector<uint8_t> seed_default = save();
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> b = mutate(seed_default);
    mdec_snapshot_read(b.data(), static_cast<uint32_t>(b.size()));
    exercise();
  }
  TvChildResult r = tv_run_in_child({}, [&] {
    int loaded = 0;
    for (int round = 0; round < 300; round++) {
      mdec_init_model("source-2.3");
      std::vector<uint32_t> s = colour_stream();
      for (size_t i = 0; i < s.size() && i < 120; i++) mdec_dma_write_word(s[i]), mdec_source_advance(60);
      std::vector<uint8_t> b = mutate(save());
      if (mdec_snapshot_read(b.data(), static_cast<uint32_t>(b.size()))) {
        loaded++;
        for (int i = 0; i < 50; i++) mdec_source_advance(128), mdec_source_dma_read(nullptr);
        exercise();
      }
    }
    return loaded > 0 ? 0 : 3;  // some mutations must load, or only refusals were tested
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 2) << r.exit_code << "\n" << r.err;
}


TEST_F(MdecTest, SnapshotBytesAreFixed) {
  std::vector<uint32_t> stream = colour_stream();
  write_words({stream.begin(), stream.end() - 40});
  psx_cycle_count = 10000;
  // Mid-command: the two macroblocks already whole are decoded and wait as output.
  EXPECT_EQ(tv_bytes_fingerprint(save()), "2120:7978575712eb1fcb");
  write_words({stream.end() - 40, stream.end()});
  EXPECT_EQ(tv_bytes_fingerprint(save()), "3412:459e8c519ba6a2d8");
  mdec_init_model("source-2.3");
  for (size_t i = 0; i < 20; ++i) mdec_dma_write_word(stream[i]);
  mdec_source_advance(300);
  EXPECT_EQ(tv_bytes_fingerprint(save()), "1253:54064d556ae98cc9");
  mdec_init_model(nullptr);
}

}  // namespace
