// Malformed debug request lines: each is answered with well-formed JSON lines or nothing, never a
// crash, a hang or a file outside the output folder. Meant for the sanitizer build; the lines are
// mutated deterministically from a set of well-formed requests.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "runtime/core/memory.h"
#include "testing/json_check.h"
#include "testing/temp_dir.h"

namespace {

// Commands that read requests in every way handlers do (numbers, hex texts, paths, ranges) and
// return without waiting for anything: no pause loops, no quit.
const char* const kSeeds[] = {
    R"({"cmd":"frame","id":1})",
    R"({"cmd":"read_ram","id":2,"addr":"0x80010000","len":64})",
    R"({"cmd":"write_bulk","id":3,"addr":"80010000","hex":"00112233"})",
    R"({"cmd":"mem_words","addr":2147549184,"count":8})",
    R"({"cmd":"vram_peek","x":10,"y":"0x20","w":4,"h":2})",
    R"({"cmd":"get_registers"})",
    R"({"cmd":"frame_range","start":0,"end":100})",
    R"({"cmd":"history","count":16})",
    R"({"cmd":"fn_entry_dump","seq_lo":"0x0","addr_lo":"0x80000000","addr_hi":"0x80100000","count":9})",
    R"({"cmd":"fn_filter","lo":"0x80010000","hi":"0x80020000"})",
    R"({"cmd":"wtrace_dump","count":4,"lo":"0x100","hi":"0x200"})",
    R"({"cmd":"pc_probe_arm","pcs":"0x80010000, 0x80010004\t0x80010008"})",
    R"({"cmd":"cyc_watch","addr":"0x80010000","end":"0x80010100","n":4})",
    R"({"cmd":"parity_dump","count":0,"transitions":1})",
    R"({"cmd":"devtrace_dump","cyc_lo":"0x100","cyc_hi":"0x100","src":-1})",
    R"({"cmd":"xprobe_watch","targets":"0x80010000,0x80020000"})",
    R"({"cmd":"xlate","sub":"stats"})",
    R"({"cmd":"cdrom_sector_dump","lba":16,"count":2})",
    R"({"cmd":"sio_trace_window","lo":0,"hi":10})",
    R"({"cmd":"screenshot_file","id":4,"path":"shots/a.png"})",
    R"({"cmd":"dirty_insn_dump_file","path":"dirty/\u00e9t\u00e9.json"})",
    R"({"cmd":"event_ring_dump","path":"ring.json"})",
    R"({"cmd":"overlay_fp_dump","path":"fp.json"})",
    R"({"cmd":"overlay_dump","lo":"0x98000","dir":"overlays"})",
    R"({"cmd":"gcp_ring","path":"gcp.csv","key":"fn"})",
    R"({"cmd":"ws_census","start":0,"end":10,"out":"census.csv"})",
    R"({"cmd":"display_ring_get","index":0,"path":"ring.png"})",
    R"({"cmd":"synth_recurse","id":9})",
    R"({"cmd":"nope","id":7,"note":"\"cmd\":\"frame\""})",
    "frame",
};

// Pieces a mutation inserts: JSON punctuation, escapes good and bad, bytes that are not UTF-8.
const char* const kPieces[] = {"{", "}", "\"", ":", ",", "\\", "\\\"", "\\u", "\\u0000", "\\ud83c", "\\udfae",
                               "\\u00e9", "\\n", "\\x", "/", "..", "../", "/etc/", "\xC3", "\xff", "\xed\xa0\x80",
                               "\x01", "\t", " ", "0x", "-1", "99999999999999999999", "\"path\":", "\"id\":",
                               "\"cmd\":\"frame\"", "null", "[]"};

std::string mutate(std::mt19937& rng, const std::string& seed) {
  std::string m = seed;
  for (unsigned k = 1 + rng() % 4; k > 0; --k) {
    switch (rng() % 5) {
      case 0:
        m.resize(rng() % (m.size() + 1));
        break;
      case 1:
        if (!m.empty()) m[rng() % m.size()] = static_cast<char>(rng() % 256);
        break;
      case 2:
        if (!m.empty()) m.erase(rng() % m.size(), 1 + rng() % 6);
        break;
      case 3:
        m += m.substr(rng() % (m.size() + 1));
        break;
      default:
        m.insert(rng() % (m.size() + 1), kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])]);
        break;
    }
  }
  // The transport hands over one line of at most 8,191 bytes without its terminator.
  m = m.substr(0, m.find('\0')).substr(0, m.find('\n')).substr(0, kDebugRequestMax);
  return m;
}

TEST(DebugRequestFuzz, EveryLineGetsJsonOrNothing) {
  namespace fs = std::filesystem;
  memory_init("/dev/zero");
  const TvTempDir dir("tv_debug_fuzz");
  const fs::path out = dir.path() / "out";
  debug_server_set_output_dir(out.c_str());
  std::mt19937 rng(20240128);
  int replies = 0, lines = 0;
  for (int round = 0; round < 400; ++round)
    for (const char* seed : kSeeds) {
      const std::string line = round == 0 ? std::string(seed) : mutate(rng, seed);
      ++lines;
      debug_server_dispatch(line.c_str());
      ASSERT_EQ(g_debug_in_command, 0) << line;
      const std::string reply(g_debug_reply.buf ? g_debug_reply.buf : "", g_debug_reply.len);
      if (reply.empty()) continue;
      ++replies;
      ASSERT_EQ(reply.back(), '\n') << line;
      // One JSON object: on its first line, or over several lines for replies sent in pieces.
      ASSERT_TRUE(tv_json_accept(reply.substr(0, reply.find('\n'))) || tv_json_accept(reply)) << line << " -> "
                                                                                                << reply;
      // Scanning any key of any line is safe.
      char text[64];
      json_get_str(line.c_str(), "path", text, sizeof text);
      json_get_int(line.c_str(), "id", 0);
    }
  EXPECT_GT(replies, lines / 2);
  // Nothing was written outside the output folder: the temporary folder holds only it.
  for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_EQ(entry.path(), out);
  debug_server_set_output_dir(nullptr);
}

}  // namespace
