// The install check over folder fixtures: each status text.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "textures/gpu_hd_textures.h"
#include "textures/tests/texture_fixtures.h"

namespace fs = std::filesystem;

namespace {

// An 8 x 8 C16 rectangle; images of 16 x 16 are a uniform scale of 2.
std::string name(int n, const char* ext = ".png") {
  // Pads n to the 16 hex digits of a texture hash, so name(1) and name(2) are two different
  // textures of the same shape. An empty ext gives the bare name that config.yaml aliases use as a
  // key.
  char text[96];
  std::snprintf(text, sizeof text, "texupload-C16-%016X-64x64-0-0-8x8%s", n, ext);
  return text;
}

// Creates the parent folders first, so a row can write into a tree that does not exist yet. Empty
// text still makes a file, of zero bytes.
void text_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Each row builds a small folder tree, selects a path in it and checks the result, the status text
// and the returned pack path for the game ABCD-12345.
TEST(TexturePackInstall, StatusTexts) {
  const std::string kNoTarget =
      "Not installed - Incompatible or unidentified pack: no target for ABCD-12345. Select a matching game-ID folder "
      "or a pack declaring game_ids in texture-pack.toml.";
  struct Case {
    const char* name;
    // Fills the row's own scratch folder before the check runs.
    void (*arrange)(const fs::path& sel);
    const char* select;  // below the scratch folder
    // Left empty where the exact wording is not pinned down; then only the "Not installed - "
    // prefix is required.
    std::string status;
    bool ok;
  } cases[] = {
      {"selection missing", [](const fs::path&) {}, "nowhere",
       "No texture pack installed - selected folder is missing.", false},
      {"game-ID folder with images", [](const fs::path& s) {
         // The folder name matches the target despite its lower case, underscore and dot. The
         // selection is the parent folder, so the pack has to be found below it, and the image in
         // "sub" counts too.
         fixture_write((s / "packs/abcd_123.45/replacements" / name(1)).string(), fixture_png(16, 16));
         fixture_write((s / "packs/abcd_123.45/replacements/sub" / name(2, ".jpg")).string(), fixture_png(8, 8));
       }, "packs",
       "Installed - 2 validated images; target ABCD-12345. Asset coverage depends on the pack.", true},
      {"replacements folder selected", [](const fs::path& s) {
         // The image folder itself is selected here, yet the ID is taken from its parent and the
         // path returned must be that parent.
         fixture_write((s / "ABCD12345/replacements" / name(1, ".webp")).string(), fixture_webp(16, 16));
       }, "ABCD12345/replacements",
       "Installed - 1 validated images; target ABCD-12345. Asset coverage depends on the pack.", true},
      {"replacements folder selected in another case", [](const fs::path& s) {
         fixture_write((s / "ABCD12345/Replacements" / name(1)).string(), fixture_png(16, 16));
       }, "ABCD12345/Replacements",
       "Installed - 1 validated images; target ABCD-12345. Asset coverage depends on the pack.", true},
      {"declared game_ids", [](const fs::path& s) {
         // The folder name says nothing about the game, so the target can come only from the
         // declaration. The 8 x 8 image is a scale of 1, which is accepted.
         text_file(s / "mypack/texture-pack.toml", "game_ids = [\"ABCD-12345\"]\n");
         fixture_write((s / "mypack/replacements" / name(1)).string(), fixture_png(8, 8));
       }, "mypack",
       "Installed - 1 validated images; target ABCD-12345. Asset coverage depends on the pack.", true},
      {"toml without game_ids", [](const fs::path& s) {
         // A texture-pack.toml that declares no game_ids is refused even though the folder carries
         // the right ID.
         text_file(s / "ABCD-12345/texture-pack.toml", "name = \"x\"\n");
         fs::create_directories(s / "ABCD-12345/replacements");
       }, "ABCD-12345", "", false},
      {"toml naming another game, folder name ignored", [](const fs::path& s) {
         // The declaration wins over the folder name, so this pack is no match for ABCD-12345.
         text_file(s / "ABCD-12345/texture-pack.toml", "game_ids = [\"OTHER\"]\n");
         fs::create_directories(s / "ABCD-12345/replacements");
       }, ".", "", false},
      {"two candidates", [](const fs::path& s) {
         // Both names reduce to the same game ID, and the check asks for a choice instead of
         // taking the first one.
         fs::create_directories(s / "a/ABCD-12345/replacements");
         fs::create_directories(s / "b/abcd12345/replacements");
       }, ".", "Not installed - Several compatible packs found; select the desired pack folder.", false},
      {"dumps never a candidate", [](const fs::path& s) {
         // The folder declares the right game, so only its name "dumps" keeps it out.
         text_file(s / "dumps/texture-pack.toml", "game_ids = [\"ABCD-12345\"]\n");
         fs::create_directories(s / "dumps/replacements");
       }, ".", kNoTarget, false},
      {"empty replacements", [](const fs::path& s) { fs::create_directories(s / "ABCD-12345/replacements"); },
       "ABCD-12345", "No texture pack installed", false},
      {"uneven scale", [](const fs::path& s) {
         // 32 x 16 over an 8 x 8 rectangle is 4 across but 2 down.
         fixture_write((s / "ABCD-12345/replacements" / name(1)).string(), fixture_png(32, 16));
       }, "ABCD-12345", "Not installed - Replacement image has an incompatible scale: " + name(1), false},
      {"undecodable image", [](const fs::path& s) {
         // The name ends in .png, but the format is judged by content, so the decoder's message
         // appears in the status.
         text_file(s / "ABCD-12345/replacements" / name(1), "not an image");
       }, "ABCD-12345",
       "Not installed - Invalid image " + name(1) + ": texture image must be PNG, JPEG, or WebP", false},
      {"empty image file", [](const fs::path& s) { text_file(s / "ABCD-12345/replacements" / name(1), ""); },
       "ABCD-12345", "Not installed - Replacement image exceeds installer limits.", false},
      {"link inside", [](const fs::path& s) {
         fixture_write((s / "ABCD-12345/replacements" / name(1)).string(), fixture_png(8, 8));
         // The link points to a valid image inside the same pack and still fails the check.
         fs::create_symlink(s / "ABCD-12345/replacements" / name(1), s / "ABCD-12345/replacements" / name(2));
       }, "ABCD-12345", "", false},
      {"alias adds an entry", [](const fs::path& s) {
         fixture_write((s / "ABCD-12345/replacements" / name(1)).string(), fixture_png(8, 8));
         // The alias gives a second name to one file: two catalogue entries against one image, so
         // the counts differ.
         text_file(s / "ABCD-12345/config.yaml", "Aliases:\n  " + name(2, "") + ": " + name(1) + "\n");
       }, "ABCD-12345", "Not installed - Incomplete or aliased pack: replacement/image counts differ.", false},
      {"a note fails the check", [](const fs::path& s) {
         fixture_write((s / "ABCD-12345/replacements" / name(1)).string(), fixture_png(8, 8));
         // An option the pack does not know is enough to refuse the install, although the image
         // itself is valid.
         text_file(s / "ABCD-12345/config.yaml", "Unknown: 1\n");
       }, "ABCD-12345", "Not installed - unsupported config.yaml option: Unknown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TvTempDir dir("tv_hd_install");
    c.arrange(dir.path());
    // The old text in path shows that a failed check empties it.
    char path[4096] = "stale", status[1024] = "";
    const int ok = gpu_hd_textures_validate_install((dir.path() / c.select).c_str(), "ABCD-12345", path, sizeof path,
                                                    status, sizeof status);
    EXPECT_EQ(ok, c.ok ? 1 : 0);
    if (c.status.empty()) {
      // rfind with position 0 tests for a prefix.
      EXPECT_EQ(std::string(status).rfind("Not installed - ", 0), 0u) << status;
    } else {
      EXPECT_EQ(status, c.status);
    }
    if (c.ok) {
      EXPECT_TRUE(fs::is_directory(path)) << path;
      EXPECT_NE(fs::path(path).filename(), "replacements") << "the pack folder, not its images";
      EXPECT_NE(fs::path(path).filename(), "Replacements") << "the pack folder, not its images";
    } else {
      EXPECT_STREQ(path, "");
    }
  }
}

TEST(TexturePackInstall, ShortPathBufferAndEmptySelection) {
  TvTempDir dir("tv_hd_install");
  fixture_write((dir.path() / "ABCD-12345/replacements" / name(1)).string(), fixture_png(8, 8));
  // Eight bytes cannot hold even the folder name ABCD-12345, so an otherwise valid pack must fail
  // with its own message instead of returning a shortened path.
  char path[8], status[256];
  EXPECT_EQ(gpu_hd_textures_validate_install(dir.file("ABCD-12345").c_str(), "ABCD-12345", path, sizeof path, status,
                                             sizeof status),
            0);
  EXPECT_STREQ(status, "Not installed - Selected path is too long.");
  EXPECT_EQ(gpu_hd_textures_validate_install("", "x", path, sizeof path, status, sizeof status), 0);
  EXPECT_STREQ(status, "No texture pack installed");
}

}  // namespace
