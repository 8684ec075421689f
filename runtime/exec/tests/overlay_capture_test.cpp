// The capture store (file format, signature, history, addendum, commit failures) and the capture
// runtime through the host CD-ROM write (notices, preservation, the cap, autocapture, shutdown). The
// modules are one instance per process, so every case runs in a child.
#include "runtime/exec/overlay_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_services.h"
#include "runtime/core/crc32.h"
#include "runtime/core/dma_media_jobs.h"
#include "runtime/core/tests/core_test_machine.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

// The game has reached its entry point when a test says so.
static int g_game_started = 0;
int fntrace_is_game_started() { return g_game_started; }

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tv_capture_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

void set_bit(uint32_t* bitmap, uint32_t index) { bitmap[index >> 5] |= 1u << (index & 31); }

// A synthetic 128 KiB RAM: 32 pages, one page-bitmap word.
struct TinyRam {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x20000);
  std::vector<uint32_t> dispatch = std::vector<uint32_t>(0x20000 / 128), exec = dispatch, seg[3] = {dispatch, dispatch, dispatch};
  uint32_t pages = 0;
  OverlayCaptureParts parts() const {
    OverlayCaptureParts p;
    p.ram = ram.data();
    p.ram_size = static_cast<uint32_t>(ram.size());
    p.dispatch = dispatch.data();
    for (int s = 0; s < 3; ++s) p.seg[s] = seg[s].data();
    p.exec = exec.data();
    p.pages = &pages;
    p.word_count = 1;
    p.floor_page = 16;
    return p;
  }
};

// Page 1 with code and an entry (guard word follows), page 5 marked but without code (no window),
// page 31 at the end of RAM (no guard word).
TinyRam golden_ram() {
  TinyRam t;
  t.ram[0x1000] = 0x14;
  t.ram[0x1001] = 0xFB;
  t.ram[0x1002] = 0x9C;
  set_bit(t.exec.data(), 0x1000 / 4);
  set_bit(t.exec.data(), 0x1004 / 4);
  set_bit(t.dispatch.data(), 0x1000 / 4);
  set_bit(t.seg[0].data(), 0x1000 / 4);
  set_bit(t.exec.data(), 0x1FFFC / 4);
  t.pages = 1u << 1 | 1u << 5 | 1u << 31;
  return t;
}

std::string golden_text() {
  const std::string empty_segments = "{\"kuseg\": [], \"kseg0\": [], \"kseg1\": []}";
  std::string w1 = "  {\n    \"schema\": \"tessivane overlay capture v3\",\n    \"load_addr\": \"0x80001000\",\n"
                   "    \"size\": 4100,\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"FPuc" +
                   std::string(1365 * 4, 'A') + "AAA=\",\n" +
                   "    \"executed_pcs\": [\"0x80001000\", \"0x80001004\"],\n"
                   "    \"dispatch_entry_pcs\": [\"0x80001000\"],\n"
                   "    \"dispatch_entry_segments\": {\"kuseg\": [\"0x00001000\"], \"kseg0\": [], \"kseg1\": []},\n"
                   "    \"function_entry_pcs\": [],\n    \"seeds\": [\"0x80001000\"]\n  }";
  std::string w2 = "  {\n    \"schema\": \"tessivane overlay capture v3\",\n    \"load_addr\": \"0x8001F000\",\n"
                   "    \"size\": 4096,\n    \"guard_bytes\": 0,\n    \"bytes_b64\": \"" +
                   std::string(1365 * 4, 'A') + "AA==\",\n" + "    \"executed_pcs\": [\"0x8001FFFC\"],\n" +
                   "    \"dispatch_entry_pcs\": [],\n    \"dispatch_entry_segments\": " + empty_segments + ",\n" +
                   "    \"function_entry_pcs\": [],\n    \"seeds\": []\n  }";
  return "[\n" + w1 + ",\n" + w2 + "\n]\n";
}

TEST(OverlayCaptureStore, GoldenFileAndSignature) {
  TempDir d;
  const TvChildResult r = tv_run_in_child({}, [&] {
    const fs::path latest = d.path / "store.json";
    if (!overlay_capture_set_path(latest.c_str())) return 1;
    const uint64_t sig = write_and_commit_snapshot(golden_ram().parts(), "autocap", overlay_capture_next_seq());
    if (slurp(latest) != golden_text()) return 2;
    char name[32];
    std::snprintf(name, sizeof name, "%016llX.json", static_cast<unsigned long long>(sig));
    if (sig == 0 || sig != capture_file_sig(latest.c_str()) || slurp(d.path / "store.json.d" / name) != golden_text())
      return 3;
    // The basis alone for an empty file; 0 for a missing one.
    std::ofstream(d.path / "empty");
    if (capture_file_sig((d.path / "empty").c_str()) != 0x14650FB0739D0383ull) return 4;
    if (capture_file_sig((d.path / "missing").c_str()) != 0) return 5;
    // An empty capture is the two brackets only.
    TinyRam none;
    none.pages = 1u << 3;
    const std::vector<char> text = overlay_capture_render(none.parts());
    return std::string(text.begin(), text.end()) == "[\n\n]\n" ? 0 : 6;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(OverlayCaptureStore, WindowsStopAtRangeBordersAndPageSelection) {
  TinyRam t;
  set_bit(t.exec.data(), 15 * 1024);  // page 15
  set_bit(t.exec.data(), 16 * 1024);  // page 16
  set_bit(t.exec.data(), 20 * 1024);  // page 20
  uint32_t pages = 0;
  capture_executed_pages(&pages, 1, t.exec.data(), 16 * 4096, 17 * 4096, 1);
  EXPECT_EQ(pages, 1u << 15 | 1u << 16);  // widened by one page on each side, only executed ones
  capture_executed_pages(&pages, 1, t.exec.data(), 16 * 4096, 17 * 4096, 0);
  EXPECT_EQ(pages, 1u << 16);
  capture_executed_pages(&pages, 1, t.exec.data(), 0x20000, 0x30000, 1);
  EXPECT_EQ(pages, 0u);
  capture_executed_pages(&pages, 1, t.exec.data(), 0, 0xFFFFFFFFu, 0);
  t.pages = pages;
  OverlayCaptureParts p = t.parts();
  p.floor_page = 20;
  const std::vector<char> v = overlay_capture_render(p);
  const std::string text(v.begin(), v.end());
  // Pages 15 and 16 are adjacent but on two sides of a border; 20 starts the overlay range.
  EXPECT_NE(text.find("\"load_addr\": \"0x8000F000\",\n    \"size\": 4100"), std::string::npos);
  EXPECT_NE(text.find("\"load_addr\": \"0x80010000\",\n    \"size\": 4100"), std::string::npos);
  EXPECT_NE(text.find("\"load_addr\": \"0x80014000\""), std::string::npos);
}

TEST(OverlayCaptureStore, HistoryAndAddendum) {
  TempDir d;
  const TvChildResult r = tv_run_in_child({}, [&] {
    const fs::path latest = d.path / "store.json";
    overlay_capture_set_path(latest.c_str());
    overlay_capture_configure_history(1, nullptr, "My Game!");
    TinyRam a = golden_ram(), b = golden_ram();
    b.ram[0x1003] = 1;
    const fs::path log = d.path / "overlay_captures.addendum.jsonl";
    // Identical content twice: one history file, one line.
    const uint64_t sa = write_and_commit_snapshot(a.parts(), "autocap", overlay_capture_next_seq());
    if (write_and_commit_snapshot(a.parts(), "autocap", overlay_capture_next_seq()) != sa) return 1;
    if (entries(d.path / "store.json.d").size() != 1 || count_lines(slurp(log)) != 1) return 2;
    // Other content, then the first again: a new line each time, no new file for the repeat.
    write_and_commit_snapshot(b.parts(), "preserve-outgoing", overlay_capture_next_seq());
    write_and_commit_snapshot(a.parts(), "autocap", overlay_capture_next_seq());
    if (entries(d.path / "store.json.d").size() != 2 || count_lines(slurp(log)) != 3) return 3;
    // A log whose last line lost its newline is mended before the next line.
    std::ofstream(log, std::ios::app) << "{\"torn\":1}";
    write_and_commit_snapshot(b.parts(), "shutdown-or-manual", overlay_capture_next_seq());
    const std::string text = slurp(log);
    std::printf("LOG[%s]\n", text.c_str());
    return text.find("{\"torn\":1}\n{\"schema\"") != std::string::npos && count_lines(text) == 5 ? 0 : 4;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tessivane: durable overlay capture history enabled (" + d.path.string() +
                       "/overlay_captures.addendum.jsonl)\n"),
            std::string::npos)
      << r.out;
  const std::string first = r.out.substr(r.out.find("LOG[") + 4);
  EXPECT_EQ(first.rfind("{\"schema\":\"tessivane overlay capture addendum v1\",\"game\":\"My_Game_\",\"session\":\"", 0),
            0u)
      << first;
  EXPECT_NE(first.find("\",\"sequence\":1,\"reason\":\"autocap\",\"fnv64\":\""), std::string::npos);
  EXPECT_NE(first.find("\"captures\":[{\"schema\":\"tessivane overlay capture v3\",\"load_addr\":\"0x80001000\",\"size\":"
                       "4100,"),
            std::string::npos);
  EXPECT_NE(first.find("\"dispatch_entry_segments\":{\"kuseg\":[\"0x00001000\"],\"kseg0\":[],\"kseg1\":[]}"),
            std::string::npos);
  EXPECT_NE(first.find("\"sequence\":3,\"reason\":\"autocap\""), std::string::npos);
}

TEST(OverlayCaptureStore, OlderSequenceKeepsTheLatestAndImmutableCopies) {
  TempDir d;
  const TvChildResult r = tv_run_in_child({}, [&] {
    const fs::path latest = d.path / "store.json", persist = d.path / "keep";
    fs::create_directory(persist);
    overlay_capture_set_path(latest.c_str());
    overlay_capture_configure_history(1, persist.c_str(), "SLUS-00001");
    TinyRam six = golden_ram(), five = golden_ram();
    five.ram[0x1003] = 5;
    const uint64_t s6 = write_and_commit_snapshot(six.parts(), "autocap", 6);
    const uint64_t s5 = write_and_commit_snapshot(five.parts(), "autocap", 5);
    if (!s6 || !s5 || capture_file_sig(latest.c_str()) != s6) return 1;
    if (entries(latest.string() + ".d").size() != 2) return 2;
    const std::vector<fs::path> kept = entries(persist);
    if (kept.size() != 2) return 3;
    const std::string name = kept[0].filename().string();
    std::printf("KEPT[%s]\n", name.c_str());
    const std::string log = slurp(d.path / "overlay_captures.addendum.jsonl");
    std::printf("LOG[%s]\n", log.c_str());
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("KEPT[SLUS-00001_"), std::string::npos);
  EXPECT_NE(r.out.find("_0001_"), std::string::npos);
  EXPECT_NE(r.out.find("{\"schema\":\"tessivane overlay capture addendum v2\",\"game\":\"SLUS-00001\""), std::string::npos);
  EXPECT_NE(r.out.find("\"snapshot\":\"" + (d.path / "keep/SLUS-00001_").string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; immutable dir=" + (d.path / "keep").string() + ")"), std::string::npos);
}

// Failures made so that root cannot bypass them either.
TEST(OverlayCaptureStore, FailuresLeaveNothingBehind) {
  TempDir d;
  const TvChildResult r = tv_run_in_child({}, [&] {
    // A parent that is a regular file: the snapshot cannot be written.
    std::ofstream(d.path / "plain") << "x";
    overlay_capture_set_path((d.path / "plain/store.json").c_str());
    if (write_and_commit_snapshot(golden_ram().parts(), "autocap", overlay_capture_next_seq()) != 0) return 1;
    // A folder in the latest file's place.
    const fs::path latest = d.path / "store.json";
    fs::create_directory(latest);
    overlay_capture_set_path(latest.c_str());
    if (write_and_commit_snapshot(golden_ram().parts(), "autocap", overlay_capture_next_seq()) != 0) return 2;
    if (!fs::is_directory(latest) || std::strstr(overlay_capture_last_failure(), "replace the latest file") == nullptr)
      return 3;
    // A history entry that cannot be written: its folder's place is taken by a file.
    fs::remove(latest);
    fs::remove_all(d.path / "store.json.d");
    std::ofstream(d.path / "store.json.d") << "x";
    if (write_and_commit_snapshot(golden_ram().parts(), "autocap", overlay_capture_next_seq()) != 0) return 4;
    // Too long a path is refused, never cut.
    if (overlay_capture_set_path(std::string(800, 'a').c_str()) != 0) return 5;
    return std::strcmp(overlay_capture_path(), latest.c_str()) == 0 ? 0 : 6;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("tessivane: ERROR: overlay capture snapshot write failed: " + (d.path / "plain/store.json").string()),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tessivane: ERROR: latest capture write failed: " + (d.path / "store.json").string() + " ["),
            std::string::npos);
  EXPECT_NE(r.err.find("tessivane: ERROR: additive capture history write failed: " + (d.path / "store.json.d/").string()),
            std::string::npos);
  EXPECT_NE(r.err.find("[create the history temp file: errno 20 (Not a directory)]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tessivane: overlay capture path is too long (800 bytes)\n"), std::string::npos);
  for (const fs::path& p : entries(d.path)) EXPECT_NE(p.extension(), ".tmp") << p;
  // Without its history entry the latest file is still replaced; the commit answers 0 for a retry.
  EXPECT_EQ(slurp(d.path / "store.json"), golden_text());
}

}  // namespace
