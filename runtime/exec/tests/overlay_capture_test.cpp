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

#include "common/crc32.h"
#include "diag/diag_services.h"
#include "runtime/core/dma_media_jobs.h"
#include "runtime/core/tests/core_test_machine.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "testing/child_process.h"
#include "testing/full_disk.h"
#include "testing/temp_dir.h"
#include "testing/test_time.h"

namespace fs = std::filesystem;

// The game has reached its entry point when a test says so.
static void set_game_started(int started) { fntrace_restore_game_started(started); }

namespace {

struct TempDir {
  TvTempDir tmp{"tv_capture"};
  fs::path path = tmp.path();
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

// A synthetic 128 KiB RAM: 32 pages, one page-bitmap word, the overlay floor at page 16.
struct TinyRam : OverlayCaptureSnapshot {
  TinyRam() {
    ram.assign(0x20000, 0);
    dispatch.assign(0x20000 / 128, 0);
    exec = seg[0] = seg[1] = seg[2] = dispatch;
    pages.assign(1, 0);
    word_count = 1;
    floor_page = 16;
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
  t.pages[0] = 1u << 1 | 1u << 5 | 1u << 31;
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
    none.pages[0] = 1u << 3;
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
  t.pages[0] = pages;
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

// On a full disk a new capture is not written: the latest file and the history stay as they were,
// with no temporary beside them; with room again the capture is written.
TEST(OverlayCaptureStore, AFullDiskKeepsTheLatestCapture) {
  const TvFullDiskResult r = tv_on_small_disk(1 << 20, [](const fs::path& folder) -> std::string {
    const fs::path latest = folder / "store.json";
    if (!overlay_capture_set_path(latest.c_str())) return "path refused";
    TinyRam a = golden_ram(), b = golden_ram();
    b.ram[0x1003] = 1;
    if (write_and_commit_snapshot(a.parts(), "autocap", overlay_capture_next_seq()) == 0) return "first capture failed";
    const std::string before = slurp(latest);
    const std::vector<fs::path> history = entries(folder / "store.json.d");
    tv_fill_disk(folder);
    if (write_and_commit_snapshot(b.parts(), "autocap", overlay_capture_next_seq()) != 0) return "written on a full disk";
    if (slurp(latest) != before || entries(folder / "store.json.d") != history) return "the captures changed";
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".tmp") return "left " + e.path().string();
    tv_free_disk(folder);
    if (write_and_commit_snapshot(b.parts(), "autocap", overlay_capture_next_seq()) == 0) return "none with room";
    return slurp(latest) != before ? "" : "the latest file was not replaced";
  });
  if (r.skipped) GTEST_SKIP() << "no right to mount a tmpfs here";
  EXPECT_EQ(r.failure, "");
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
  EXPECT_NE(r.err.find("[cannot create " + (d.path / "store.json.d/").string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": Not a directory]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tessivane: overlay capture path is too long (800 bytes)\n"), std::string::npos);
  for (const fs::path& p : entries(d.path)) EXPECT_EQ(p.filename().string().find(".tmp"), std::string::npos) << p;
  // Without its history entry the latest file is still replaced; the commit answers 0 for a retry.
  EXPECT_EQ(slurp(d.path / "store.json"), golden_text());
}

}  // namespace

namespace {

constexpr uint32_t kLoad = 0x10000;  // inside the range CD-ROM writes capture

// A fresh machine with capture on, the store in `dir`, the game started and capture active.
void runtime_machine(const fs::path& dir) {
  static CPUState cpu;
  core_test_fresh_machine(&cpu);
  overlay_capture_set_path((dir / "store.json").c_str());
  overlay_capture_set_enabled(1);
  set_game_started(1);
  const uint32_t word = 0;
  dma_host_cdrom_write(0x30000, reinterpret_cast<const uint8_t*>(&word), 4, -1);
}

void mark_executed(uint32_t offset) {
  set_bit(g_dirty_ram_exec_pc_bitmap, offset / 4);
  g_dirty_ram_exec_page_bitmap[offset >> 17] |= 1u << ((offset >> 12) & 31);
}

int write_state() {
  int state = -1;
  overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
  return state;
}

// Bounded by time, not by a count of short sleeps: a loaded machine may keep the writer off a core for seconds.
bool wait_for_writer() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (write_state() == 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return write_state() == 2;
}

std::string queue_report() {
  char buf[512];
  return overlay_capture_queue_report_json(buf, sizeof buf, 0) > 0 ? buf : "";
}

TEST(OverlayCaptureRuntime, DmaNotices) {
  TempDir d;
  const TvChildResult r = tv_run_in_child({}, [&] {
    static CPUState cpu;
    core_test_fresh_machine(&cpu);
    overlay_capture_set_enabled(1);
    std::vector<uint8_t> a(2048, 0x11), b(2048, 0x22), region(4096, 0);
    dma_host_cdrom_write(kLoad, a.data(), 2048, -1);
    int active = 1;
    overlay_autocapture_get_gates(&active, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (overlay_capture_count() != 0 || active) return 1;  // before the game started
    set_game_started(1);
    dma_host_cdrom_write(kLoad, a.data(), 2048, -1);
    std::copy(a.begin(), a.end(), region.begin());
    if (overlay_capture_count() != 1 || overlay_capture_get_region_crc(kLoad, 4096) != crc32_compute(region.data(), 4096))
      return 2;
    dma_host_cdrom_write(kLoad, a.data(), 2048, -1);
    if (overlay_capture_count() != 1) return 3;
    dma_host_cdrom_write(kLoad, b.data(), 2048, -1);
    std::copy(b.begin(), b.end(), region.begin());
    if (overlay_capture_count() != 1 || overlay_capture_get_region_crc(kLoad, 4096) != crc32_compute(region.data(), 4096))
      return 4;
    dma_host_cdrom_write(kLoad + 0x1000, a.data(), 2048, -1);
    // Only blocks starting in the region count; one running past its end is cut there.
    std::vector<uint8_t> shifted(4096, 0);
    std::copy(a.begin(), a.begin() + 1024, shifted.begin() + 3072);
    if (overlay_capture_count() != 2 ||
        overlay_capture_get_region_crc(kLoad + 0x400, 4096) != crc32_compute(shifted.data(), 4096))
      return 5;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(OverlayCaptureRuntime, OverwrittenCodeIsPreserved) {
  TempDir d;
  const TvChildResult r = tv_run_in_child({}, [&] {
    runtime_machine(d.path);
    std::vector<uint8_t> data(2048, 0x33);
    // No executed code under the DMA: nothing is taken.
    dma_host_cdrom_write(kLoad, data.data(), 2048, -1);
    if (queue_report().find("\"queued\": 0,") == std::string::npos) return 1;
    mark_executed(kLoad + 0x800);
    set_bit(g_dirty_ram_dispatch_pc_bitmap, (kLoad + 0x800) / 4);
    mark_executed(kLoad + 0x3000);  // not under the DMA: kept
    dma_host_cdrom_write(kLoad + 0x400, data.data(), 2048, -1);
    if ((g_dirty_ram_exec_pc_bitmap[(kLoad + 0x800) >> 7] | g_dirty_ram_dispatch_pc_bitmap[(kLoad + 0x800) >> 7]) != 0 ||
        g_dirty_ram_exec_pc_bitmap[(kLoad + 0x3000) >> 7] == 0)
      return 2;
    overlay_capture_wait_pending();
    std::printf("REPORT %s\n", queue_report().c_str());
    const std::string latest = slurp(d.path / "store.json");
    // Only the page under the DMA was written, with the bytes before the overwrite.
    return latest.find("\"load_addr\": \"0x80010000\"") != std::string::npos &&
                   latest.find("\"load_addr\": \"0x80013000\"") == std::string::npos &&
                   latest.find("\"seeds\": [\"0x80010800\"]") != std::string::npos
               ? 0
               : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("REPORT {\"cap\": 64, \"queued\": 1, \"held_now\": 0, \"most_at_once\": 1, \"committed_at_cap\": "
                       "0, \"commit_at_cap_failed\": 0, \"writer_failed_attempts\": 0, \"dropped\": 0, "
                       "\"given_up_at_quit\": 0}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tessivane: overlay capture: 1 outgoing snapshots queued (most at once 1, cap 64), 0 committed on "
                       "the emulation thread at the cap, 0 dropped and 0 given up at quit because the store could not "
                       "be written\n"),
            std::string::npos);
}

TEST(OverlayCaptureRuntime, SixtyFifthHeldSnapshotIsWrittenAtOnce) {
  TempDir d;
  const TvChildResult r = tv_run_in_child({}, [&] {
    runtime_machine(d.path);
    // The writer's first temporary file is a FIFO nobody reads: it stalls there, holding the queue.
    const std::string first = (d.path / "store.json").string() + "." + std::to_string(::getpid()) + ".1.tmp";
    if (::mkfifo(first.c_str(), 0600) != 0) return 1;
    const uint32_t word = 0x12345678;
    for (int i = 0; i < 64; ++i) {
      mark_executed(kLoad);
      dma_host_cdrom_write(kLoad, reinterpret_cast<const uint8_t*>(&word), 4, -1);
    }
    if (queue_report().find("\"held_now\": 64, \"most_at_once\": 64, \"committed_at_cap\": 0") == std::string::npos)
      return 2;
    mark_executed(kLoad);
    dma_host_cdrom_write(kLoad, reinterpret_cast<const uint8_t*>(&word), 4, -1);
    std::printf("REPORT %s\n", queue_report().c_str());
    std::fflush(stdout);
    if (slurp(d.path / "store.json").find("\"load_addr\": \"0x80010000\"") == std::string::npos) return 3;
    char small[16];
    if (overlay_capture_queue_report_json(small, sizeof small, 0) != -1 || small[0] != '\0') return 4;
    _exit(0);  // the stalled writer never finishes
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"queued\": 64, \"held_now\": 64, \"most_at_once\": 64, \"committed_at_cap\": 1, "
                       "\"commit_at_cap_failed\": 0"),
            std::string::npos)
      << r.out;
}

// One autocapture round: a sample with enough new dispatches, the writer, and the join tick.
struct Autocap {
  uint64_t frame = 1000;
  int capture_at(uint64_t at) {
    s_frame_count = frame = at;
    g_dirty_window_dispatches += 128;
    mark_executed(kLoad);
    overlay_autocapture_tick();
    if (write_state() == 0) return 0;
    if (!wait_for_writer()) return -1;
    s_frame_count = ++frame;
    overlay_autocapture_tick();
    const bool ended = tv_wait_until([] {
      autocompile_poll_main();
      return !autocompile_busy();
    }, 120);
    return ended ? 1 : -2;
  }
};

TEST(OverlayCaptureRuntime, AutocaptureThresholdsAndFutilityBackoff) {
  TempDir d;
  const TvChildResult r = tv_run_in_child({}, [&] {
    runtime_machine(d.path);
    code_provider_init(nullptr, 0);
    autocompile_configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'", d.path.c_str());
    overlay_autocapture_set_enabled(1);
    s_frame_count = 1000;
    g_dirty_window_dispatches += 127;
    g_dirty_ram_insns_run += 99999;
    mark_executed(kLoad);
    overlay_autocapture_tick();
    if (write_state() != 0 || std::strcmp(overlay_autocapture_gate_name(), "none") != 0) return 1;
    s_frame_count = 1001;
    overlay_autocapture_tick();
    if (std::strcmp(overlay_autocapture_gate_name(), "interval") != 0) return 2;
    uint64_t delta = 0;
    overlay_autocapture_get_status(nullptr, nullptr, &delta);
    if (delta != 127 || overlay_autocapture_last_insns_delta() != 99999) return 3;

    Autocap a;
    if (a.capture_at(1120) != 1) return 4;
    uint32_t triggers = 0, backoff = 0, futile = 0;
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    if (triggers != 1 || std::strcmp(overlay_autocapture_gate_name(), "write-join") != 0) return 5;
    // The same code again with no new native candidates: each request is futile and doubles the wait.
    uint64_t next = 1120 + 300;
    for (uint32_t want : {2u, 4u, 8u, 16u, 32u, 64u, 64u}) {
      if (a.capture_at(next - 120) != 0) return 6;  // sampled, but still held back
      if (a.capture_at(next) != 1) return 7;
      overlay_autocapture_get_futility(&backoff, &futile);
      if (backoff != want) return 8;
      next = a.frame + uint64_t(want) * 300;
    }
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    return triggers == 1 && futile == 7 ? 0 : 9;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(OverlayCaptureRuntime, FailedAutocaptureIsRetriedAtShutdown) {
  TempDir d;
  const TvChildResult r = tv_run_in_child({}, [&] {
    runtime_machine(d.path);
    overlay_autocapture_set_enabled(1);
    const fs::path latest = d.path / "store.json";
    fs::create_directory(latest);  // every commit fails while a folder stands there
    Autocap a;
    if (a.capture_at(2000) != 1) return 1;
    int has_job = 0;
    uint32_t attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &has_job, &attempts, nullptr, nullptr);
    if (!has_job || attempts != 1) return 2;
    s_frame_count = a.frame + 5;
    overlay_autocapture_tick();
    if (write_state() != 0 || std::strcmp(overlay_autocapture_gate_name(), "write-retry") != 0) return 3;
    s_frame_count = a.frame + 6;
    overlay_autocapture_tick();
    if (!wait_for_writer()) return 4;
    // Finished and failed, not yet joined: shutdown keeps it and the preserve writer retries it.
    fs::remove(latest);
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    return slurp(latest).find("\"load_addr\": \"0x80010000\"") != std::string::npos ? 0 : 5;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tessivane: overlay capture: 1 outgoing snapshots queued (most at once 1, cap 64)"),
            std::string::npos)
      << r.out;
}

}  // namespace
