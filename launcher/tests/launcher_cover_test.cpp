// The cover download (serials, URL, picture checks, the fetch over stand-in fetchers and a fake curl,
// the background job) and the desktop icon files (memory-card save icons, square fitting, .ico).
// Cases that look for curl on PATH run in a child: the environment is read once per process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_cover.h"
#include "launcher/launcher_icon.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/child_process.h"
#include "testing/test_time.h"

namespace fs = std::filesystem;

namespace {

// A collection root for one test; the build configures none.
struct CoverRoot {
  explicit CoverRoot(const char* url) { launcher_cover_set_base_url(url); }
  ~CoverRoot() { launcher_cover_set_base_url(nullptr); }
};

// A baseline or progressive JPEG header of the given size (marker C0..CF), padded past 1 KiB.
std::string jpeg(int w, int h, int marker = 0xC2, size_t total = 2048) {
  std::string j = "\xFF\xD8";
  j += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  j += '\xFF';
  j += static_cast<char>(marker);
  const char seg[] = {0x00, 0x11, 0x08, static_cast<char>(h >> 8), static_cast<char>(h), static_cast<char>(w >> 8),
                      static_cast<char>(w), 0x03, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  j.append(seg, sizeof seg);
  j += "\xFF\xD9";
  if (j.size() < total) j.append(total - j.size(), '\0');
  return j;
}

std::string png(uint32_t w, uint32_t h, size_t total = 2048) {
  std::string p("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
  for (const uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) p += static_cast<char>((v >> s) & 0xFF);
  p.append(total - p.size(), '\0');
  return p;
}

TEST(CoverSerial, Normalisation) {
  char out[11];
  for (const char* ok : {"abcd12345", "ABCD-123.45", "ABCD_12345", "abcd123.45"}) {
    ASSERT_EQ(launcher_cover_serial(ok, out), 1) << ok;
    EXPECT_STREQ(out, "ABCD-12345") << ok;
  }
  for (const char* bad : {"ABCD-12.345", "ABCD-123..45", "ABCD-1234", "ABCD-123456", "ABC1-12345", "ABCD--12345",
                          "ABCD-12345x", ""})
    EXPECT_EQ(launcher_cover_serial(bad, out), 0) << bad;
  char url[256];
  CoverRoot root("https://covers.example/root/");
  ASSERT_EQ(launcher_cover_url("slus_123.45", url, sizeof url), 1);
  EXPECT_STREQ(url, "https://covers.example/root/covers/default/SLUS-12345.jpg");
  EXPECT_EQ(launcher_cover_url("nope", url, sizeof url), 0);
  EXPECT_EQ(url[0], '\0');
  EXPECT_EQ(launcher_cover_url("SLUS12345", url, 20), 0);  // does not fit
}

TEST(CoverCheck, PicturesTable) {
  LauncherScratch s;
  struct Case {
    const char* name;
    std::string bytes;
    int w, h;  // 0: rejected
  };
  const Case cases[] = {
      {"png", png(64, 96), 64, 96},
      {"wide_png", png(5000, 100), 0, 0},
      {"progressive", jpeg(300, 400, 0xC2), 300, 400},
      {"baseline", jpeg(4096, 64, 0xC0), 4096, 64},
      {"narrow", jpeg(63, 300), 0, 0},
      {"lossless", jpeg(300, 300, 0xC3), 0, 0},
      {"arithmetic", jpeg(300, 300, 0xC9), 0, 0},
      {"small", jpeg(300, 300, 0xC2, 900), 0, 0},
      {"html", "<html>" + std::string(2000, ' ') + "</html>", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string path = launcher_test_write(s.path(c.name), c.bytes);
    int w = -1, h = -1;
    EXPECT_EQ(launcher_cover_check_file(path.c_str(), &w, &h), c.w ? 1 : 0) << c.name;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
  }
}

// A stand-in fetcher: answers from a script, one answer per call, writing a JPEG or an HTML page.
struct Script {
  std::vector<int> answers;  // 0 JPEG, 10 HTML (both answered 0), 1 not found, 2 failure, 3 no tool
  std::vector<std::string> urls;
  std::atomic<bool>* hold = nullptr;
};
int script_fetch(void* user, const char* url, const char* out) {
  auto* s = static_cast<Script*>(user);
  while (s->hold && s->hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const size_t i = s->urls.size();
  s->urls.emplace_back(url);
  const int a = i < s->answers.size() ? s->answers[i] : 1;
  if (a == 0) launcher_test_write(out, jpeg(300, 400));
  if (a == 10) launcher_test_write(out, "<html>not here</html>" + std::string(2000, ' '));
  return a == 10 ? 0 : a;
}

TEST(CoverFetch, ResultsBySerialAnswers) {
  LauncherScratch s;
  CoverRoot root("https://covers.example/");
  const std::string dest = s.path("launcher-cover.jpg").string();
  struct Case {
    std::vector<int> answers;
    int result;
    const char* saved;
    size_t attempts;
  };
  const char* const serials[] = {"ABCD-11111", "abcd11111", nullptr, "WXYZ_222.22"};
  const Case cases[] = {
      {{1, 0}, 2, "WXYZ-22222", 2},   // the repeat of the first serial is not tried again
      {{10, 1}, 5, "", 2}, {{1, 1}, 3, "", 2}, {{2, 2}, 4, "", 2}, {{3}, 7, "", 1}, {{2, 3}, 4, "", 2},
  };
  for (const Case& c : cases) {
    launcher_test_write(dest, "old cover");
    Script sc{c.answers, {}, nullptr};
    char saved[11] = "x";
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 4, dest.c_str(), script_fetch, &sc, saved), c.result);
    EXPECT_STREQ(saved, c.saved);
    EXPECT_EQ(sc.urls.size(), c.attempts);
    EXPECT_FALSE(fs::exists(dest + ".part"));
    if (c.result != 2) {
      EXPECT_EQ(launcher_test_read(dest), "old cover");  // a failed fetch keeps the old one
    }
  }
  Script none{};
  EXPECT_EQ(launcher_cover_fetch_sync(serials, 0, dest.c_str(), script_fetch, &none, nullptr), 6);
  const char* const invalid[] = {"12345"};
  EXPECT_EQ(launcher_cover_fetch_sync(invalid, 1, dest.c_str(), script_fetch, &none, nullptr), 6);
  EXPECT_EQ(launcher_cover_fetch_sync(serials, 4, "", script_fetch, &none, nullptr), 8);

  // Without a collection nothing is asked and the fetch reports it could not fetch.
  launcher_cover_set_base_url("");
  EXPECT_EQ(launcher_cover_fetch_sync(serials, 4, dest.c_str(), script_fetch, &none, nullptr), 4);
  EXPECT_TRUE(none.urls.empty());
}

TEST(CoverFetch, BackgroundJob) {
  LauncherScratch s;
  CoverRoot root("https://covers.example/");
  const std::string dest = s.path("c.jpg").string();
  std::atomic<bool> hold{true};
  Script sc{{1, 1, 1, 0, 0}, {}, &hold};
  const char* const five[] = {"AAAA-00001", "AAAA-00002", "AAAA-00003", "AAAA-00004", "AAAA-00005"};
  ASSERT_EQ(launcher_cover_job_start(five, 5, dest.c_str(), script_fetch, &sc), 1);
  EXPECT_EQ(launcher_cover_job_poll(nullptr), 1);
  EXPECT_EQ(launcher_cover_job_start(five, 1, dest.c_str(), script_fetch, &sc), 0);  // one at a time
  hold = false;
  ASSERT_TRUE(tv_wait_until([] { return launcher_cover_job_poll(nullptr) != 1; }, 60)) << "the cover job never ended";
  char serial[16];
  EXPECT_EQ(launcher_cover_job_poll(serial), 2);
  EXPECT_STREQ(serial, "AAAA-00004");  // only four serials were taken
  EXPECT_EQ(sc.urls.size(), 4u);
  EXPECT_EQ(launcher_cover_job_take_finished(), 1);
  EXPECT_EQ(launcher_cover_job_take_finished(), 0);
  EXPECT_EQ(launcher_cover_job_poll(nullptr), 2);
  EXPECT_EQ(launcher_cover_job_start(five, 1, "", script_fetch, &sc), 0);
}

TEST(CoverFetch, CurlOnPath) {
  LauncherScratch s;
  const fs::path bin = s.path("bin");
  // A fake curl: records its arguments, writes the answer's body to the -o path, prints the code.
  auto fake = [&](const std::string& code, bool body) {
    const std::string script =
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.argv\"\nout=''\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; "
        "shift; done\n" +
        std::string(body ? "/usr/bin/head -c 2048 /dev/zero > \"$out\"\n" : "") + "printf '" + code + "'\n";
    ::chmod(launcher_test_write(bin / "curl", script).c_str(), 0755);
  };
  const std::string out = s.path("x.part").string();
  const TvChildEnv env{{{"PATH", bin.string()}}, {}};
  auto run = [&](const char* url) {
    return tv_run_in_child(env, [&] { return launcher_cover_fetch_curl(nullptr, url, out.c_str()); }).exit_code;
  };
  EXPECT_EQ(tv_run_in_child(env, [] { return launcher_cover_tool_available(); }).exit_code, 0);
  EXPECT_EQ(run("https://a.example/x.jpg"), 3);
  fake("200", true);
  EXPECT_EQ(tv_run_in_child(env, [] { return launcher_cover_tool_available(); }).exit_code, 1);
  EXPECT_EQ(run("https://a.example/covers/x.jpg"), 0);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out + ".code"));
  const std::string args = launcher_test_read(bin / "curl.argv");
  EXPECT_NE(args.find("--proto-redir\n=https\n-o\n" + out + "\n-w\n%{http_code}\nhttps://a.example/covers/x.jpg"),
            std::string::npos)
      << args;
  fake("404", false);
  EXPECT_EQ(run("https://a.example/x.jpg"), 1);
  EXPECT_FALSE(fs::exists(out));
  fake("2000", true);  // no readable status
  EXPECT_EQ(run("https://a.example/x.jpg"), 2);
  fs::remove(bin / "curl.argv");
  for (const char* refused : {"https://a.example/x.jpg?q=1", "https://a.example:8443/x.jpg", "http://a.example/x.jpg"})
    EXPECT_EQ(run(refused), 2) << refused;
  EXPECT_FALSE(fs::exists(bin / "curl.argv"));  // refused before anything ran
}

// ---- Icons

TEST(Icon, SaveIconFromCard) {
  LauncherScratch s;
  const char* const serials[] = {"SLUS12345"};
  uint8_t px[1024];
  int slot = 0;
  auto find = [&](const std::string& bytes) {
    const std::string path = launcher_test_write(s.path("card.mcd"), bytes);
    slot = 0;
    return launcher_icon_from_memcard(path.c_str(), serials, 1, px, &slot);
  };
  const std::vector<LauncherTestSave> saves = {{1, "BASLUS-99999X", true, 5}, {2, "BAslus-12345A", false, 9},
                                   {3, "BASLUS-12345B", true, 31}};
  ASSERT_EQ(find(launcher_test_card(saves)), 1);
  EXPECT_EQ(slot, 3);  // slot 2 matches but is no save block
  EXPECT_EQ(px[3], 0);  // index 0 is clear
  EXPECT_EQ(px[4], 255);  // 31 -> 255
  EXPECT_EQ(px[7], 255);
  EXPECT_EQ(find(launcher_test_card(saves, 64)), 1);
  EXPECT_EQ(find(launcher_test_card(saves, 3904)), 1);
  EXPECT_EQ(find(launcher_test_card(saves) + "x"), 0);
  std::string deleted = launcher_test_card(saves);
  deleted[128 * 3] = static_cast<char>(0xA1);
  EXPECT_EQ(find(deleted), 0);
}

TEST(Icon, SquareFittingAndIcoLayout) {
  // 30 x 10 into 16 with nearest: rows 5..9 hold the picture.
  std::vector<uint8_t> wide(30 * 10 * 4, 255), sq(16 * 16 * 4);
  launcher_icon_square(wide.data(), 30, 10, 16, true, sq.data());
  for (int y = 0; y < 16; ++y) EXPECT_EQ(sq[(y * 16 + 8) * 4 + 3], y >= 5 && y <= 9 ? 255 : 0) << y;

  // Growing a hard-edged picture smoothly keeps clear pixels clear and gives no dark fringe.
  std::vector<uint8_t> half(16 * 16 * 4, 0);
  for (int i = 0; i < 16 * 16; ++i)
    if (i % 16 < 8) std::memset(&half[i * 4], 200, 4);
  std::vector<uint8_t> big(256 * 256 * 4);
  launcher_icon_square(half.data(), 16, 16, 256, false, big.data());
  for (int x = 0; x < 256; ++x) {
    const uint8_t* p = &big[(128 * 256 + x) * 4];
    if (p[3]) {
      EXPECT_EQ(p[0], 200) << x;
    }
  }
  EXPECT_EQ(big[(128 * 256 + 255) * 4 + 3], 0);

  LauncherScratch s;
  std::vector<uint8_t> cover(600 * 300 * 4, 255);
  const std::string ico = s.path("launcher-icon.ico").string();
  ASSERT_EQ(launcher_icon_write_ico(ico.c_str(), cover.data(), 600, 300, false), 1);
  const std::string f = launcher_test_read(ico);
  ASSERT_EQ(f.size(), 285478u);
  auto u32 = [&](size_t o) {
    return uint32_t(uint8_t(f[o])) | uint32_t(uint8_t(f[o + 1])) << 8 | uint32_t(uint8_t(f[o + 2])) << 16 |
           uint32_t(uint8_t(f[o + 3])) << 24;
  };
  const uint32_t sizes[4] = {1128, 4264, 9640, 270376};
  uint32_t offset = 70;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(u32(6 + 16 * k + 8), sizes[k]);
    EXPECT_EQ(u32(6 + 16 * k + 12), offset);
    offset += sizes[k];
  }
  // The 256 image: the bottom row (stored first) is a clear band with its mask bits set; the middle
  // row is opaque with none set.
  const size_t img = 70 + 1128 + 4264 + 9640, pixels = img + 40, mask = pixels + 256 * 256 * 4;
  EXPECT_EQ(uint8_t(f[pixels + 3]), 0);
  EXPECT_EQ(uint8_t(f[mask]), 0xFF);
  EXPECT_EQ(uint8_t(f[pixels + 128 * 256 * 4 + 3]), 255);
  EXPECT_EQ(uint8_t(f[mask + 128 * 32]), 0);
  EXPECT_FALSE(fs::exists(ico + ".part"));
  EXPECT_EQ(launcher_icon_write_png(s.path("p.png").c_str(), cover.data(), 600, 300, 1025, false), 0);
  EXPECT_EQ(launcher_icon_write_png(s.path("p.png").c_str(), cover.data(), 600, 300, 256, false), 1);
}

}  // namespace
