// launcher_probe end to end: the program's start-up fills the records, the real host callbacks
// answer, and the JSON lines show what the screens would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "host/tests/host_disc_fixture.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Single quotes stop the shell from splitting or expanding the text. They don't cover a single
// quote inside the text itself, so callers pass only paths and arguments without one.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// A copy of the probe in its own folder: the launcher reads and writes its remembered choices
// beside the program, and the build's own folder must stay untouched.
std::string probe_copy(const fs::path& dir) {
  const fs::path copy = dir / "prog" / "launcher_probe";
  fs::create_directories(copy.parent_path());
  // A test may ask for the copy more than once in the same folder. Later calls return the existing
  // program, since copy_file fails on a target that exists.
  if (!fs::exists(copy)) fs::copy_file(LAUNCHER_PROBE_BIN, copy);
  return copy.string();
}

// The probe's JSON lines (its standard output), run from `cwd` with `env` ("NAME=value" each) added.
std::vector<json> probe(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd,
                        int* status = nullptr, const std::vector<std::string>& env = {}) {
  // The shell finds env before the added variables apply, and exe has a slash in it, so a test may
  // replace PATH without losing the probe itself.
  std::string cmd = "cd " + quote(cwd.string()) + " && " + tv_timeout_prefix() + (env.empty() ? "" : "env ");
  for (const std::string& e : env) cmd += quote(e) + " ";
  cmd += quote(exe);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " 2>/dev/null";
  std::vector<json> lines;
  FILE* p = popen(cmd.c_str(), "r");
  // If the pipe can't be opened, the result is empty and status keeps the caller's value, which is
  // why callers start it at -1.
  if (!p) return lines;
  // One JSON line has to fit in this buffer. fgets would hand over a longer one in pieces, and
  // json::parse throws on a piece.
  char buf[65536];
  while (std::fgets(buf, sizeof buf, p)) lines.push_back(json::parse(buf));
  const int rc = pclose(p);
  // pclose returns a wait status, not an exit code; -1 stands for a shell that did not exit
  // normally.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return lines;
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed when the
// statement ends, before a probe started next reads the file.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(LauncherProbe, WrongDiscForTheGame) {
  TvTempDir t("tv_probe");
  disc_test::TempDir discs;
  const std::string disc = host_disc(discs, "b", "SLUS_000.02").cue;
  const std::string right = host_disc(discs, "a", "SLUS_000.01").cue;
  write(t.path() / "game.toml",
        "[game]\nname = \"Probe\"\nid = \"SLUS-00001\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\n"
        "text_size = \"0x1000\"\nentry_pc = \"0x80010000\"\n[recompiler]\nseeds = \"s\"\n");
  int status = -1;
  const std::vector<json> lines = probe(probe_copy(t.path()),
                                        {"--game", (t.path() / "game.toml").string(), "--data-dir",
                                         (t.path() / "data").string(), "--disc", disc, "--do",
                                         "set_rom " + disc + "; set_rom " + right + "; cycle_freq"},
                                        t.path(), &status);
  EXPECT_EQ(status, 0);
  // One line for the start-up and one for each of the three operations, so lines[n] answers the
  // nth operation.
  ASSERT_EQ(lines.size(), 4u);
  // A disc named on the command line is offered whatever it is, so the launcher says what is wrong with it.
  EXPECT_EQ(lines[0]["op"], "init");
  EXPECT_EQ(lines[0]["disc_verdict"], 3);
  EXPECT_EQ(lines[0]["rom_path"], disc);
  EXPECT_EQ(lines[1]["disc_verdict"], 3);
  EXPECT_EQ(lines[1]["note"], "This disc is SLUS-00002. This build needs SLUS-00001.");
  EXPECT_EQ(lines[1]["gates"]["disc_serial_refused"], 1);
  EXPECT_EQ(lines[2]["disc_verdict"], 1);
  EXPECT_EQ(lines[2]["note"], "");
  // The size check matters as much as the name: cycling the frequency must report no other setting
  // as changed.
  EXPECT_EQ(lines[3]["changed"].size(), 1u);
  EXPECT_TRUE(lines[3]["changed"].contains("AudioFreq"));
  // A bad script is refused before anything runs.
  EXPECT_TRUE(probe(probe_copy(t.path()), {"--do", "no_such_op 1"}, t.path(), &status).empty());
  // The missing init line and exit code 2 together show that parsing comes before the start-up
  // output.
  EXPECT_EQ(status, 2);
}

#ifdef DEMO_CUE
TEST(LauncherProbe, DemoDiscIsAccepted) {
  TvTempDir t("tv_probe");
  const std::vector<json> lines =
      probe(probe_copy(t.path()), {"--data-dir", (t.path() / "data").string(), "--disc", DEMO_CUE}, t.path());
  // Without --do there is only the init line, so the verdict comes from start-up alone, and no
  // --game is given either.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["disc_verdict"], 1);
  EXPECT_EQ(lines[0]["rom_path"], DEMO_CUE);
}
#endif

// A rom.cfg beside the program alone names the disc when nothing else does.
TEST(LauncherProbe, RomSidecarBesideTheProgram) {
  TvTempDir t("tv_probe");
  const fs::path copy = probe_copy(t.path());
  const std::string disc = (t.path() / "discs" / "chosen.cue").string();
  // The cue names a chosen.bin that is never created; the test checks only which path is picked
  // up.
  write(disc, "FILE \"chosen.bin\" BINARY\n");
  write(copy.parent_path() / "rom.cfg", disc + "\n");
  // The working folder differs from the program's folder, so a lookup of rom.cfg in the current
  // folder would fail the test.
  fs::create_directories(t.path() / "work");
  const std::vector<json> lines =
      probe(copy.string(), {"--data-dir", (t.path() / "data").string()}, t.path() / "work");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["rom_path"], disc);
}

// A new card through the model, then read by mcdtool; a second one on the same file fails and leaves
// file and slot as they were.
TEST(LauncherProbe, NewMemoryCard) {
  TvTempDir t("tv_probe");
  const std::string card = (t.path() / "C.mcd").string();
  const std::vector<json> lines =
      probe(probe_copy(t.path()),
            {"--data-dir", (t.path() / "data").string(), "--do", "new_memcard 1 " + card + "; new_memcard 0 " + card},
            t.path());
  ASSERT_EQ(lines.size(), 3u);
  // The operation counts card slots from 0 but the setting counts from 1: new_memcard 1 fills
  // memcards[1] and is stored as Memcard2Path.
  EXPECT_EQ(lines[1]["memcards"][1]["path"], card);
  EXPECT_EQ(lines[1]["memcards"][1]["formatted"], 1);
  EXPECT_EQ(lines[1]["memcards"][1]["blocks_used"], 0);
  EXPECT_EQ(lines[1]["changed"]["Memcard2Path"], card);
  // The second operation aims at the other slot, so a refused creation that still assigned the
  // path would show up here.
  EXPECT_NE(lines[2]["memcards"][0]["path"], card);
  EXPECT_TRUE(lines[2]["changed"].empty());
  FILE* p = popen((quote(MCDTOOL_BIN) + " info " + quote(card)).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0);
  const json info = json::parse(out);
  EXPECT_EQ(info["valid"], true) << out;
  EXPECT_EQ(info["size"], 131072) << out;
  EXPECT_EQ(info["used_blocks"], 0) << out;
}

TEST(LauncherProbe, BindingEditsReachTheFiles) {
  TvTempDir t("tv_probe");
  const fs::path data = t.path() / "data";
  write(data / "keybinds.ini", "[player1]\ncross = X\n[guncon]\n# my gun\ntrigger = Mouse1\n");
  // The profile folder is redirected through the environment, so saving profiles stays inside the
  // temporary folder.
  const std::string profiles = (t.path() / "profiles").string();
  const std::vector<json> lines =
      probe(probe_copy(t.path()),
            {"--data-dir", data.string(), "--do",
             "set_key 1 cross K; binds 1; set_hotkey_slot Fullscreen 3 Ctrl+G; kb_profile_save 1 Mine; "
             "kb_profile_save 1 mine; set_gamepad 2 0300aa00bb00cc00 Pad; set_pad 2 cross b; binds 2"},
            t.path(), nullptr, {"TESSIVANE_KEYBOARD_PROFILES_DIR=" + profiles});
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2]["binds"]["rows"]["cross"][0], "K");
  // Slot 3 is the fourth entry, counted from 0: the three bindings already present stay and Ctrl+G
  // is appended.
  EXPECT_EQ(lines[3]["hotkeys"]["Fullscreen"], "F11,Alt+Return,Ctrl+F,Ctrl+G");
  EXPECT_EQ(lines[4]["profile_result"], 0);
  EXPECT_EQ(lines[5]["profile_result"], 3);  // the same name in another case exists
  EXPECT_TRUE(fs::exists(profiles + "/Mine.ini"));
  // In a row, index 0 holds the key and index 2 the pad button. Players count from 1 in the script
  // but from 0 in the JSON, hence players[1] below.
  EXPECT_EQ(lines[8]["binds"]["rows"]["cross"][2], "b");
  EXPECT_EQ(lines[8]["players"][1]["guid"], "0300aa00bb00cc00");
  std::ifstream in(data / "keybinds.ini");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\ncross     = K\n"), std::string::npos);
  // Rewriting the player's keys must carry other sections through byte for byte, including the
  // user's own comment.
  EXPECT_NE(text.find("[guncon]\n# my gun\ntrigger = Mouse1\n"), std::string::npos);
  std::ifstream cfg(data / "config.ini");
  const std::string config((std::istreambuf_iterator<char>(cfg)), std::istreambuf_iterator<char>());
  // Compares the whole file: only the edited hotkey may be written, not the settings left at their
  // defaults.
  EXPECT_EQ(config, "[KeyMap]\nFullscreen = F11,Alt+Return,Ctrl+F,Ctrl+G\n");
}

namespace {

// A card whose slot 1 holds another game's save and slot 2 a save of SLUS-00001. The icon shows the
// 15 palette colours in diagonal stripes; index 0 is clear. `header` bytes go in front.
uint16_t icon_colour(int i) { return static_cast<uint16_t>((2 * i) | (31 - 2 * i) << 5 | i << 10); }
// Slot n has its 128-byte directory entry at 128 * n and its data at 8192 * n, so slot 2 uses
// bytes 256 and 16384. The buffer starts zeroed, which ends the names and leaves unset palette
// entries at 0.
std::string icon_card(size_t header) {
  std::string c(131072, '\0');
  c[0] = 'M', c[1] = 'C';
  auto save = [&](int slot, const std::string& name, bool painted) {
    char* e = &c[128 * slot];
    e[0] = 0x51;
    std::memcpy(e + 10, name.data(), name.size());
    char* b = &c[8192 * slot];
    b[0] = 'S', b[1] = 'C', b[2] = 0x11;
    // Palette entries are two bytes, low byte first, from offset 96. Colour 1 is 2 | 29 << 5 | 1
    // << 10 = 0x07A2, stored as A2 07. Entry 0 is skipped and stays clear, and an unpainted save
    // keeps an all-zero palette.
    for (int i = 1; i < 16 && painted; ++i) {
      b[96 + 2 * i] = static_cast<char>(icon_colour(i) & 0xFF);
      b[97 + 2 * i] = static_cast<char>(icon_colour(i) >> 8);
    }
    // Each byte holds two pixels, the left one in the low four bits. For p = 18, x is 2 and y is
    // 1, so byte 137 becomes 0x43.
    for (int p = 0; p < 256; p += 2) {
      const int x = p % 16, y = p / 16;
      b[128 + p / 2] = static_cast<char>((x + y) % 16 | ((x + 1 + y) % 16) << 4);
    }
  };
  // The other game's save comes first and has no colours, so taking the first save instead of the
  // matching one fails the pixel comparison.
  save(1, "BASLUS-00002GAME", false);
  save(2, "BASLUS-00001SAVE", true);
  return std::string(header, '\0') + c;
}

}  // namespace

TEST(LauncherProbe, IconFromCardSave) {
  TvTempDir t("tv_probe");
  const std::string exe = probe_copy(t.path());
  const std::string data = (t.path() / "data").string();
  for (const size_t header : {size_t{0}, size_t{64}, size_t{3904}, size_t{1}}) {
    // The card file is overwritten on each round, but every header size gets its own output
    // folder, so an icon from an earlier round can't satisfy a later check.
    const fs::path card = t.path() / "card.mcd", out = t.path() / ("icon" + std::to_string(header));
    fs::create_directories(out);
    write(card, icon_card(header));
    const std::vector<json> lines =
        probe(exe, {"--data-dir", data, "--do", "icon " + card.string() + " SLUS-00001 " + out.string()}, t.path());
    ASSERT_EQ(lines.size(), 2u) << header;
    if (header == 1) {  // 131,073 bytes: no card size
      EXPECT_EQ(lines[1]["message"], "The icon could not be saved in the game folder.");
      EXPECT_FALSE(fs::exists(out / "launcher-icon.ico"));
      continue;
    }
    EXPECT_EQ(lines[1]["message"], "Icon saved in the game folder: " + out.string()) << header;
    std::ifstream ico_in(out / "launcher-icon.ico", std::ios::binary);
    const std::string ico((std::istreambuf_iterator<char>(ico_in)), std::istreambuf_iterator<char>());
    // 70 bytes of header and directory plus the four images: 70 + 1128 + 4264 + 9640 + 270376 =
    // 285478.
    ASSERT_EQ(ico.size(), 285478u);
    // Reads a little-endian number. The cast to uint8_t comes first because a negative char would
    // otherwise spread its sign into the upper bytes.
    auto u32 = [&](size_t o) {
      return uint32_t(uint8_t(ico[o])) | uint32_t(uint8_t(ico[o + 1])) << 8 | uint32_t(uint8_t(ico[o + 2])) << 16 |
             uint32_t(uint8_t(ico[o + 3])) << 24;
    };
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\4\0", 6));
    // Each image is a 40-byte header, four bytes a pixel and a one-bit mask with rows padded to
    // four bytes: 40 + 16 * 16 * 4 + 16 * 4 = 1128. A side of 256 doesn't fit the one-byte field
    // and is written as 0.
    const uint32_t sizes[4] = {1128, 4264, 9640, 270376}, sides[4] = {16, 32, 48, 0};
    // The first image follows the 6-byte header and four 16-byte directory entries; the others
    // must follow without gaps.
    uint32_t offset = 70;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(uint8_t(ico[6 + 16 * k]), sides[k]);
      EXPECT_EQ(u32(6 + 16 * k + 8), sizes[k]);
      EXPECT_EQ(u32(6 + 16 * k + 12), offset);
      offset += sizes[k];
    }
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load((out / "launcher-icon.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 256);
    int wrong = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        // Every icon pixel becomes a 16 x 16 square, so dividing by 16 gives back the icon's
        // coordinates and the same stripe formula as in icon_card.
        const int index = (x / 16 + y / 16) % 16;
        const uint16_t v = index ? icon_colour(index) : 0;
        // Widens five bits to eight so that the ends of the range meet: 0 stays 0 and 31 becomes
        // 248 + 7 = 255.
        auto expand = [](int c) { return c * 8 + c / 4; };
        const uint8_t want[4] = {uint8_t(index ? expand(v & 31) : 0), uint8_t(index ? expand(v >> 5 & 31) : 0),
                                 uint8_t(index ? expand(v >> 10 & 31) : 0), uint8_t(index ? 255 : 0)};
        // Mismatches are counted, so a wrong picture gives one failure instead of up to 65,536.
        wrong += std::memcmp(px + 4 * (y * 256 + x), want, 4) != 0;
      }
    stbi_image_free(px);
    EXPECT_EQ(wrong, 0) << header;
  }
}

TEST(LauncherProbe, CoverThroughFakeCurl) {
  TvTempDir t("tv_probe");
  const std::string exe = probe_copy(t.path());
  const std::string data = (t.path() / "data").string();
  const fs::path bin = t.path() / "bin", empty = t.path() / "nobin", dest = t.path() / "launcher-cover.jpg";
  fs::create_directories(empty);
  // The fixture picture: a progressive JPEG header of 300 x 400, padded past 1 KiB.
  std::string jpeg = "\xFF\xD8\xFF\xC2";
  // The explicit length 17 keeps the zero bytes, which would otherwise end the literal. Height
  // comes before width: 0x0190 is 400 and 0x012C is 300.
  jpeg += std::string("\x00\x11\x08\x01\x90\x01\x2C\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 17) + "\xFF\xD9";
  jpeg.resize(4096, '\0');
  write(bin / "curl.jpg", jpeg);
  // The fake records its arguments and environment, then answers as curl.mode says.
  write(bin / "curl",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.argv\"\n/usr/bin/env > \"$0.env\"\nout=''\n"
        "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
        "case \"$(/bin/cat \"$0.mode\")\" in\n"
        "  hang) exec /bin/sleep 60;;\n"
        "  404) printf 404;;\n"
        "  html) /usr/bin/head -c 3000 /dev/zero | /usr/bin/tr '\\0' x > \"$out\"; printf 200;;\n"
        "  big) /usr/bin/head -c 9437184 /dev/zero > \"$out\"; printf 200;;\n"
        "  small) /usr/bin/head -c 900 \"$0.jpg\" > \"$out\"; printf 200;;\n"
        "  *) /bin/cat \"$0.jpg\" > \"$out\"; printf 200;;\n"
        "esac\n");
  ::chmod((bin / "curl").c_str(), 0755);
  // Runs one download with the fake set to `mode` and returns the last line's message. PATH holds
  // only `path_dir`, which is why the fake calls its own tools by full path. `extra` is put before
  // the cover operation and must end with a semicolon.
  auto cover = [&](const std::string& mode, const fs::path& path_dir, const std::string& extra = "") {
    write(bin / "curl.mode", mode);
    const std::vector<json> lines =
        probe(exe,
              {"--data-dir", data, "--do",
               "cover_root https://covers.example/psx/; " + extra + "cover SLUS-00001 " + dest.string()},
              t.path(), nullptr, {"PATH=" + path_dir.string(), "GTK_PATH=/nowhere", "TV_PROBE_MARK=kept"});
    // The fallback texts make a missing line or message fail the comparison readably instead of
    // throwing.
    return lines.empty() ? std::string("(no output)") : lines.back().value("message", std::string("(none)"));
  };
  EXPECT_EQ(cover("ok", bin), "Cover saved.");
  std::ifstream saved_in(dest, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(saved_in)), std::istreambuf_iterator<char>()), jpeg);
  std::ifstream argv_in(bin / "curl.argv");
  const std::string argv((std::istreambuf_iterator<char>(argv_in)), std::istreambuf_iterator<char>());
  // The download goes to a .part file beside the target, so an unfinished one never replaces the
  // cover. These recorded arguments have to be read before the next run overwrites them.
  EXPECT_NE(argv.find("-o\n" + dest.string() + ".part\n-w\n%{http_code}\nhttps://covers.example/psx/covers/default/"
                      "SLUS-00001.jpg\n"),
            std::string::npos)
      << argv;
  std::ifstream env_in(bin / "curl.env");
  const std::string env((std::istreambuf_iterator<char>(env_in)), std::istreambuf_iterator<char>());
  EXPECT_NE(env.find("TV_PROBE_MARK=kept"), std::string::npos);
  EXPECT_EQ(env.find("GTK_PATH="), std::string::npos);  // the launcher's cleaned child environment

  // From here each run must fail and leave this text in place; it is checked once, after the last
  // of them.
  write(dest, "the old cover");
  EXPECT_EQ(cover("404", bin), "No cover for this disc at the source.");
  // Status 200 alone isn't enough: the modes send 3000 bytes of x, 9 MiB of zeros and a JPEG cut
  // to 900 bytes.
  EXPECT_EQ(cover("html", bin), "The file that came back is not a picture.");
  EXPECT_EQ(cover("big", bin), "The file that came back is not a picture.");
  EXPECT_EQ(cover("small", bin), "The file that came back is not a picture.");
  EXPECT_EQ(cover("ok", empty), "This system has no curl to fetch the cover with.");
  // The fake sleeps for 60 seconds here, so cover_wait has to come before cover in the script.
  EXPECT_EQ(cover("hang", bin, "cover_wait 4; "), "The cover could not be fetched (no network?).");
  std::ifstream kept_in(dest, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept_in)), std::istreambuf_iterator<char>()), "the old cover");
  for (const char* left : {".part", ".part.code"}) EXPECT_FALSE(fs::exists(dest.string() + left)) << left;
}
