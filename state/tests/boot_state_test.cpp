// The machine snapshot: round trips, the header check, the loader's refusals (the machine untouched
// and its later frames unchanged), raw mode and the VRAM mirror, peek, fuzzing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/byte_cursor.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"
#include "media/spu.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/gte.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/psx_cycles.h"
#include "state/boot_state.h"
#include "state/tests/fakes/state_fakes.h"
#include "state/tests/state_machine.h"
#include "testing/temp_dir.h"

namespace {

// Saves, captures and loads the emulated machine and compares whole captures byte for byte, so a
// difference in any captured section shows. SetUp resets the fakes and powers the shared machine
// on before a test body runs; state_machine_make_busy then puts it in a state chosen by number.
// Bad blobs are made by splitting a raw capture into sections, changing something and joining it
// again, or by patching and cutting the bytes in place. The load helper follows an accepted blob
// with the resyncs the machine needs before it can run on.
class BootStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_fakes_reset();
    state_machine_power_on();
  }
};

// Loads as the safe-point poll does: a successful load re-derives the device schedule.
int load(const std::vector<uint8_t>& blob, uint32_t entry = kStateTestEntry) {
  const int ok = boot_state_load_buffer(blob.data(), blob.size(), kStateTestBios, entry, &g_state_cpu);
  // The resyncs run just for an accepted blob, so after a refusal a changed machine can be put
  // down to the loader alone.
  if (ok) {
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
  }
  return ok;
}

// Sections as framed, raw only (a capture), with helpers to rebuild a blob from them.
struct Framed {
  // Word 1 is the version, 2 to 4 the BIOS, entry and code-generator hash, 7 the section count and
  // 8 the memory layout; nine words make the 36-byte header.
  uint32_t words[9];
  struct Sec {
    uint32_t id, enc;
    std::vector<uint8_t> payload;
  };
  std::vector<Sec> secs;
};

// Expects a well-formed blob, as the count and lengths are used as read. Payloads stay as stored,
// so a compressed section's size here is its compressed length.
Framed split(const std::vector<uint8_t>& blob) {
  Framed f;
  PsxByteReader r(blob.data(), blob.size());
  for (uint32_t& w : f.words) w = r.u32();
  for (uint32_t i = 0; i < f.words[7]; ++i) {
    Framed::Sec s;
    s.id = r.u32();
    s.enc = r.u32();
    const uint64_t n = r.u64();
    s.payload.resize(n);
    r.bytes(s.payload.data(), n);
    f.secs.push_back(std::move(s));
  }
  return f;
}

// Word 7 is rewritten from the sections present, so a test that adds or drops one reaches the
// check it is after and does not stop at a wrong count. Section lengths come from the payloads
// too; the other header words are copied.
std::vector<uint8_t> join(const Framed& f, bool fix_count = true) {
  std::vector<uint8_t> out(36);
  PsxByteWriter w(out.data(), 36);
  for (int i = 0; i < 9; ++i) w.u32(i == 7 && fix_count ? uint32_t(f.secs.size()) : f.words[i]);
  for (const Framed::Sec& s : f.secs) {
    uint8_t h[16];
    PsxByteWriter hw(h, 16);
    hw.u32(s.id);
    hw.u32(s.enc);
    hw.u64(s.payload.size());
    out.insert(out.end(), h, h + 16);
    out.insert(out.end(), s.payload.begin(), s.payload.end());
  }
  return out;
}

// Gives the first section with the id, or null. The pointer goes into f.secs, so adding or erasing
// a section can invalidate it.
Framed::Sec* find(Framed& f, uint32_t id) {
  for (Framed::Sec& s : f.secs)
    if (s.id == id) return &s;
  return nullptr;
}

TEST_F(BootStateTest, CompressedRoundTripRestoresEverything) {
  state_machine_make_busy(1);
  const std::vector<uint8_t> before = state_machine_capture();
  const std::vector<uint8_t> saved = state_machine_save();
  ASSERT_FALSE(saved.empty());
  EXPECT_LT(saved.size(), before.size() / 2) << "large sections are compressed";
  state_machine_make_busy(2);
  // The second state has to differ, or the final comparison would pass even if the load did
  // nothing.
  ASSERT_NE(state_machine_capture(), before);
  testing::internal::CaptureStderr();
  ASSERT_EQ(load(saved), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: load_timing read=0.0 inflate="), std::string::npos) << err;
  EXPECT_EQ(state_machine_capture(), before);
  // SetUp cleared the fakes, so 1 means this one load told the plug-ins once.
  EXPECT_EQ(g_state_fakes.mod_notified, 1);
}

TEST_F(BootStateTest, RawCaptureLoadCaptureIsIdentical) {
  state_machine_make_busy(3);
  const std::vector<uint8_t> a = state_machine_capture();
  state_machine_make_busy(4);
  ASSERT_EQ(load(a), 1);
  EXPECT_EQ(state_machine_capture(), a);
}

// A GTE register move after `cpu`'s words were last written raw: the whole block is canonicalised
// first, as if nothing were known about it.
CPUState moved_from_raw(CPUState cpu, bool ctrl, uint32_t reg, uint32_t value) {
  // cpu is a copy, so the live machine keeps its words while the expected result is worked out.
  gte_canonicalize_cpu_state(&cpu);
  ctrl ? gte_write_ctrl(&cpu, reg, value) : gte_write_data(&cpu, reg, value);
  return cpu;
}

// GTE words no running machine leaves (narrow registers not extended, stale derived words).
void put_non_canonical_gte_words(CPUState* cpu) {
  cpu->gte_data[1] = 0x12348000;    // VZ0: sign-extends
  cpu->gte_data[7] = 0xFFFF1234;    // OTZ: zero-extends
  cpu->gte_data[9] = 0x0000F000;    // IR1: negative once extended, which IRGB/ORGB follow
  cpu->gte_data[15] = 0xDEADBEEF;   // SXYP: mirrors SXY2
  cpu->gte_data[28] = 0x1234;       // IRGB
  cpu->gte_data[31] = 3;            // LZCR: follows LZCS
  cpu->gte_ctrl[26] = 0x00008000;   // H: sign-extends
  cpu->gte_ctrl[31] = 0x00002FFF;   // FLAG: low bits dropped, summary set
  // Tells the GTE code that the words no longer count as canonical; the direct stores above bypass
  // the register moves that would extend and derive them.
  psx_cpu_gte_words_written_raw(cpu);
}

// Every writer of raw GTE words: after it, the next register move canonicalises the whole block
// first, even when the block was known canonical before the writer ran.
TEST_F(BootStateTest, AfterEveryRawGteWriterTheNextMoveCanonicalisesTheWholeBlock) {
  state_machine_make_busy(9);
  put_non_canonical_gte_words(&g_state_cpu);
  const std::vector<uint8_t> odd = state_machine_capture();
  struct Writer {
    const char* name;
    void (*run)(const std::vector<uint8_t>& odd);
  };
  const Writer writers[] = {
      {"power-on", [](const std::vector<uint8_t>&) { state_machine_power_on(); }},
      {"state load", [](const std::vector<uint8_t>& odd) { ASSERT_EQ(load(odd), 1); }},
      {"test fill", [](const std::vector<uint8_t>&) { state_machine_make_busy(11); }},
  };
  struct Move {
    bool ctrl;
    uint32_t reg, value;
  };
  // Moves that leave the odd words alone, so only the whole-block pass can fix them.
  const Move moves[] = {{false, 0, 0x00050006}, {false, 24, 0x80000000}, {true, 5, 0xFFFFFFEC}, {true, 13, 7}};
  for (const Writer& w : writers) {
    for (const Move& m : moves) {
      state_machine_make_busy(10);
      gte_write_data(&g_state_cpu, 2, 0x12345678);  // the live block is now known canonical
      w.run(odd);
      // The expected words must be taken here, between the writer and the live move, because both
      // start from what the writer left.
      const CPUState want = moved_from_raw(g_state_cpu, m.ctrl, m.reg, m.value);
      m.ctrl ? gte_write_ctrl(&g_state_cpu, m.reg, m.value) : gte_write_data(&g_state_cpu, m.reg, m.value);
      EXPECT_EQ(std::memcmp(g_state_cpu.gte_data, want.gte_data, sizeof want.gte_data), 0)
          << w.name << (m.ctrl ? ", CTC2 " : ", MTC2 ") << m.reg;
      EXPECT_EQ(std::memcmp(g_state_cpu.gte_ctrl, want.gte_ctrl, sizeof want.gte_ctrl), 0)
          << w.name << (m.ctrl ? ", CTC2 " : ", MTC2 ") << m.reg;
    }
  }
}

// Words load as stored and a fresh machine keeps its zero words (LZCR 0, not the 32 a move would
// give it) until the guest's first GTE move, so states and digests taken before it stay the same.
TEST_F(BootStateTest, GteWordsStayAsStoredUntilTheFirstMove) {
  const std::vector<uint8_t> fresh = state_machine_capture();
  for (uint32_t w : g_state_cpu.gte_data) EXPECT_EQ(w, 0u);
  for (uint32_t w : g_state_cpu.gte_ctrl) EXPECT_EQ(w, 0u);

  state_machine_make_busy(9);
  put_non_canonical_gte_words(&g_state_cpu);
  const CPUState stored = g_state_cpu;
  const std::vector<uint8_t> odd = state_machine_capture();
  // The fresh blob comes last because the LZCR check after the loop reads the machine it leaves.
  for (const std::vector<uint8_t>* blob : {&odd, &fresh}) {
    state_machine_make_busy(10);
    gte_write_data(&g_state_cpu, 2, 0x12345678);
    ASSERT_EQ(load(*blob), 1);
    EXPECT_EQ(state_machine_capture(), *blob) << "a load, then a save, gives the same bytes";
  }
  EXPECT_EQ(g_state_cpu.gte_data[31], 0u) << "LZCR of the fresh machine";
  // The loop left the fresh state in place, so the odd one is loaded again before its words are
  // compared.
  ASSERT_EQ(load(odd), 1);
  EXPECT_EQ(std::memcmp(g_state_cpu.gte_data, stored.gte_data, sizeof stored.gte_data), 0);
  EXPECT_EQ(std::memcmp(g_state_cpu.gte_ctrl, stored.gte_ctrl, sizeof stored.gte_ctrl), 0);
}

TEST_F(BootStateTest, HeaderLayoutAndSectionOrder) {
  const std::vector<uint8_t> a = state_machine_capture();
  Framed f = split(a);
  EXPECT_EQ(f.words[0], kBootStateMagic);
  EXPECT_EQ(f.words[1], 17u);
  EXPECT_EQ(f.words[2], kStateTestBios);
  EXPECT_EQ(f.words[3], kStateTestEntry);
  EXPECT_EQ(f.words[4], 0x68AD6057u);
  EXPECT_EQ(f.words[5], 37u);
  EXPECT_EQ(f.words[6], 19u);
  EXPECT_EQ(f.words[8], 0x6517172Cu);
  std::vector<uint32_t> ids;
  for (const auto& s : f.secs) ids.push_back(s.id);
  // The order is fixed but not ascending: 23, 24 and 26 follow 2, and 14 follows 16.
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 23, 24, 26, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 31}));
  EXPECT_EQ(find(f, 1)->payload.size(), 592u);
  EXPECT_EQ(find(f, 4)->payload.size(), 12u);
  EXPECT_EQ(find(f, 5)->payload.size(), 48u);
  EXPECT_EQ(find(f, 8)->payload.size(), 1048576u);
  // Compressed mode: small sections stay raw, the CPU section (592 bytes) is compressed.
  Framed c = split(state_machine_save());
  EXPECT_EQ(find(c, 1)->enc, 1u);
  EXPECT_EQ(find(c, 4)->enc, 0u);
  EXPECT_EQ(find(c, 18)->enc, 0u);
}

TEST_F(BootStateTest, PluginSectionSelectsVersion18) {
  g_state_fakes.mod_blob = {1, 2, 3, 4, 5};
  g_state_fakes.mod_layout_cookie = 0x51;
  const std::vector<uint8_t> a = state_machine_capture();
  Framed f = split(a);
  // The fake's non-empty record blob adds section 22 and raises the version from 17 to 18.
  EXPECT_EQ(f.words[1], 18u);
  ASSERT_EQ(f.secs.back().id, 22u);
  ASSERT_EQ(load(a), 1);
  ASSERT_EQ(g_state_fakes.mod_read.size(), 1u);
  EXPECT_EQ(g_state_fakes.mod_read[0], g_state_fakes.mod_blob);
  // Without its section a version-18 state is refused; a version-17 one while a participant exists too.
  f.secs.pop_back();
  EXPECT_EQ(load(join(f)), 0);
  f.words[1] = 17;
  EXPECT_EQ(load(join(f)), 0);
}

// One header word to overwrite and the exact reason it must give. The word is an index: the BIOS
// case uses 2, so its four bytes start at offset 8.
struct HeaderCase {
  const char* name;
  int word;
  uint32_t value;
  const char* reason;
};

TEST_F(BootStateTest, HeaderCheckReasons) {
  const std::vector<uint8_t> a = state_machine_capture();
  char reasons[256];
  const HeaderCase cases[] = {
      {"magic", 0, 0x50535843, "magic=50535843(want 50535842)"},
      {"version", 1, 16, "version=16(want 17..18)"},
      {"bios", 2, 0x99, "bios=00000099(want 00001234)"},
      {"entry", 3, 0x80020000, "entry=80020000(want 80010000)"},
      {"codegen hash", 4, 1, "codegen_hash=00000001(want 68AD6057)"},
      {"abi", 5, 36, "abi_tag=36(want 37)"},
      {"codegen version", 6, 18, "codegen_ver=18(want 19)"},
      {"8 MiB RAM", 8, 0x6517172Cu ^ 0x384D4252u, "main_ram=8MiB(want 2MiB)"},
      {"other layout", 8, 0x1111, "enhancement_memory_layout_or_execution_profile_or_host_provider"},
  };
  for (const HeaderCase& c : cases) {
    std::vector<uint8_t> b = a;
    PsxByteWriter(b.data() + 4 * c.word, 4).u32(c.value);
    EXPECT_EQ(boot_state_check_buffer(b.data(), b.size(), kStateTestBios, kStateTestEntry, reasons, sizeof reasons), 0)
        << c.name;
    EXPECT_STREQ(reasons, c.reason) << c.name;
    const std::vector<uint8_t> before = state_machine_capture();
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(b), 0) << c.name;
    // The load prints the same reason as the check, in a single line; the three escaped bytes are
    // a dash in UTF-8.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("boot_state: reject \xE2\x80\x94 ") + c.reason + "\n");
    EXPECT_EQ(state_machine_capture(), before) << c.name;
  }
  EXPECT_EQ(boot_state_check_buffer(a.data(), 35, 0, 0, reasons, sizeof reasons), 0);
  EXPECT_STREQ(reasons, "missing_or_truncated");
  // The length given is greater than the vector's, so this relies on the size being refused before
  // anything that far is read.
  EXPECT_EQ(boot_state_check_buffer(a.data(), kBootStateMaxBytes + 1, 0, 0, reasons, sizeof reasons), 0);
  EXPECT_STREQ(reasons, "too_large");
  // Several mismatches: joined by commas, cut to the buffer; no buffer gives the same result.
  std::vector<uint8_t> b = a;
  // Twelve bytes from offset 4 cover words 1 to 3: version, BIOS and entry. Their reasons come out
  // in header order.
  PsxByteWriter w(b.data() + 4, 12);
  w.u32(16);
  w.u32(7);
  w.u32(8);
  EXPECT_EQ(boot_state_check_buffer(b.data(), b.size(), kStateTestBios, kStateTestEntry, reasons, sizeof reasons), 0);
  EXPECT_STREQ(reasons, "version=16(want 17..18),bios=00000007(want 00001234),entry=00000008(want 80010000)");
  // Sixteen bytes hold 15 characters and the NUL, so the text stops right after the word want.
  char small[16];
  EXPECT_EQ(boot_state_check_buffer(b.data(), b.size(), kStateTestBios, kStateTestEntry, small, sizeof small), 0);
  EXPECT_STREQ(small, "version=16(want");
  EXPECT_EQ(boot_state_check_buffer(b.data(), b.size(), kStateTestBios, kStateTestEntry, nullptr, 0), 0);
  EXPECT_EQ(boot_state_check_buffer(a.data(), a.size(), kStateTestBios, kStateTestEntry, nullptr, 0), 1);
}

// Every refusal leaves the machine byte-identical, and the machine then runs on exactly as it would have.
TEST_F(BootStateTest, RefusalsLeaveTheMachineUntouched) {
  state_machine_make_busy(5);
  const std::vector<uint8_t> good = state_machine_capture();
  const std::vector<uint8_t> packed = state_machine_save();
  // The blobs come from state 5 and the live machine is in state 6, so a section applied before a
  // refusal would show in the capture.
  state_machine_make_busy(6);
  const std::vector<uint8_t> live = state_machine_capture();
  // Runs ahead to record where the machine should be 600000 cycles on; the load that follows takes
  // it back to the starting point.
  psx_advance_cycles_slow(600000);
  const std::vector<uint8_t> later = state_machine_capture();
  ASSERT_EQ(load(live), 1);

  const Framed base = split(good);
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
    const char* line;  // expected in stderr
  };
  std::vector<Case> cases;
  // Works on a copy of base, so edits do not add up from case to case. The third argument is given
  // where the usual framing message is not the one expected.
  auto edited = [&](const char* name, auto fn, const char* line = "incomplete, duplicate") {
    Framed f = base;
    fn(f);
    cases.push_back({name, join(f), line});
  };
  auto cut = [&](const char* name, size_t n, const char* line) {
    cases.push_back({name, std::vector<uint8_t>(good.begin(), good.begin() + n), line});
  };
  cut("35 bytes", 35, "missing_or_truncated");
  // A section header has 16 bytes: this stops after the id and the encoding, before the length.
  cut("inside a section header", 36 + 8, "incomplete, duplicate");
  cut("inside a payload", 36 + 16 + 100, "incomplete, duplicate");
  cut("before the last section", good.size() - 16 - 64, "incomplete, duplicate");
  {
    std::vector<uint8_t> b = good;
    // The length field lies 8 bytes into the first section header. Claiming 593 bytes makes the
    // next header start one byte late.
    PsxByteWriter(b.data() + 36 + 8, 8).u64(592 + 1);  // CPU section length
    cases.push_back({"section length", b, "incomplete, duplicate"});
    b = good;
    b.push_back(0);
    cases.push_back({"trailing bytes", b, "incomplete, duplicate"});
    b = good;
    b[0] ^= 0x40;
    cases.push_back({"magic", b, "magic="});
    b = packed;
    const Framed pf = split(packed);
    size_t at = 36;  // first compressed payload (the CPU section): flip a byte inside its stream
    for (const auto& s : pf.secs) {
      if (s.enc == 1) {
        // The 16 skips the section header, and 10 more bytes land within the compressed stream.
        b[at + 16 + 10] ^= 0xFF;
        break;
      }
      at += 16 + s.payload.size();
    }
    cases.push_back({"compressed payload", b, "incomplete, duplicate"});
  }
  // The blob itself is good; the loop below picks this case by name and loads it with another
  // entry PC.
  cases.push_back({"other entry", good, "entry=80010000(want 80020000)"});
  edited("duplicate id", [](Framed& f) { f.secs.push_back(f.secs[3]); });
  // Ids 20 and 25 are refused, unlike the foreign id 40 further down, which is skipped.
  edited("id 20", [](Framed& f) { f.secs.push_back({20, 0, {0, 0, 0, 0}}); });
  edited("id 25", [](Framed& f) { f.secs.push_back({25, 0, {}}); });
  // Index 5 is section 3, after 1, 2, 23, 24 and 26.
  edited("missing section", [](Framed& f) { f.secs.erase(f.secs.begin() + 5); });
  edited("load-delay index 33", [](Framed& f) { find(f, 1)->payload[573] = 33; });
  edited("load-delay register 0 pending", [](Framed& f) {
    PsxByteWriter w(find(f, 1)->payload.data() + 580, 12);
    w.u32(0);
    w.u32(5);
    w.u32(1);
  });
  // Byte 3 is the top byte of the first word, so 0x01 there sets bit 24, one above the 24-bit
  // range.
  edited("a block its device refuses", [](Framed& f) { find(f, 12)->payload[0 + 3] = 0x01; });  // MADR above 24 bits
  edited("game-started flag", [](Framed& f) { find(f, 18)->payload[0] = 2; });
  edited("comparison profile", [](Framed& f) { f.secs.push_back({29, 0, std::vector<uint8_t>(60)}); },
         "comparison-profile section presence does not match the active profile (raster=0 service=0 timers=1 dma_src=0)");
  edited("unknown encoding", [](Framed& f) { find(f, 4)->enc = 2; });

  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    // The std::string makes this a comparison of text and not of pointers.
    const int r = c.name == std::string("other entry") ? load(c.blob, 0x80020000u) : load(c.blob);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 0) << c.name;
    EXPECT_NE(err.find(c.line), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(state_machine_capture(), live) << c.name;
  }
  // Running on catches a change in something the capture does not hold, which would show only in
  // later frames.
  psx_advance_cycles_slow(600000);
  EXPECT_EQ(state_machine_capture(), later) << "the refused loads changed nothing the machine runs on";

  // A foreign section id is skipped but counts; an 8-byte interrupt section means 0 cycles since VBlank.
  Framed f = base;
  f.secs.push_back({40, 0, {9, 9, 9}});
  // The section normally has 12 bytes; cutting it to 8 drops the last four, and the load must
  // still succeed.
  find(f, 4)->payload.resize(8);
  EXPECT_EQ(load(join(f)), 1);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(BootStateTest, ResumeAcceptanceRefusesAfterApplying) {
  state_machine_make_busy(7);
  const std::vector<uint8_t> a = state_machine_capture();
  testing::internal::CaptureStderr();
  // The callback refuses whatever value it is given. It is asked after the sections have been
  // applied, so this refusal, unlike the header and framing ones, does not keep the earlier
  // machine.
  const int r = boot_state_load_buffer_checked(a.data(), a.size(), kStateTestBios, kStateTestEntry, &g_state_cpu,
                                               [](uint32_t) { return 0; });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, 0);
  EXPECT_NE(err.find("boot_state: reject restored resume pc=0x800100"), std::string::npos) << err;
  EXPECT_EQ(state_machine_capture(), a) << "the machine keeps the loaded state";
}

TEST_F(BootStateTest, RawCapturesCopyOnlyDirtyVramRows) {
  gpu_vram_dirty_set_tracking(1);
  std::vector<uint8_t> first = state_machine_capture();
  // The first capture has no mirror to build on, so it reads all 512 rows.
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  std::vector<uint8_t> second = state_machine_capture();
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  EXPECT_EQ(second, first);
  // A fill on rows 16-31 copies just those rows, and the capture equals a full read.
  gpu_write_gp0(0x02FF00FF);
  gpu_write_gp0(0x00100000);
  gpu_write_gp0(0x00100040);
  const std::vector<uint8_t> third = state_machine_capture();
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 16u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  // Dropping the mirror forces a full read; its equality with the third capture shows that the
  // incremental copy missed no changed row.
  boot_state_vram_mirror_reset();
  EXPECT_EQ(state_machine_capture(), third);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  gpu_vram_dirty_set_tracking(0);
}

TEST_F(BootStateTest, CaptureBufferIsReusedAndChecked) {
  uint8_t* buf = nullptr;
  uint64_t cap = 0, len = 0;
  // A null buffer with capacity 0 asks the capture to allocate; the capacity comes back as a
  // multiple of 65536 bytes.
  ASSERT_EQ(boot_state_capture_raw(&g_state_cpu, 1, 2, &buf, &cap, &len), 1);
  EXPECT_EQ(cap % 65536, 0u);
  uint8_t* const first = buf;
  ASSERT_EQ(boot_state_capture_raw(&g_state_cpu, 1, 2, &buf, &cap, &len), 1);
  EXPECT_EQ(buf, first) << "no growth the second time";
  uint64_t zero = 0;
  // An existing buffer with capacity 0 is a contradictory pair and is refused, with the length set
  // to 0. The buffer stays the caller's to free.
  EXPECT_EQ(boot_state_capture_raw(&g_state_cpu, 1, 2, &buf, &zero, &len), 0);
  EXPECT_EQ(len, 0u);
  std::free(buf);
}

TEST_F(BootStateTest, PeekReadsThePcOfForeignBuilds) {
  g_state_cpu.pc = 0x80012340;
  std::vector<uint8_t> a = state_machine_save();
  // 28 bytes cover words 0 to 6, the identity of the build; the section count in word 7 is left as
  // it was.
  PsxByteWriter w(a.data(), 28);
  for (int i = 0; i < 7; ++i) w.u32(0xDEAD0000u + i);
  uint32_t pc = 0;
  ASSERT_EQ(boot_state_peek_cpu_pc_buffer(a.data(), a.size(), &pc), 1);
  EXPECT_EQ(pc, 0x80012340u);
  EXPECT_EQ(boot_state_peek_cpu_pc_buffer(a.data(), 35, &pc), 0);
  // The first blob has a compressed CPU section and this one a raw one, so both ways of reading
  // the PC are tried.
  const std::vector<uint8_t> raw = state_machine_capture();
  ASSERT_EQ(boot_state_peek_cpu_pc_buffer(raw.data(), raw.size(), &pc), 1);
  EXPECT_EQ(pc, 0x80012340u);
}

TEST_F(BootStateTest, ShortBlobsAndCounts) {
  std::vector<uint8_t> a = state_machine_capture();
  // Offset 28 is word 7, the section count. It promises one section, but the blob cut to 36 bytes
  // ends with the header.
  PsxByteWriter(a.data() + 28, 4).u32(1);
  std::vector<uint8_t> just(a.begin(), a.begin() + 36);
  testing::internal::CaptureStderr();
  EXPECT_EQ(load(just), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("incomplete"), std::string::npos);
  PsxByteWriter(a.data() + 28, 4).u32(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(load(a), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a bad count is refused without a line";
}

TEST_F(BootStateTest, FuzzedSnapshotsNeverCrash) {
  state_machine_make_busy(8);
  const std::vector<uint8_t> raw = state_machine_capture();
  const std::vector<uint8_t> packed = state_machine_save();
  // A fixed seed gives the same mutations on every run, so a crash can be repeated.
  std::mt19937 rng(34);
  testing::internal::CaptureStderr();
  int loaded = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> b = (i & 1) ? packed : raw;
    const int flips = 1 + int(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      // Mostly the framing and the small sections near the start, where a flip is most likely to matter.
      const size_t at = rng() % 3 ? rng() % std::min<size_t>(b.size(), 4096) : rng() % b.size();
      b[at] ^= uint8_t(1u << (rng() % 8));
    }
    // About one blob in eight is also cut, to a length from 0 to one byte short.
    if (rng() % 8 == 0) b.resize(rng() % b.size());
    // A mutated blob may load, for instance when a flip lands in plain memory contents, so the
    // result is counted and not checked.
    loaded += load(b);
    uint32_t pc;
    boot_state_peek_cpu_pc_buffer(b.data(), b.size(), &pc);
  }
  testing::internal::GetCapturedStderr();
  SUCCEED() << loaded << " mutated snapshots loaded";
}


TEST_F(BootStateTest, CaptureTriggerWritesOncePerArming) {
  const TvTempDir dir("tv_capture");
  const std::string path = dir.file("capture.pst");
  boot_state_trigger_capture(&g_state_cpu);  // disarmed: nothing
  boot_state_set_capture(path.c_str(), kStateTestBios, kStateTestEntry);
  boot_state_trigger_capture(&g_state_cpu);
  uint32_t pc = 0;
  ASSERT_EQ(boot_state_peek_cpu_pc(path.c_str(), &pc), 1);
  EXPECT_EQ(pc, g_state_cpu.pc);
  // With the file gone, a second write would be noticed by the peek below.
  std::remove(path.c_str());
  boot_state_trigger_capture(&g_state_cpu);
  EXPECT_EQ(boot_state_peek_cpu_pc(path.c_str(), &pc), 0) << "the first trigger disarmed it";
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load(path.c_str(), kStateTestBios, kStateTestEntry, &g_state_cpu), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "boot_state: reject \xE2\x80\x94 missing " + path + "\n");
}


TEST_F(BootStateTest, EightMegabyteStateOnATwoMegabyteMachine) {
  // The size is set before power-on, which lays the machine out for it. Setting it back to 0 below
  // also restores the 2 MiB machine for later tests.
  psx_mod_set_main_ram_8mb(1);
  state_machine_power_on();
  ASSERT_EQ(memory_get_ram_bytes(), 8u << 20);
  const std::vector<uint8_t> big = state_machine_capture();
  psx_mod_set_main_ram_8mb(0);
  state_machine_power_on();
  ASSERT_EQ(memory_get_ram_bytes(), 2u << 20);
  char reasons[128];
  EXPECT_EQ(boot_state_check_buffer(big.data(), big.size(), kStateTestBios, kStateTestEntry, reasons, sizeof reasons), 0);
  EXPECT_STREQ(reasons, "main_ram=8MiB(want 2MiB)");
}

}  // namespace
