// ROM patches: IPS and IPS32 records, BPS actions and checks, the size limit, and random patches
// (run under the sanitizer preset to catch reads outside the patch).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "launcher/rom_patch.h"

namespace {

using Bytes = RomBytes;

// Builds small patches byte by byte, applies them to a short source and checks both the result and
// the refusal of damaged input. The be, rec and run helpers write IPS data, while num, le32 and
// Bps write the BPS form, and apply hands either to rom_patch_apply. A refused patch returns 0 and
// leaves the output empty.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes the lowest n bytes of v with the highest first, the order IPS uses; bits above them are
// dropped.
std::string be(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// An IPS data record (3-byte offset, or 4 with `wide`) and a run record.
std::string rec(uint32_t offset, const std::string& data, bool wide = false) {
  return be(offset, wide ? 4 : 3) + be(static_cast<uint32_t>(data.size()), 2) + data;
}
// A length of 0 where a data record has its size marks a run; the real length and the fill byte
// follow it.
std::string run(uint32_t offset, uint16_t length, char fill, bool wide = false) {
  return be(offset, wide ? 4 : 3) + be(0, 2) + be(length, 2) + fill;
}

// An empty source is passed as a null pointer with size 0, so the patcher must not read through
// it.
int apply(const Bytes& source, const std::string& patch, RomBytes* out) {
  const Bytes p = bytes(patch);
  return rom_patch_apply(source.empty() ? nullptr : source.data(), source.size(), p.data(), p.size(), out);
}

// BPS writing: numbers, actions and the footer.
void num(std::string* s, uint64_t v) {
  // Seven bits go out at a time, lowest first, and the top bit marks the last byte. The decrement
  // after each shift gives every number a single spelling: 127 is FF, and 128 is 00 80 rather than
  // a padded form.
  while (true) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      *s += static_cast<char>(0x80 | x);
      return;
    }
    *s += static_cast<char>(x);
    --v;
  }
}
void le32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) *s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Collects the header and the actions; the sizes are written as given, so a test can make them
// lie. The chained calls change the object itself, so a test that wants a variant copies it first
// with Bps(b).
struct Bps {
  std::string body;
  Bps(uint64_t source_size, uint64_t target_size, const std::string& meta = "") {
    body = "BPS1";
    num(&body, source_size);
    num(&body, target_size);
    num(&body, meta.size());
    body += meta;
  }
  Bps& action(int command, uint64_t length) {
    // The command takes the low two bits and the length minus one the rest, so action(1, 2) gives
    // 5. Length must be at least 1, or the subtraction wraps.
    num(&body, (length - 1) << 2 | command);
    return *this;
  }
  Bps& move(int64_t d) {
    // The lowest bit holds the sign and the distance sits above it: 12 becomes 24 and -11 becomes
    // 23.
    num(&body, static_cast<uint64_t>(d < 0 ? -d : d) << 1 | (d < 0 ? 1 : 0));
    return *this;
  }
  Bps& raw(const std::string& s) {
    body += s;
    return *this;
  }
  std::string finish(const Bytes& source, const Bytes& target) const {
    std::string p = body;
    return with_footer(p, source, target);
  }
  // The order matters: the last CRC covers the body and also the two CRCs before it, so it must be
  // computed after they are added. Being static, it can also close a header written by hand.
  static std::string with_footer(std::string p, const Bytes& source, const Bytes& target) {
    le32(&p, crc32_compute(source.data(), source.size()));
    le32(&p, crc32_compute(target.data(), target.size()));
    le32(&p, crc32_compute(p.data(), p.size()));
    return p;
  }
};

TEST(RomPatch, DetectFormat) {
  const struct {
    std::string patch;
    int format;
  } cases[] = {{"PATCHEOF", 1}, {"IPS32EEOF", 2}, {"BPS1", 3}, {"PATC", 0}, {"PATCH", 1}, {"BPS", 0}, {"UPS1xx", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.patch.data()), c.patch.size()), c.format)
        << c.patch;
  // A null pointer must be recognised before the size is believed.
  EXPECT_EQ(ips_detect_format(nullptr, 8), 0);
}

TEST(RomPatch, IpsRecords) {
  const Bytes src16(16, 0xAA);
  struct Case {
    const char* name;
    std::string patch;
    bool ok;
    size_t size;
    std::vector<std::pair<size_t, uint8_t>> probes;  // offset, byte
  };
  // Record ends set the size: 4 bytes at 0x100 give 256 + 4 = 260, and the gap from 16 to 255 is
  // zero. 0x454F46 is the bytes E, O, F, so that offset reads as the end marker. The limit is
  // 0x20000000; a run of 2 at 0x1FFFFFFF would end one byte above it.
  const Case cases[] = {
      {"empty patch copies", "PATCHEOF", true, 16, {{0, 0xAA}, {15, 0xAA}}},
      {"record past the end fills zeros", "PATCH" + rec(0x100, "WXYZ") + "EOF", true, 260,
       {{15, 0xAA}, {16, 0}, {255, 0}, {256, 'W'}, {259, 'Z'}}},
      {"no end marker, ends on a record", "PATCH" + rec(2, "q"), true, 16, {{2, 'q'}}},
      {"ends inside a record", "PATCH" + rec(2, "q") + be(5, 3), false, 0, {}},
      {"data cut short", "PATCH" + rec(2, "qrst").substr(0, 6), false, 0, {}},
      {"tail after the marker ignored", "PATCH" + rec(1, "z") + "EOF" + be(4, 3), true, 16, {{1, 'z'}, {4, 0xAA}}},
      {"offset spelling EOF ends it", "PATCH" + rec(0x454F46, "x"), true, 16, {}},
      {"run", "PATCH" + run(3, 4, 'r') + "EOF", true, 16, {{2, 0xAA}, {3, 'r'}, {6, 'r'}, {7, 0xAA}}},
      {"empty run beyond the end extends", "PATCH" + run(40, 0, 'r') + "EOF", true, 40, {{39, 0}}},
      {"IPS32 four-byte offsets", "IPS32" + rec(0x1000, "ab", true) + "EEOF", true, 0x1002, {{0x1000, 'a'}}},
      {"IPS32 keeps EOF as an offset", "IPS32" + rec(0x454F4600, "", true).substr(0, 4) + be(1, 2) + "k" + "EEOF",
       false, 0, {}},  // 0x454F4600 + 1 is above the limit
      {"IPS32 record past 512 MiB refused", "IPS32" + rec(0x20000000, "x", true) + "EEOF", false, 0, {}},
      {"IPS32 run past 512 MiB refused", "IPS32" + run(0x1FFFFFFF, 2, 'x', true) + "EEOF", false, 0, {}},
      {"too short", "PATCHEO", false, 0, {}},
      {"unknown magic", "PETCHEOF", false, 0, {}},
  };
  for (const Case& c : cases) {
    // The output starts filled, so a refusal has to clear it and a success has to replace it.
    RomBytes out = {1, 2, 3};
    ASSERT_EQ(apply(src16, c.patch, &out), c.ok ? 1 : 0) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    // This stops the test on a wrong size, so the probes below cannot index past the end.
    ASSERT_EQ(out.size(), c.size) << c.name;
    for (const auto& [at, v] : c.probes) EXPECT_EQ(out[at], v) << c.name << " @" << at;
  }
  // An empty source grows from nothing.
  RomBytes out;
  ASSERT_EQ(apply({}, "PATCH" + rec(4, "hi") + "EOF", &out), 1);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 'h', 'i'}));
}

TEST(RomPatch, BpsActions) {
  const Bytes source = bytes("0123456789ABCDEF");
  // Target: "0123" (source read), "xy" (target read), "CDE" (source copy from 12), "EEEE" (target copy
  // from one byte behind: repeats it), "45" (source copy backwards to 4).
  const Bytes target = bytes("0123xyCDEEEEE45");
  // Each copy command has its own position, moved relative to where it last stopped. Source copy
  // goes to 12, reads three bytes and stands at 15, so -11 brings it to 4. Target copy starts at 8
  // while the output is 9 long, so each E it reads was written just before; a block copy would not
  // do.
  Bps b(source.size(), target.size(), "meta");
  b.action(0, 4).action(1, 2).raw("xy").action(2, 3).move(12).action(3, 4).move(8).action(2, 2).move(-11);
  const std::string good = b.finish(source, target);
  RomBytes out;
  ASSERT_EQ(apply(source, good, &out), 1);
  EXPECT_EQ(out, target);

  struct Case {
    const char* name;
    std::string patch;
    Bytes source;
  };
  std::string bad_crc = good;
  // The last four bytes are the patch's own CRC, so only that check can notice the change.
  bad_crc[bad_crc.size() - 1] ^= 1;
  Bytes other = source;
  // The size stays at 16, so it is the source CRC that has to refuse it.
  other[0] = 'o';
  std::string extra = Bps(b).raw("!").finish(source, target);
  // Apart from the cases about a CRC, the footers are computed anew, so a patch gets past the
  // patch CRC and is refused for the fault in its name. In the last one, \x90 is 16, \x81 is 1 and
  // \xE4 announces 100 bytes of metadata that are not there.
  const Case cases[] = {
      {"patch CRC", bad_crc, source},
      {"another source", good, other},
      {"bytes left before the footer", extra, source},
      {"wrong target CRC", Bps(b).finish(source, bytes("0123xyCDEEEEE4!")), source},
      {"source size differs", Bps(15, 1).action(1, 1).raw("a").finish(Bytes(source.begin(), source.end() - 1), bytes("a")), source},
      {"action longer than the target", Bps(16, 2).action(1, 3).raw("abc").finish(source, bytes("ab")), source},
      {"source read beyond the source", Bps(16, 20).action(0, 20).finish(source, Bytes(20, 0)), source},
      {"source copy before the start", Bps(16, 2).action(2, 2).move(-1).finish(source, bytes("01")), source},
      {"target copy of nothing written", Bps(16, 2).action(3, 2).move(0).finish(source, bytes("00")), source},
      {"target read past the footer", Bps(16, 8).action(1, 8).raw("ab").finish(source, Bytes(8, 0)), source},
      {"number longer than ten bytes", Bps(16, 1).raw(std::string(11, '\0')).finish(source, bytes("a")), source},
      {"metadata past the footer", Bps::with_footer(std::string("BPS1\x90\x81\xE4", 7), source, bytes("a")), source},
  };
  for (const Case& c : cases) {
    RomBytes o = {9};
    EXPECT_EQ(apply(c.source, c.patch, &o), 0) << c.name;
    EXPECT_TRUE(o.empty()) << c.name;
  }
}

TEST(RomPatch, TargetsAbove512MiBRefusedUpFront) {
  // A few bytes asking for 4 GiB, CRCs all in order: refused without trying to allocate it.
  const Bytes source = bytes("src");
  RomBytes out;
  // The sizes are one above the limit, 4 GiB, which would turn into 0 in a 32-bit variable, and
  // one far beyond any real memory.
  for (const uint64_t size : {uint64_t{kRomPatchMaxTarget} + 1, uint64_t{1} << 32, uint64_t{1} << 62}) {
    const std::string p = Bps(3, size).action(1, 1).raw("a").finish(source, bytes("a"));
    EXPECT_EQ(apply(source, p, &out), 0) << size;
  }
}

TEST(RomPatch, TruncatedAndRandomPatchesNeverReadOutside) {
  const Bytes source = bytes("0123456789ABCDEF");
  const Bytes target = bytes("0123xyCDEEEEE45");
  Bps b(source.size(), target.size());
  b.action(0, 4).action(1, 2).raw("xy").action(2, 3).move(12).action(3, 4).move(8).action(2, 2).move(-11);
  const std::string patches[] = {b.finish(source, target), "PATCH" + rec(3, "abc") + run(9, 3, 'z') + "EOF",
                                 "IPS32" + rec(3, "abc", true) + run(9, 3, 'z', true) + "EEOF"};
  RomBytes out;
  for (const std::string& p : patches)
    for (size_t n = 0; n < p.size(); ++n) {
      // The copy holds exactly n bytes, so the sanitizer sees a read past the cut; in the full
      // string such a read would go unnoticed. The result is ignored, as some shortened patches
      // are still valid.
      Bytes cut(p.begin(), p.begin() + static_cast<long>(n));
      rom_patch_apply(source.data(), source.size(), cut.data(), cut.size(), &out);
    }
  // Random bodies behind each magic; the BPS ones get valid CRCs so the actions are really walked.
  std::mt19937 rng(6201);
  for (int i = 0; i < 3000; ++i) {
    static const char* const kMagic[] = {"PATCH", "IPS32", "BPS1"};
    std::string p = kMagic[i % 3];
    const size_t n = rng() % 64;
    // Mostly small bytes, so IPS offsets stay near the ROM and the records are really applied.
    for (size_t k = 0; k < n; ++k) p += static_cast<char>(rng() % 8 ? rng() % 4 : rng());
    if (i % 3 == 2) {
      // The random bytes after the magic become the actions, behind a header with the true source
      // size, a target of 0 to 47 bytes and no metadata.
      std::string q = "BPS1";
      num(&q, source.size());
      num(&q, rng() % 48);
      num(&q, 0);
      p = q + p.substr(4);
      le32(&p, crc32_compute(source.data(), source.size()));
      // The result of random actions is not known here, so the target CRC is random too; the patch
      // is walked and then almost surely refused at that check.
      le32(&p, static_cast<uint32_t>(rng()));
      le32(&p, crc32_compute(p.data(), p.size()));
    }
    const Bytes pb = bytes(p);
    if (rom_patch_apply(source.data(), source.size(), pb.data(), pb.size(), &out)) {
      // Few of these patches are accepted for a known result, so only the size limit is checked.
      EXPECT_LE(out.size(), kRomPatchMaxTarget);
    }
  }
}

}  // namespace
