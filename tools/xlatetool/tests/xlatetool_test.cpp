// xlatetool and gpu_trace --translations, run as a user runs them, on fixture folders written here.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace {

// Checks the tools by their printed output, exit status and the VRAM they leave behind. Each test
// gets a fresh temporary folder holding two translation tables, adds its own catalogue or GPU
// script, and runs a command on it. For gpu_trace the result comes back as a raw VRAM dump, from
// which single pixels are compared.
class Xlatetool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "translations");
    write("translations/a.toml",
          "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hi\"\nfr = \"Salut\"\n"
          "[[glyph_label]]\naddr = 0x80050000\nwidth = 4\nsrc_hex = \"4142\"\nen = \"OK\"\n");
    // A 2 x 1 patch at (32, 8): red, green become white, blue (VRAM order: low byte first).
    write("translations/b.toml",
          "[[vram_patch]]\nx = 32\ny = 8\nw = 2\nh = 1\nsrc_hex = \"1f00e003\"\nen_hex = \"ff7fff7f\"\n");
  }
  // The temporary stream is closed at the end of the statement, so a command started next reads
  // the whole file.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_.file(name)) << text; }
  // The halfword at (x, y) of a VRAM dump.
  static uint16_t pixel(const std::vector<char>& vram, int x, int y) {
    // Rows are 1024 halfwords wide, so (32, 8) starts at byte (8 * 1024 + 32) * 2 = 16448.
    uint16_t v;
    std::memcpy(&v, vram.data() + (static_cast<size_t>(y) * 1024 + x) * 2, 2);
    return v;
  }
  std::vector<char> trace(const std::string& script) {
    write("upload.gpu", script);
    const TvCommandResult r = tv_run_command(std::string(GPU_TRACE_BIN) + " " + dir_.file("upload.gpu") +
                                             " --translations " + dir_.str() + " --vram-out " + dir_.file("vram.bin") +
                                             " --png " + dir_.file("vram.png"));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 0) << r.out;
    std::ifstream in(dir_.file("vram.bin"), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  TvTempDir dir_{"tv_xlatetool"};
};

TEST_F(Xlatetool, TablesPrintTheLoadedLineAndStatus) {
  // The prefix sets PSX_LANG for this command alone, so a language set in the tester's shell does
  // not reach the tool.
  TvCommandResult r = tv_run_command(std::string("PSX_LANG= ") + XLATETOOL_BIN + " tables " + dir_.str() + " --lang fr");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[xlate] loaded 1 entries + 1 glyph-labels + 1 vram-patches + 0 msg-inplace from 2 file(s) in " +
                       dir_.str() + "/translations (lang=fr apply=on)"),
            std::string::npos)
      << r.out;
  // The loader's line comes first, so parsing starts at the first brace; other text after the JSON
  // would make the parse throw.
  const nlohmann::json stats = nlohmann::json::parse(r.out.substr(r.out.find('{')));
  EXPECT_EQ(stats["lang"], "fr");
  EXPECT_EQ(stats["table_entries"], 1);
  r = tv_run_command(std::string("PSX_LANG= ") + XLATETOOL_BIN + " tables " + dir_.str() + " --lang jp");
  // Both files are still read for jp, but the patch is no longer counted.
  EXPECT_NE(r.out.find("0 vram-patches + 0 msg-inplace from 2 file(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(lang=jp apply=off)"), std::string::npos) << r.out;
  EXPECT_NE(tv_run_command(std::string(XLATETOOL_BIN) + " tables").status, 0);
}

TEST_F(Xlatetool, CatalogPrintsTheCountOrTheError) {
  const std::string entry = "{\"id\":\"a\",\"original\":\"x\",\"translation\":\"y\",\"source_sha256\":\"" +
                            std::string(64, '0') + "\"}";
  write("cat.json", "{\"schema\":1,\"language\":\"de\",\"entries\":[" + entry + "]}");
  TvCommandResult r = tv_run_command(std::string(XLATETOOL_BIN) + " catalog " + dir_.file("cat.json"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 entries\n");
  r = tv_run_command(std::string(XLATETOOL_BIN) + " catalog " + dir_.file("cat.json") + " --lang fr");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Expected native-text schema 1 and the selected language"), std::string::npos) << r.out;
  // One byte over the limit, since exactly 8 MiB passes the size check. The size is tested before
  // the content is read, so the padding never reaches the JSON parser.
  std::filesystem::resize_file(dir_.file("cat.json"), 8u * 1024 * 1024 + 1);
  r = tv_run_command(std::string(XLATETOOL_BIN) + " catalog " + dir_.file("cat.json"));
  EXPECT_NE(r.out.find("Translation catalog exceeds 8 MiB"), std::string::npos) << r.out;
  r = tv_run_command(std::string(XLATETOOL_BIN) + " catalog " + dir_.file("absent.json"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("cannot read"), std::string::npos) << r.out;
}

// In the upload words, 00080020 is y 8, x 32 and 00010002 is height 1, width 2. The data word
// 03E0001F holds the left pixel in its low half, matching src_hex 1f00e003.
TEST_F(Xlatetool, GpuTraceAppliesPatchesToCoveringUploadsOnly) {
  // A covering upload: the patch replaces both pixels.
  std::vector<char> vram = trace("GP0 A0000000 00080020 00010002 03E0001F\n");
  EXPECT_EQ(pixel(vram, 32, 8), 0x7FFF);
  EXPECT_EQ(pixel(vram, 33, 8), 0x7FFF);
  // Two uploads each covering half: VRAM holds the source, but neither covers the patch.
  vram = trace("GP0 A0000000 00080020 00010001 0000001F\nGP0 A0000000 00080021 00010001 000003E0\n");
  // Together the two uploads leave exactly the patch's source pixels in VRAM, so unchanged values
  // show that a patch is matched against a single upload and not against what VRAM ends up
  // holding.
  EXPECT_EQ(pixel(vram, 32, 8), 0x001F);
  EXPECT_EQ(pixel(vram, 33, 8), 0x03E0);
}

}  // namespace
