// Translation tables, VRAM patches, status JSON and text replacement on real guest RAM, the real GPU
// and real table files (the environment switches' cases are in text_xlate_env_test.cpp).
#include "overlay/tests/text_xlate_fixture.h"

#include "gpu/gpu_render.h"
#include "runtime/core/dirty_ram.h"

namespace {

using namespace xlate_test;

// Accepted items and distinct keys are counted apart: "Hi!", "one" and "two" make 3 entries, but
// "two" replaces "one" under the same key, so the table holds 2. Dropped are the hex with a space,
// the entry without a text, the patch ending at 1000 + 30 = 1030, the patch with one replacement
// halfword for two pixels, and the label one byte wide for two source bytes.
TEST_F(TextXlate, LoaderCountsFallbackDuplicatesAndDropsMalformedItems) {
  write("a.toml", std::string(kHello) +
                      "[[entry]]\nsrc_hex = \"82a482a6\"\nen = \"one\"\n"
                      "[[entry]]\nsrc_hex = \"82A4 82A6\"\nen = \"bad char\"\n"
                      "[[entry]]\nsrc_hex = \"82A882AA\"\n"
                      "[[vram_patch]]\nx = 1000\ny = 0\nw = 30\nh = 1\nsrc_hex = \"\"\n"
                      "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"0100\"\n"
                      "[[vram_patch]]\nx = 8\ny = 8\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"01000200\"\n"
                      "[[glyph_label]]\naddr = 0x80050000\nwidth = 1\nsrc_hex = \"4081\"\nen = \"too wide\"\n");
  // Same key as a.toml's second entry (case and a trailing odd digit do not matter): the last file wins.
  write("b.toml", "[[entry]]\nsrc_hex = \"82A482a6F\"\nen = \"two\"\nfr = \"deux\"\n");
  write("c.toml", "[[entry\nbroken");
  write("d.txt", kHello);
  const std::string line = load("fr");
  EXPECT_NE(line.find("[xlate] loaded 3 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace from 2 file(s)"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("(lang=fr apply=on)"), std::string::npos) << line;
  // The broken table is named with the parser's reason.
  EXPECT_NE(line.find("[xlate] translation table skipped: "), std::string::npos) << line;
  EXPECT_NE(line.find("c.toml: "), std::string::npos) << line;
  EXPECT_EQ(nlohmann::json::parse(json("reload"))["entries"], 2);

  // The French text wins over English on the merged key; the other entry falls back to English.
  put(0x80060000, {0x82, 0xA4, 0x82, 0xA6, 0x00});
  const CPUState cpu = call(0x80060000);
  EXPECT_EQ(cpu.gpr[4], kScratch);
  // The letters d, e, u and x lie 3, 4, 20 and 23 places after 0x8281, which gives 0x8284, 0x8285,
  // 0x8295 and 0x8298, high byte first.
  EXPECT_EQ(peek(kScratch, 9), (std::vector<uint8_t>{0x82, 0x84, 0x82, 0x85, 0x82, 0x95, 0x82, 0x98, 0x00}));

  // The same language again does not reload (no line), a new one does.
  ::testing::internal::CaptureStderr();
  text_xlate_set_language("fr");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  // For "jp" the entries are still read, with the English text since there is no jp key, because
  // captured messages are marked by them; patches are skipped and nothing is applied.
  text_xlate_set_language("jp");
  const std::string jp = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(jp.find("loaded 3 entries + 0 glyph-labels + 0 vram-patches"), std::string::npos) << jp;
  EXPECT_NE(jp.find("(lang=jp apply=off)"), std::string::npos) << jp;
  EXPECT_EQ(stats()["table_entries"], 2);
}

TEST_F(TextXlate, HexReaderCases) {
  struct Case {
    const char* hex;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"", true, {}},         {"aB", true, {0xAB}},    {"aBc", true, {0xAB}},
      {"0g", false, {}},      {"12 34", false, {}},    {"FFff00", true, {0xFF, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    // The output starts filled so that a failed read must show it was emptied as well. A lone last
    // digit is dropped: "aBc" gives AB only.
    std::vector<uint8_t> out{1, 2};
    EXPECT_EQ(text_xlate_hex_bytes(c.hex, out), c.ok) << c.hex;
    EXPECT_EQ(out, c.bytes) << c.hex;
  }
}

TEST_F(TextXlate, MissingFolderLeavesReplacementOffSilently) {
  ::testing::internal::CaptureStderr();
  // Without the folder the loader clears its tables and returns before its summary line, hence the
  // empty stderr.
  text_xlate_init((dir_.str() + "/absent").c_str(), "en");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(stats()["apply"], false);
}

TEST_F(TextXlate, MessageAcceptanceAndLimits) {
  write("t.toml",
        "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"A\"\n"  // two double-byte characters
        "[[entry]]\nsrc_hex = \"82A041\"\nen = \"B\"\n"    // one double-byte character and a letter
        "[[entry]]\nsrc_hex = \"414243\"\nen = \"C\"\n"    // three letters
        "[[entry]]\nsrc_hex = \"4142430141\"\nen = \"D\"\n"  // a control byte inside
  );
  load("en");
  // A message needs two double-byte characters or three printable ones. 82 A0 41 has one and two,
  // so it fails; the last case passes that test and finds its entry, but the 0x01 inside makes the
  // replacement refuse it.
  struct Case {
    std::vector<uint8_t> bytes;
    bool replaced;
  } cases[] = {
      {{0x82, 0xA0, 0x82, 0xA2, 0x00}, true},
      {{0x82, 0xA0, 0x41, 0x00}, false},
      {{0x41, 0x42, 0x43, 0x00}, true},
      {{0x41, 0x42, 0x43, 0x01, 0x41, 0x00}, false},
  };
  for (const Case& c : cases) {
    put(0x80070000, c.bytes);
    const CPUState cpu = call(0x80070000);
    EXPECT_EQ(cpu.gpr[4] == kScratch, c.replaced) << c.bytes.size();
    put(0x80070000, std::vector<uint8_t>(16, 0));
  }
  // 511 letters and a NUL is a message; 512 letters without a terminator is not.
  write("t.toml", "[[entry]]\nsrc_hex = \"" + std::string(1022, '4') + "\"\nen = \"x\"\n"
                  "[[entry]]\nsrc_hex = \"" + std::string(1024, '4') + "\"\nen = \"x\"\n");
  load("en");
  put(0x80070000, std::vector<uint8_t>(511, 0x44));
  put(0x80070000 + 511, {0x00});
  EXPECT_EQ(call(0x80070000).gpr[4], kScratch);
  // Byte 512 takes the count past the limit and the read fails as a whole, so the 512-byte entry
  // above is not matched by a cut-off prefix.
  put(0x80070000, std::vector<uint8_t>(600, 0x44));
  EXPECT_EQ(call(0x80070000).gpr[4], 0x80070000u);
}

TEST_F(TextXlate, ReplacementTerminatorsStackAndScratchWindow) {
  write("t.toml", std::string(kHello) +
                      "[[entry]]\nsrc_hex = \"82A482A6\"\nen = \"a\\nb\"\n"
                      "[[entry]]\nsrc_hex = \"82A882AA\"\nen = \"a\\nb\"\nterm = \"ffff\"\n");
  load("en");
  put(0x80080000, {0x82, 0xA0, 0x82, 0xA2, 0x00});
  EXPECT_EQ(call(0x80080000).gpr[4], kScratch);
  // H and i are 7 and 8 places into their ranges: 0x8260 + 7 = 0x8267 and 0x8281 + 8 = 0x8289. The
  // exclamation mark comes from the punctuation table.
  EXPECT_EQ(peek(kScratch, 7), (std::vector<uint8_t>{0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0x00}));

  // Newline: dropped for a NUL message, FE FF (and FF FF at the end) for an FF FF one.
  put(0x80080100, {0x82, 0xA4, 0x82, 0xA6, 0x00});
  call(0x80080100);
  EXPECT_EQ(peek(kScratch, 5), (std::vector<uint8_t>{0x82, 0x81, 0x82, 0x82, 0x00}));
  put(0x80080200, {0x82, 0xA4, 0x82, 0xA6, 0xFF, 0xFF});
  call(0x80080200);
  EXPECT_EQ(peek(kScratch, 8), (std::vector<uint8_t>{0x82, 0x81, 0xFE, 0xFF, 0x82, 0x82, 0xFF, 0xFF}));
  put(0x80080300, {0x82, 0xA8, 0x82, 0xAA, 0x00});
  call(0x80080300);
  EXPECT_EQ(peek(kScratch, 8), (std::vector<uint8_t>{0x82, 0x81, 0xFE, 0xFF, 0x82, 0x82, 0xFF, 0xFF}));

  // A low stack pointer leaves the message alone.
  CPUState low{};
  low.gpr[4] = 0x80080000;
  // This is below the 0x80001000 minimum, so the replacement is refused and a0 stays as it was.
  low.gpr[29] = 0x80000F00;
  fntrace_record(&low, 0x80020000u);
  EXPECT_EQ(low.gpr[4], 0x80080000u);

  // A register pointing into an earlier replacement is not read again.
  put(kScratch, {0x82, 0xA0, 0x82, 0xA2, 0x00});
  EXPECT_EQ(call(kScratch).gpr[4], kScratch);
  EXPECT_EQ(peek(kScratch, 2), (std::vector<uint8_t>{0x82, 0xA0}));
  // The hit counter runs for the whole process and is not reset by a load, so earlier tests may
  // have added to it; the four replacements above are the minimum.
  EXPECT_GE(stats()["hits"].get<uint64_t>(), 4u);
}

TEST_F(TextXlate, InPlaceMessagesCutPadAndTerminate) {
  // The first text is cut from 18 bytes to 6, the second padded from 4 to 8, the third gets
  // neither padding nor a terminator, and the fourth lies in low RAM to reach the kernel note. Of
  // the two separators only the first address holds 40 81.
  write("t.toml",
        "[[entry]]\nsrc_hex = \"82A082A282A4\"\nen = \"Long text\"\nram_addr = 0x80090000\n"
        "[[entry]]\nsrc_hex = \"82A682A882AA82AC\"\nen = \"Hi\"\nram_addr = 0x80090010\n"
        "[[entry]]\nsrc_hex = \"82AE82B082B282B4\"\nen = \"Hi\"\nterm = \"none\"\nram_addr = 0x80090020\n"
        "[[entry]]\nsrc_hex = \"82B682B882BA\"\nen = \"Hi\"\nram_addr = 0x80000004\n"
        "[[msg_sep]]\naddr = 0x80090030\n[[msg_sep]]\naddr = 0x80090034\n");
  put(0x80090000, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00});
  put(0x80090010, {0x82, 0xA6, 0x82, 0xA8, 0x82, 0xAA, 0x82, 0xAC, 0x00});
  put(0x80090020, {0x82, 0xAE, 0x82, 0xB0, 0x82, 0xB2, 0x82, 0xB4, 0x77});
  put(0x80000004, {0x82, 0xB6, 0x82, 0xB8, 0x82, 0xBA, 0x00});
  put(0x80090030, {0x40, 0x81, 0x00, 0x00, 0x41, 0x81});
  // The text image guard sees what the passes write (the guard keeps the image for the process).
  static std::vector<uint8_t> image(0x100);
  std::memcpy(image.data(), ram() + 0x90000, image.size());
  dirty_ram_register_text_image(0x90000, image.data(), static_cast<uint32_t>(image.size()));
  load("en");
  run_passes();
  // Cut to the message length in whole codes, low byte first.
  EXPECT_EQ(peek(0x80090000, 7), (std::vector<uint8_t>{0x6B, 0x82, 0x8F, 0x82, 0x8E, 0x82, 0x00}));
  EXPECT_EQ(peek(0x80090010, 9), (std::vector<uint8_t>{0x67, 0x82, 0x89, 0x82, 0x40, 0x81, 0x40, 0x81, 0x00}));
  EXPECT_EQ(peek(0x80090020, 9), (std::vector<uint8_t>{0x67, 0x82, 0x89, 0x82, 0x82, 0xB2, 0x82, 0xB4, 0x77}));
  EXPECT_EQ(peek(0x80090030, 6), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x00, 0x41, 0x81}));
  // These 0x40 bytes reach over three messages and both separators, so a write without its bless
  // would leave the image different from RAM.
  EXPECT_EQ(0, std::memcmp(image.data(), ram() + 0x90000, 0x40)) << "text bless follows every pass write";
  EXPECT_EQ(0, std::memcmp(memory_low_ram_store_copy() + 4, ram() + 4, 8)) << "kernel bless noted the low bytes";
  const nlohmann::json s = stats();
  EXPECT_EQ(s["msg_inplace_patched"], 4);
  EXPECT_EQ(s["msg_inplace_pending"], 0);
}

TEST_F(TextXlate, GlyphLabelsPadToWidth) {
  write("t.toml", "[[glyph_label]]\naddr = 0x800A0000\nwidth = 7\nsrc_hex = \"4142\"\nen = \"x\\\"y\"\n"
                  "[[glyph_label]]\naddr = 0x800A0010\nwidth = 4\nsrc_hex = \"4344\"\nen = \"Zed\"\n");
  put(0x800A0000, {0x41, 0x42, 0, 0, 0, 0, 0, 0x55});
  put(0x800A0010, {0x43, 0x45});  // not the label's bytes yet
  load("en");
  run_passes();
  // Width 7 gives room for three whole codes, so the seventh byte stays 0 and the 0x55 behind the
  // label is untouched.
  EXPECT_EQ(peek(0x800A0000, 8), (std::vector<uint8_t>{0x98, 0x82, 0x68, 0x81, 0x99, 0x82, 0, 0x55}));
  EXPECT_EQ(peek(0x800A0010, 2), (std::vector<uint8_t>{0x43, 0x45}));
  EXPECT_EQ(stats()["glyph_pending"], 1);
  const nlohmann::json glyph = nlohmann::json::parse(json("glyph"));
  ASSERT_EQ(glyph.size(), 2u);
  EXPECT_EQ(glyph[0]["en"], "x\"y");
  EXPECT_EQ(glyph[0]["patched"], true);
  EXPECT_EQ(glyph[1]["patched"], false);
  put(0x800A0010, {0x43, 0x44});
  run_passes();
  // Width 4 holds two codes, so Zed is cut to Ze once the label's source bytes have appeared.
  EXPECT_EQ(peek(0x800A0010, 4), (std::vector<uint8_t>{0x79, 0x82, 0x85, 0x82}));
}

// Feeds GP0 words in order. An upload is the command, y and x, height and width, then two 16-bit
// pixels per word, low half first.
void gp0(std::initializer_list<uint32_t> words) {
  for (const uint32_t w : words) gpu_write_gp0(w);
}

TEST_F(TextXlate, VramPatchAppliesOnlyInsideACoveringUpload) {
  write("t.toml", "[[vram_patch]]\nx = 16\ny = 4\nw = 2\nh = 1\nsrc_hex = \"11112222\"\nen_hex = \"33334444\"\n");
  load("en");
  gp0({0xA0000000u, 4u << 16 | 16, 1u << 16 | 1, 0x00001111u});  // covers half of the patch
  // Together the two uploads put the whole source in VRAM, yet neither covers both pixels, so the
  // patch stays off.
  gp0({0xA0000000u, 4u << 16 | 17, 1u << 16 | 1, 0x00002222u});
  EXPECT_EQ(gr_vram_read(16, 4), 0x1111);
  gp0({0xA0000000u, 4u << 16 | 16, 1u << 16 | 2, 0x22221111u});
  EXPECT_EQ(gr_vram_read(16, 4), 0x3333);
  EXPECT_EQ(gr_vram_read(17, 4), 0x4444);
  // "vpatch" applies regardless of uploads, only where VRAM still holds the source.
  nlohmann::json v = nlohmann::json::parse(json("vpatch"));
  // VRAM now holds the replacement, which no longer matches the source, so even a forced run
  // changes nothing.
  EXPECT_EQ(v["applied_now"], 0);
  // With the source put back by hand the forced run applies the patch again: once by upload and
  // once by command, 2 in total.
  gr_vram_write(16, 4, 0x1111);
  gr_vram_write(17, 4, 0x2222);
  v = nlohmann::json::parse(json("vpatch"));
  EXPECT_EQ(v["applied_now"], 1);
  EXPECT_EQ(v["patches"][0]["applied"], 2);
  EXPECT_EQ(stats()["vram_applied"], 2);
}

TEST_F(TextXlate, EverySubcommandIsJsonEvenInSmallBuffers) {
  write("t.toml", std::string(kHello) + "[[glyph_label]]\naddr = 0x800A0000\nwidth = 4\nsrc_hex = \"41\"\nen = \"q\\\"\"\n");
  load("en");
  for (const char* sub : {"reload", "stats", "vpatch", "glyph", "todo", "all"}) {
    EXPECT_TRUE(nlohmann::json::accept(json(sub))) << sub << ": " << json(sub);
    char small[300];
    // A 300-byte reply may be cut, so only its length is checked: the returned count must match
    // the terminated text.
    const int n = text_xlate_debug_json(sub, small, sizeof small);
    EXPECT_EQ(n, static_cast<int>(std::strlen(small))) << sub;
  }
  EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 10), 0);
  char one[1];
  EXPECT_EQ(text_xlate_debug_json("stats", one, 1), 0);
}

TEST_F(TextXlate, ReadersTakeRandomBytes) {
  // The fixed seed feeds the same bytes on each run. Nothing is compared in this case; it passes
  // when the readers get through arbitrary input.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  write("t.toml", kHello);
  load("en");
  for (int round = 0; round < 200; ++round) {
    std::string s(next() % 64, '\0');
    for (char& c : s) c = static_cast<char>(next() >> 24);
    std::vector<uint8_t> out;
    text_xlate_hex_bytes(s, out);
    (void)text_xlate_sj_encode(s, false);
    std::vector<uint8_t> bytes(s.begin(), s.end());
    put(0x800C0000, bytes);
    put(0x800C0000 + static_cast<uint32_t>(bytes.size()), {0});
    call(0x800C0000, 0x801FFFFC);  // the second runs into the end of RAM
  }
  // Two kana fill the last four bytes with no terminator, so the reader goes on past the end of
  // RAM.
  put(0x801FFFFC, {0x82, 0xA0, 0x82, 0xA2});
  call(0x801FFFFC);
}

}  // namespace
