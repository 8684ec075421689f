// The XXH3-named pack's catalogue and config.yaml over real scratch folders.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "textures/xxh_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// The hash ends in letters so that other tests can spell the same key in lower case.
const std::string kName = "texupload-C16-00000000000000AA-64x64-0-0-8x8";

// Creates missing parent folders first. The temporary stream closes at the end of its statement,
// so the text is on disk before a pack is created. Image files made with the default empty text
// are still catalogued, so the scan goes by name and not by content.
void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Owns one pack handle for the length of a scope. After a refused creation the handle stays null
// and the text holds the reason, so tests look at both.
struct Pack {
  XxhTexturePack* pack = nullptr;
  std::string error;
  explicit Pack(const std::string& root) {
    char text[256] = "";
    xxh_texture_pack_create(root.c_str(), &pack, text, sizeof text);
    error = text;
  }
  // Also runs with a null handle, after the refusals tested below.
  ~Pack() { xxh_texture_pack_destroy(pack); }
  XxhTexturePackInfo info() {
    XxhTexturePackInfo i;
    xxh_texture_pack_get_info(pack, &i);
    return i;
  }
};

// The root may be given as the pack folder or as its replacements folder in either case; each time
// the pack folder is reported as root and its config.yaml is read.
TEST(XxhTexturePack, PackFolderAndReplacementsFolderGiveTheSamePack) {
  TvTempDir dir("tv_xxh_pack");
  touch(dir.path() / "replacements" / (kName + ".png"));
  touch(dir.path() / "config.yaml", "ReplacementScaleLinearFilter: yes\n");
  // The order matters: the folder is renamed just before the last round, so the first two still
  // find the lower-case name.
  for (const std::string& root : {dir.str(), dir.file("replacements"), dir.file("REPLACEMENTS")}) {
    SCOPED_TRACE(root);
    // By the whole name: the scratch folder's random suffix may itself end in 'S'.
    if (root == dir.file("REPLACEMENTS")) fs::rename(dir.path() / "replacements", dir.path() / "REPLACEMENTS");
    Pack p(root);
    ASSERT_NE(p.pack, nullptr) << p.error;
    EXPECT_STREQ(p.info().root, dir.str().c_str());
    EXPECT_EQ(p.info().replacement_count, 1u);
    // The setting lives beside the replacements folder, so a 1 here shows that the config was
    // looked up in the parent.
    EXPECT_EQ(xxh_texture_pack_linear_filter(p.pack), 1);
  }
  // A trailing separator names the folder itself as the root.
  Pack trailing(dir.str() + "/REPLACEMENTS/");
  // Taken as the root, the folder has no replacements folder of its own, so the image lying
  // directly in it is not counted.
  EXPECT_EQ(trailing.info().replacement_count, 0u);
}

// An empty root and a plain file are refused with an exact message, while a folder that does not
// exist yields a valid pack without replacements.
TEST(XxhTexturePack, CreationRefusals) {
  TvTempDir dir("tv_xxh_pack");
  touch(dir.path() / "file");
  struct Case {
    std::string root;
    const char* error;
  } cases[] = {{"", "texture pack root is unset"}, {dir.file("file"), "texture pack root is not a directory"}};
  for (const Case& c : cases) {
    Pack p(c.root);
    EXPECT_EQ(p.pack, nullptr);
    EXPECT_EQ(p.error, c.error);
  }
  Pack missing(dir.file("nowhere"));
  ASSERT_NE(missing.pack, nullptr);
  EXPECT_EQ(missing.info().replacement_count, 0u);
  // Left uninitialised on purpose of the check: the call must clear the struct even when the pack
  // is null.
  XxhTexturePackInfo zero;
  xxh_texture_pack_get_info(nullptr, &zero);
  EXPECT_EQ(zero.root, nullptr);
}

TEST(XxhTexturePack, ScanCataloguesNotesAndDuplicates) {
  TvTempDir dir("tv_xxh_pack");
  const fs::path r = dir.path() / "replacements";
  touch(r / "a" / (kName + ".png"));
  touch(r / "b" / (kName + ".webp"));  // same name later in path order
  touch(r / "c" / "texupload-C16-00000000000000aa-64x64-0-0-8x8.jpg");  // lower case: same canonical name
  touch(r / "Texupload-C16-00000000000000BB-64x64-0-0-8x8.png");  // no prefix: skipped silently
  touch(r / "texupload-C16-00000000000000CC-64x64-0-0-8x8.bmp");
  touch(r / "vram-write-C16-00000000000000CC-64x64-0-0-8x8.png");
  fs::path deep = r;
  // Builds sixteen nested folders under replacements, the deepest level whose files are still
  // catalogued; "e" below it would be level 17.
  for (int i = 0; i < 16; ++i) deep /= "d";
  touch(deep / "texpage-C16-00000000000000DD-256x256-0-0-8x8.png");  // level 16: catalogued, noted
  touch(deep / "e" / "texpage-C16-00000000000000EE-256x256-0-0-8x8.png");  // not entered
  Pack p(dir.str());
  ASSERT_NE(p.pack, nullptr) << p.error;
  const XxhTexturePackInfo i = p.info();
  // Three files share the AA key and count as one entry; the DD page at level 16 is the second.
  // Entering "e" would make it three.
  EXPECT_EQ(i.replacement_count, 2u);
  // Counts names and not files: the AA key has two surplus files but adds one.
  EXPECT_EQ(i.ambiguous, 1u);
  EXPECT_EQ(i.ignored, 4u);
  for (const char* note : {"replacement nesting exceeds 16 levels", "unsupported replacement image format",
                           "invalid or unsupported replacement filename"})
    EXPECT_NE(std::string(i.diagnostic).find(note), std::string::npos) << note;
  // The first file in path order keeps the entry, so "a" wins over "b" and "c", and the entry is
  // flagged as ambiguous.
  EXPECT_EQ(p.pack->entries[0].path, (r / "a" / (kName + ".png")).string());
  EXPECT_TRUE(p.pack->entries[0].ambiguous);
}

TEST(XxhTexturePack, NotesAreCappedButCounted) {
  XxhTexturePack pack;
  for (int i = 0; i < 300; ++i) xxh_texture_pack_note(&pack, "0123456789");
  EXPECT_EQ(pack.ignored_count, 300u);
  // Each note takes 10 characters plus "; ". 171 whole notes make 171 * 12 - 2 = 2050 characters,
  // between the two bounds; 170 would give 2038 and 172 would give 2062.
  EXPECT_LE(pack.notes.size(), 2048u + 12);
  EXPECT_GT(pack.notes.size(), 2047u);
}

TEST(XxhTexturePack, LimitsFailTheCreation) {
  TvTempDir dir("tv_xxh_pack");
  const fs::path r = dir.path() / "replacements";
  // The three hashes differ, so the files make three separate entries; duplicates would merge and
  // could not exceed the entry limit of 2.
  for (const char* h : {"01", "02", "03"}) touch(r / ("texupload-C16-00000000000000" + std::string(h) + "-64x64-0-0-8x8.png"));
  struct Case {
    // Each row sets one limit to 2, below the three files present, and keeps the limits before it
    // at 100 so that they do not trip first.
    XxhTextureScanLimits limits;
    const char* error;
  } cases[] = {
      {{2, 262144, 262144}, "texture replacement directory scan limit exceeded"},
      {{100, 2, 262144}, "texture replacement file limit (2) exceeded"},
      {{100, 100, 2}, "texture replacement entry limit (2) exceeded"},
  };
  for (const Case& c : cases) {
    // Must be set before the pack is built, because the scan runs during creation.
    g_xxh_texture_scan_limits = c.limits;
    Pack p(dir.str());
    EXPECT_EQ(p.pack, nullptr);
    EXPECT_EQ(p.error, c.error);
  }
  // The limits are global to the process; without this reset later tests would scan under the last
  // row's limits.
  g_xxh_texture_scan_limits = {};
}

// Each row writes one config.yaml and compares the joined notes exactly, so both their wording and
// their file order are fixed. A refused line does not stop the parse: four bad integers for one
// key give four notes and leave the default of 16.
TEST(XxhTexturePack, ConfigYaml) {
  struct Case {
    const char* name;
    std::string text;
    std::string notes;
    // A plain function pointer, so the lambdas in the table cannot capture; they see just the
    // pack.
    void (*check)(XxhTexturePack*);
  } cases[] = {
      {"comments, case and quotes",
       "# settings\nDumpC16Textures: YES # on\nDumpTexturePages: \"yes\"\nReducePaletteRange: 'off'\n", "",
       [](XxhTexturePack* p) {
         EXPECT_TRUE(p->config.DumpC16Textures);
         EXPECT_TRUE(p->config.DumpTexturePages);
         EXPECT_FALSE(p->config.ReducePaletteRange);
       }},
      {"cache limits", "MaxHashCacheEntries: 5000\nMaxHashCacheVRAMUsageMB: 65\nMaxReplacementCacheVRAMUsage: 0\n", "",
       [](XxhTexturePack* p) {
         // Values over the ceiling are clamped without a note: 5000 becomes 4096, and 65 MB
         // becomes 64 MiB. A zero is kept as zero and does not fall back to a default.
         EXPECT_EQ(p->max_hash_cache_entries, 4096u);
         EXPECT_EQ(p->max_hash_cache_vram_bytes, 64ull << 20);
         EXPECT_EQ(p->decode_budget_bytes, 0u);
       }},
      {"bad integers keep the default",
       "DumpTextureWidthThreshold: 70000\nDumpTextureWidthThreshold: -1\nDumpTextureWidthThreshold: 0x10\n"
       "DumpTextureWidthThreshold:\n",
       "invalid config.yaml integer: DumpTextureWidthThreshold; invalid config.yaml integer: "
       "DumpTextureWidthThreshold; invalid config.yaml integer: DumpTextureWidthThreshold; invalid config.yaml "
       "integer: DumpTextureWidthThreshold",
       [](XxhTexturePack* p) { EXPECT_EQ(p->config.DumpTextureWidthThreshold, 16); }},
      {"other refusals", "  DumpC16Textures: true\nNoColonHere\nFoo: 1\nDumpC16Textures: maybe\nMaxHashCacheEntries: x\n",
       "unsupported nested config.yaml option: DumpC16Textures; unsupported config.yaml syntax; unsupported config.yaml "
       "option: Foo; invalid config.yaml boolean: DumpC16Textures; invalid config.yaml cache limit: MaxHashCacheEntries",
       [](XxhTexturePack* p) { EXPECT_FALSE(p->config.DumpC16Textures); }},
      {"oversized line", "DumpC16Textures: true" + std::string(5000, ' ') + "x\n" + std::string(5000, ' ') + "\n",
       "oversized config.yaml line", [](XxhTexturePack*) {}},
      {"aliases", "Aliases:\n  # comment inside\n\n  " + std::string("texupload-C16-00000000000000A1-64x64-0-0-8x8") +
                      ": img/a.png\n  texupload-C16-00000000000000A2-64x64-0-0-8x8: |\n      img/a.png\n"
                      "  texupload-C16-00000000000000A3-64x64-0-0-8x8: |\n  DumpC16Textures: true\n"
                      "  texupload-C16-00000000000000A4-64x64-0-0-8x8: ../x.png\n"
                      "  texupload-C16-00000000000000A5-64x64-0-0-8x8: /abs.png\n"
                      "  texupload-C16-00000000000000A6-64x64-0-0-8x8: img/a.txt\n"
                      "  texupload-C16-00000000000000A7-64x64-0-0-8x8: img/none.png\n"
                      "  not-a-name: img/a.png\n"
                      "  TEXUPLOAD-C16-00000000000000AA-64x64-0-0-8x8: img/a.png\n"
                      "  texupload-C16-00000000000000aa-64x64-0-0-8x8: img/a.png\n"
                      "DumpFullTexturePages: on\n  texupload-C16-00000000000000A8-64x64-0-0-8x8: img/a.png\n",
       "unsupported alias block; unsupported alias path; unsupported alias path; unsupported alias path; alias target "
       "missing; invalid alias key; invalid alias key; unsupported nested config.yaml option: "
       "texupload-C16-00000000000000A8-64x64-0-0-8x8",
       [](XxhTexturePack* p) {
         EXPECT_EQ(p->entries.size(), 3u);  // the scanned file and two aliases
         // The alias with the lower-case "aa" hash names the key of the scanned file; it adds
         // neither an entry nor an ambiguity, nor a note.
         EXPECT_EQ(p->ambiguous_count, 0u);
         EXPECT_FALSE(p->config.DumpC16Textures);  // swallowed by the block
         // A key in the first column ends the alias section, so this setting applies and the
         // indented A8 line after it is noted as a nested option.
         EXPECT_TRUE(p->config.DumpFullTexturePages);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TvTempDir dir("tv_xxh_config");
    touch(dir.path() / "replacements" / (kName + ".png"));
    // Target of the working aliases, whose paths are relative to the replacements folder. Its own
    // name lacks the prefix, so the scan passes it over silently.
    touch(dir.path() / "replacements" / "img" / "a.png");
    touch(dir.path() / "config.yaml", c.text);
    Pack p(dir.str());
    ASSERT_NE(p.pack, nullptr) << p.error;
    EXPECT_EQ(p.pack->notes, c.notes);
    c.check(p.pack);
  }
}

TEST(XxhTexturePack, ConfigOverOneMiBIsNotRead) {
  TvTempDir dir("tv_xxh_config");
  std::string text = "DumpC16Textures: true\n";
  // One byte over 1 MiB. The setting in the first line stays in place, so a reader that merely cut
  // the file short would still pick it up and fail the last check.
  text.resize(1048577, '#');
  touch(dir.path() / "config.yaml", text);
  Pack p(dir.str());
  EXPECT_EQ(p.pack->notes, "config.yaml exceeds 1 MiB");
  EXPECT_FALSE(p.pack->config.DumpC16Textures);
}

}  // namespace
