// Frame and memory, frame history and screenshot commands over real loopback sockets, replies parsed
// as JSON. The host thread polls like the emulator's service points; frames are recorded while it is
// held.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "debug/debug_client.h"
#include "debug/debug_commands.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/tests/debug_command_fixture.h"
#include "gpu/gpu.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"

namespace {

namespace fs = std::filesystem;

// Calls the JSON writer directly with its entry limit instead of sending a socket command. The
// trace is cleared first because the checks below compare the emitted count with the total.
TEST_F(DebugCommands, DmaTraceWriter) {
  on_emulator([] {
    dma_debug_clear_trace();
    psx_host_write_word(0x1F8010F4, 0x00800000);  // DICR: one traced write
  });
  // A limit of 0 must still give a complete JSON document with an empty entry list, since the text
  // goes straight to the parser.
  const json none = json::parse(writer_text(debug_server_freeze_dump_dma_trace_json, 0));
  EXPECT_EQ(none["entries"].size(), 0u);
  EXPECT_EQ(none["emitted"], 0);
  const json some = json::parse(writer_text(debug_server_freeze_dump_dma_trace_json, 8));
  ASSERT_GE(some["total"].get<int>(), 1);
  // The limit of 8 does not cut a trace this short, so both counts agree. The traced write is
  // looked for at the back because the newest entry is listed last.
  EXPECT_EQ(some["emitted"], some["total"]);
  EXPECT_EQ(some["entries"].back()["kind"], "write");
}

// Before anything recorded a frame since the server started.
TEST_F(DebugCommands, DisplayRingBeforeAnyRecording) {
  const json s = ask(R"({"cmd":"display_ring_stats","id":3})");
  // The whole reply is compared, so a renamed or added field fails here too. With valid at 0, the
  // two frame numbers are placeholders and do not mean that frame 0 is held.
  EXPECT_EQ(s, json::parse(R"({"id":3,"ok":true,"capacity":64,"valid":0,"oldest_frame":0,"newest_frame":0})"));
  EXPECT_EQ(ask(R"({"cmd":"display_ring_get","frame":0,"path":"x.png"})")["error"], "display ring not started");
  EXPECT_EQ(ask(R"({"cmd":"history"})"), json::parse(R"({"id":0,"ok":true,"count":0,"oldest":0,"newest":0})"));
  // Frame 0 is a legal frame number, so an empty buffer has to refuse it instead of answering with
  // a zeroed record.
  EXPECT_EQ(ask(R"({"cmd":"get_frame","frame":0})")["error"], "frame not in buffer");
}

TEST_F(DebugCommands, ReadAndWriteMemory) {
  on_emulator([] {
    const uint8_t pattern[] = {0x11, 0x22, 0x33, 0x44};
    // Written byte by byte so that the order in memory is known: 11 sits at the lowest address.
    // Byte reads then show 11223344, while a word read shows the same bytes as 0x44332211.
    for (uint32_t i = 0; i < 4; ++i) psx_host_write_byte(0x80000010 + i, pattern[i]);
    psx_host_write_byte(0x1F800000, 0xAB);
  });
  // Each row gives the length the reply must report and how its hex must start. Address strings
  // are read as hex with or without 0x, while a JSON number is taken as it is: 2147483664 is
  // 0x80000010. A length of 0, -7 or none at all becomes 1, and one beyond RAM is cut to the RAM
  // size.
  const struct {
    const char* request;
    int len;
    const char* hex_prefix;
  } reads[] = {
      {R"({"cmd":"read_ram","addr":"80000010","len":4})", 4, "11223344"},
      {R"({"cmd":"dump_ram","addr":"0x80000010","len":4})", 4, "11223344"},
      {R"({"cmd":"read_ram","addr":2147483664,"len":2})", 2, "1122"},
      {R"({"cmd":"read_ram","addr":"80000010","len":0})", 1, "11"},
      {R"({"cmd":"read_ram","addr":"80000010","len":-7})", 1, "11"},
      {R"({"cmd":"read_ram","addr":"0X1F800000"})", 1, "ab"},
      {R"({"cmd":"read_ram","addr":"80000000","len":99999999})", static_cast<int>(g_psx_ram_size), "00"},
  };
  for (const auto& c : reads) {
    const json r = ask(c.request);
    EXPECT_EQ(r["len"], c.len) << c.request;
    const std::string hex = r.value("hex", std::string());
    EXPECT_EQ(hex.size(), 2u * c.len) << c.request;
    // Searching with rfind from position 0 is a starts-with test. Only a prefix is compared
    // because the last row returns the whole of RAM.
    EXPECT_EQ(hex.rfind(c.hex_prefix, 0), 0u) << c.request;
  }
  // The value 1FF is wider than a byte and only its low eight bits are stored, so the next read
  // gives ff. The raw text is compared here to pin the field order and the single newline that
  // ends a reply.
  EXPECT_EQ(raw(R"({"cmd":"write_ram","id":5,"addr":"80000020","val":"1FF"})"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(ask(R"({"cmd":"read_ram","addr":"80000020"})")["hex"], "ff");
  const json words = ask(R"({"cmd":"mem_words","addr":"8000001C","count":2})");
  // The two words start at 0x8000001C and 0x80000020. The first is untouched memory, and the
  // second has the byte just written in its lowest position, so FF appears at the right end.
  EXPECT_EQ(words["words"], json::parse(R"(["0x00000000","0x000000FF"])"));
  EXPECT_EQ(ask(R"({"cmd":"mem_words","addr":"80000010","count":1})")["words"][0], "0x44332211");
  // The word count is held between 1 and 256: 1000 gives 256 words, and 0 gives one.
  EXPECT_EQ(ask(R"({"cmd":"mem_words","addr":"80000010","count":1000})")["words"].size(), 256u);
  EXPECT_EQ(ask(R"({"cmd":"mem_words","addr":"80000010","count":0})")["words"].size(), 1u);
  expect_errors(
      {{R"({"cmd":"read_ram","len":4})", "missing addr"},
                 {R"({"cmd":"write_ram","val":"1"})", "missing addr"},
                 {R"({"cmd":"write_ram","addr":"80000020"})", "missing val"},
                 {R"({"cmd":"mem_words"})", "missing addr"},
                 {R"({"cmd":"write_bulk","addr":"80000000"})", "missing or invalid hex string"}});
}

TEST_F(DebugCommands, RegistersAndVram) {
  on_emulator([this] {
    // Each register gets a value that names its index, so a shifted list would show: register 31
    // holds 0x1000 + 31 = 0x101F. The loop starts at 1 because register 0 must read as zero.
    for (int i = 1; i < 32; ++i) cpu_.gpr[i] = 0x1000u + i;
    cpu_.pc = 0x80010000;
    cpu_.cop0[12] = 0x40000401;
    uint16_t* vram = gpu_get_vram();
    for (int x = 1020; x < 1024; ++x) vram[5 * 1024 + x] = static_cast<uint16_t>(0xA000 + x);
  });
  const json regs = ask(R"({"cmd":"get_registers","id":9})");
  ASSERT_EQ(regs["gpr"].size(), 32u);
  EXPECT_EQ(regs["gpr"][0], "0x00000000");
  EXPECT_EQ(regs["gpr"][31], "0x0000101F");
  EXPECT_EQ(regs["pc"], "0x80010000");
  EXPECT_EQ(regs["cop0_sr"], "0x40000401");
  const json peek = ask(R"({"cmd":"vram_peek","x":1020,"y":5,"w":8})");
  // Eight pixels from column 1020 reach past column 1023. The four that exist are printed with the
  // high digits first, and the four outside the line are filled with zeros, so the reply keeps the
  // width asked for.
  EXPECT_EQ(peek["hex"], "a3fca3fda3fea3ff0000000000000000");
  // Columns -2 and -1 lie outside VRAM, yet the request succeeds and still returns three pixels of
  // four digits each.
  EXPECT_EQ(ask(R"({"cmd":"vram_peek","x":-2,"y":5,"w":3})")["hex"], "000000000000");
  // The width is capped at 128 and a height of 0 is raised to 1, which gives 128 pixels of four
  // hex digits, or 512 characters.
  EXPECT_EQ(ask(R"({"cmd":"vram_peek","w":500,"h":0})")["hex"].get<std::string>().size(), 4u * 128);
  on_emulator([] { debug_server_set_cpu(nullptr); });
  EXPECT_EQ(ask(R"({"cmd":"get_registers"})")["error"], "no cpu");
}

TEST_F(DebugCommands, FrameRecordBuffer) {
  // A negative frame number comes back as -1, whatever its size.
  EXPECT_EQ(ask(R"({"cmd":"record_frame","frame":-5})")["armed_frame"], -1);
  // The counter is moved to the frame about to be armed, so the reads traced below fall inside
  // that frame without 120 frames having to run.
  on_emulator([] { s_frame_count = 120; });
  const json armed = ask(R"({"cmd":"record_frame","frame":120})");
  EXPECT_EQ(armed["armed_frame"], 120);
  EXPECT_EQ(armed["cur_frame"], 120);
  on_emulator([] {
    // Both traced addresses, 0x100 and 0x104, lie within this watch range.
    g_debug_read_watch = {0x100, 0x200};
    debug_server_trace_ram_read_watch(0x100, 0xDEADBEEF);
    debug_server_trace_ram_read_watch(0x104, 0x12345678);
  });
  const std::string dump = raw(R"({"cmd":"record_frame_dump","id":2})");
  // Guards the substr below: with fewer than two characters, size() - 2 would wrap to a huge
  // position and throw.
  ASSERT_GE(dump.size(), 2u);
  EXPECT_EQ(dump.substr(dump.size() - 2), "\n\n") << "the reply ends with an empty line";
  // Only the text up to the first newline is JSON; the empty line after it marks the end of the
  // dump.
  const json d = json::parse(dump.substr(0, dump.find('\n')));
  EXPECT_EQ(d["total"], 2);
  ASSERT_EQ(d["entries"].size(), 2u);
  // The cycle count cannot be known in advance, so the reply's own value is put into the expected
  // object. Every other field is still compared exactly.
  EXPECT_EQ(d["entries"][1], json::parse(R"({"i":1,"kind":"ramr","addr":"0x00000104","val":"0x12345678",
                                              "pc":"0x00000000","ra":"0x00000000","cyc":)" +
                                         std::to_string(d["entries"][1]["cyc"].get<uint64_t>()) + "}"));
  // An offset of 1 skips the first of the two entries. The kind filter below matches neither of
  // them, which gives an empty list and not an error.
  EXPECT_EQ(ask(R"({"cmd":"record_frame_dump","offset":1})")["entries"].size(), 1u);
  EXPECT_EQ(ask(R"({"cmd":"record_frame_dump","kind":3})")["entries"].size(), 0u);
  EXPECT_EQ(ask(R"({"cmd":"record_reads_dump"})")["entries"].size(), 0u);
  // The frame counter is global, so 120 would otherwise carry over into later tests.
  on_emulator([] { s_frame_count = 0; });
}

// Records one frame more than the history can hold, then asks for frames at both edges of what is
// left. The frame numbers below depend on the counter and the history both starting from zero.
TEST_F(DebugCommands, FrameHistoryRing) {
  on_emulator([] { s_frame_count = 0; });
  // Restarting the server empties the history left by earlier tests. The new start and the CPU
  // hand-over are done while the polling thread is stopped, and the thread runs again only when
  // both are in place.
  debug_server_shutdown();
  host_.stop();
  debug_server_init(port_);  // a start resets the history count
  debug_server_set_cpu(&cpu_);
  host_.start();
  // Frames 0 to 36000 are recorded into 36000 slots. The last one therefore wraps round to slot 0
  // and replaces frame 0, leaving frame 1 as the oldest.
  record_frames(36001);
  EXPECT_EQ(ask(R"({"cmd":"frame"})")["frame"], 36001);
  EXPECT_EQ(ask(R"({"cmd":"history"})"), json::parse(R"({"id":0,"ok":true,"count":36001,"oldest":1,"newest":36000})"));
  EXPECT_EQ(debug_history_slot(0)->frame, 36000u);
  const json f = ask(R"({"cmd":"get_frame","frame":36000})");
  EXPECT_EQ(f["frame"], 36000);
  EXPECT_EQ(f["verify_pass"], -1);
  EXPECT_EQ(f["last_func"], "(no tracking)");
  EXPECT_EQ(f["gpr"].size(), 32u);
  // Frame 0 has been overwritten and frame 36001 is not recorded yet, so both are refused. A range
  // includes its end: 10 to 210 is 201 frames, one too many, while 10 to 209 below is exactly 200.
  expect_errors(
      {{R"({"cmd":"get_frame"})", "missing frame"},
                 {R"({"cmd":"get_frame","frame":0})", "frame not in buffer"},
                 {R"({"cmd":"get_frame","frame":36001})", "frame not in buffer"},
                 {R"({"cmd":"frame_range","start":10})", "missing start/end"},
                 {R"({"cmd":"frame_range","start":10,"end":210})", "max 200 frames per request"},
                 {R"({"cmd":"frame_timeseries","end":3})", "missing start/end"}});
  EXPECT_EQ(ask(R"({"cmd":"frame_range","start":10,"end":209})")["frames"].size(), 200u);
  // An end before the start is an empty range, answered with an empty list and not an error.
  EXPECT_EQ(ask(R"({"cmd":"frame_range","start":10,"end":9})")["frames"].size(), 0u);
  // Only 36000 exists in this range. The time series puts null for the other two frames so that
  // positions still match frame numbers, whereas frame_range answers with an object marked as not
  // available.
  const json ts = ask(R"({"cmd":"frame_timeseries","start":36000,"end":36002})");
  ASSERT_EQ(ts["ts"].size(), 3u);
  EXPECT_EQ(ts["ts"][0]["f"], 36000);
  EXPECT_TRUE(ts["ts"][1].is_null());
  EXPECT_TRUE(ts["ts"][2].is_null());
  EXPECT_EQ(ask(R"({"cmd":"frame_range","start":36001,"end":36001})")["frames"][0],
            json::parse(R"({"frame":36001,"available":false})"));
  EXPECT_EQ(raw(R"({"cmd":"first_failure","id":4})"),
            "{\"id\":4,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
  // Recorded frames carry a verify_pass of -1, which first_failure does not count as a failure; 0
  // is one. Nothing has overwritten slot 500 since frame 500, so the slot index and the frame
  // number agree.
  on_emulator([] { debug_history_slot(500)->verify_pass = 0, debug_history_slot(500)->diff_count = 7; });
  EXPECT_EQ(ask(R"({"cmd":"first_failure"})"), json::parse(R"({"id":0,"ok":true,"frame":500,"diff_count":7})"));

  // The writer lists the newest records, oldest first.
  const json all = json::parse(writer_text(debug_server_freeze_dump_frame_history_json, 36000));
  ASSERT_EQ(all.size(), 36000u);
  EXPECT_EQ(all[0]["frame"], 1);
  EXPECT_EQ(all[35999]["frame"], 36000);
  EXPECT_EQ(writer_text(debug_server_freeze_dump_frame_history_json, 0), "[]");
  // The profile text is 133 characters and needs one more byte for its terminator. With a buffer
  // of 134 it fits; with 133 the call returns 0 to report that it does not.
  char profile[134];
  EXPECT_EQ(ce_profile_json(profile, sizeof profile), 133);
  EXPECT_TRUE(json::accept(profile));
  EXPECT_EQ(ce_profile_json(profile, 133), 0);

  // Fingerprints: one per recorded frame, newest last.
  const json fp = ask(R"({"cmd":"frame_fingerprint","count":2,"frame_lo":35990})");
  // The total counts every recorded frame, but the fingerprint ring holds only 32768 of them. It
  // is shorter than the frame history, so its oldest entry here is frame 36001 - 32768 = 3233.
  EXPECT_EQ(fp["total"], 36001);
  EXPECT_EQ(fp["available"], 32768);
  ASSERT_EQ(fp["entries"].size(), 2u);
  // With a lower bound, the count is taken upwards from that bound: the first of the two entries
  // is 35990, not one of the newest frames.
  EXPECT_EQ(fp["entries"][0]["frame"], 35990);
  EXPECT_EQ(fp["entries"][0]["wr"], "0x14650fb0739d0383");
  EXPECT_EQ(ask(R"({"cmd":"frame_fingerprint","count":0})")["entries"].size(), 1u);
  EXPECT_EQ(ask(R"({"cmd":"frame_fingerprint","frame_lo":9,"frame_hi":8})")["entries"].size(), 0u);
  EXPECT_EQ(raw(R"({"cmd":"frame_fingerprint","id":1,"reset_on_load":1})"), "{\"id\":1,\"ok\":true,\"armed\":1}\n");
  // The armed reset works once. The first savestate note uses it up and returns 1, and the second
  // finds nothing armed and returns 0. The total then reads 0 in place of 36001.
  on_emulator([] {
    EXPECT_EQ(debug_server_note_savestate_loaded(), 1);
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
  });
  EXPECT_EQ(ask(R"({"cmd":"frame_fingerprint"})")["total"], 0);
  on_emulator([] { s_frame_count = 0; });
}

TEST_F(DebugCommands, SnapshotWindows) {
  expect_errors(
      {{R"({"cmd":"set_snapshot","slot":4,"addr":"80000100"})", "invalid slot (0-3)"},
                 {R"({"cmd":"set_snapshot","slot":0})", "missing addr"},
                 {R"({"cmd":"read_frame_ram","addr":"80000100"})", "missing frame"}});
  EXPECT_EQ(ask(R"({"cmd":"set_snapshot","slot":1,"addr":"80000100"})")["addr"], "0x80000100");
  on_emulator([] {
    // Each byte holds its own offset in the window, so a reply shows where it was read from:
    // address 0x80000104 gives 04050607. The bytes must be in place before record_frames, because
    // the frame keeps what memory held when it was recorded.
    for (uint32_t i = 0; i < 128; ++i) psx_host_write_byte(0x80000100 + i, i);
  });
  record_frames(1);
  // The counter has already moved past the recorded frame, so the frame to ask for is one less.
  const uint64_t f = s_frame_count - 1;
  const std::string frame = std::to_string(f);
  const json r = ask(R"({"cmd":"read_frame_ram","frame":)" + frame + R"(,"addr":"80000104","len":4})");
  EXPECT_EQ(r["hex"], "04050607");
  EXPECT_EQ(ask(R"({"cmd":"read_frame_ram","frame":)" + frame + R"(,"addr":"80000100","len":0})")["hex"], "00");
  // The length is held between 1 and 128, the size of a window: 0 gives one byte and 500 gives
  // 128.
  EXPECT_EQ(ask(R"({"cmd":"read_frame_ram","frame":)" + frame + R"(,"addr":"80000100","len":500})")["len"], 128);
  // Address 0x80000178 is offset 120, and 16 bytes from there would end at 136, past the window's
  // 128, so the read is refused and not shortened. The c_str() pointers belong to temporary
  // strings that live until this call ends; a table stored in a variable would be left with
  // dangling pointers.
  expect_errors(
      {{(R"({"cmd":"read_frame_ram","frame":)" + frame + R"(,"addr":"80000178","len":16})").c_str(),
                  "address not in any snapshot region for this frame"},
                 {(R"({"cmd":"read_frame_ram","frame":)" + frame + R"(})").c_str(), "missing addr"},
                 {R"({"cmd":"read_frame_ram","frame":99999999,"addr":"80000100"})", "frame not in buffer"}});
  // Address 0 switches a slot off. The slot stays in the list as inactive, so the reply still has
  // four entries.
  ask(R"({"cmd":"set_snapshot","slot":1,"addr":0})");
  const json s = ask(R"({"cmd":"get_snapshots"})");
  ASSERT_EQ(s["snapshots"].size(), 4u);
  EXPECT_EQ(s["snapshots"][1], json::parse(R"({"slot":1,"addr":"0x00000000","active":0})"));
}

TEST_F(DebugCommands, DirtyBreak) {
  expect_errors(
      {{R"({"cmd":"dirty_break_range","hi":"80010000"})", "missing lo"},
                 {R"({"cmd":"dirty_break_range","lo":"80010000"})", "missing hi"},
                 {R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010000"})", "invalid range"}});
  // The hit count is not cleared by setting a range, so the test notes it first and later expects
  // exactly one more.
  const uint64_t hits = ask(R"({"cmd":"dirty_break_state"})")["hits"];
  EXPECT_EQ(ask(R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80020000"})")["active"], true);
  on_emulator([this] {
    cpu_.gpr[31] = 0x80012345;
    // The address lies inside the armed range, so the call reports a hit. That hit also disarms
    // the range, which is why the state below is inactive, and it keeps the target address and the
    // return address from register 31.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010, &cpu_), 1);
  });
  const json st = ask(R"({"cmd":"dirty_break_state"})");
  EXPECT_EQ(st["active"], false);
  EXPECT_EQ(st["hits"], hits + 1);
  EXPECT_EQ(st["target"], "0x80010010");
  EXPECT_EQ(st["ra"], "0x80012345");
  EXPECT_EQ(st["paused"], false);
  EXPECT_EQ(ask(R"({"cmd":"dirty_break_clear","id":2})"), json::parse(R"({"id":2,"ok":true})"));
}

// A picture drawn through the real GPU with the software back-end.
void draw_test_picture() {
  // The reset comes first so that display settings from earlier tests do not leak into the
  // picture. It also turns the display off, hence the command after it.
  gpu_write_gp1(0x00000000);
  gpu_write_gp1(0x03000000);              // display on
  gpu_write_gp1(0x08000001);              // 320 wide, 15-bit
  gpu_write_gp1(0x05000000);              // display origin (0, 0)
  gpu_write_gp0(0xE3000000);              // drawing area from (0, 0)
  gpu_write_gp0(0xE4000000 | 511 << 10 | 1023);
  // A fill takes three words: colour, corner and size. Red is the lowest byte of the colour, and
  // 0x00F00140 means 240 lines of 320 pixels.
  gpu_write_gp0(0x020000FF);              // fill red
  gpu_write_gp0(0x00000000);
  gpu_write_gp0(0x00F00140);
  gpu_write_gp0(0x0200FF00);              // a green block
  gpu_write_gp0(0x00100020);
  gpu_write_gp0(0x00200030);
  // Services the GPU queue so that the fills have reached VRAM before a test reads pixels back.
  for (int i = 0; i < 64; ++i) gpu_queue_service();
}

TEST_F(DebugCommands, ScreenshotsAndDisplayRing) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tv_debug_shots_" + std::to_string(getpid()));
  fs::create_directories(dir);
  debug_server_set_output_dir(dir.c_str());
  on_emulator([] { gpu_write_gp1(0x03000001); });  // display off
  EXPECT_EQ(ask(R"({"cmd":"screenshot_file","path":"off.png"})")["error"], "display disabled");
  EXPECT_FALSE(fs::exists(dir / "off.png"));
  GpuDisplayInfo info{};
  // The display info is taken in the same call that draws, so it describes the picture the
  // screenshots are later compared with.
  on_emulator([&info] {
    draw_test_picture();
    gpu_get_display_info(&info);
  });
  ASSERT_FALSE(info.disabled);
  ASSERT_GT(info.width, 0);
  ASSERT_GT(info.height, 0);
  // A name of this run's own above the output folder: the temporary folder may hold any other file.
  const std::string escape = dir.filename().string() + "_escape.png";
  EXPECT_EQ(ask(R"({"cmd":"screenshot_file","path":"../)" + escape + R"("})")["error"],
            "path outside the debug output folder");
  EXPECT_FALSE(fs::exists(dir.parent_path() / escape));

  // Both command names must give the same result. They write to the same path, in a subfolder that
  // this test does not create itself.
  for (const char* cmd : {"screenshot_file", "screenshot"}) {
    const json r = ask(std::string(R"({"cmd":")") + cmd + R"(","path":"shots/a.png"})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["path"], "shots/a.png");
    int w = 0, h = 0, n = 0;
    // Asking for three channels fixes the layout at three bytes per pixel, whatever the PNG
    // stores, which the index arithmetic below relies on.
    stbi_uc* px = stbi_load((dir / "shots/a.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, r["width"].get<int>());
    EXPECT_EQ(h, r["height"].get<int>());
    // Mismatches are counted so that a wrong picture gives one failure and not one for each pixel.
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t rgb[3];
        gpu_display_pixel_rgb(&info, x, y, rgb, rgb + 1, rgb + 2);
        differ += std::memcmp(rgb, px + 3 * (y * w + x), 3) != 0;
      }
    EXPECT_EQ(differ, 0);
    // Pixel (64, 32) lies inside the block. Checking its colour against fixed values catches a
    // wrong picture that the comparison above would miss, when the file and the GPU's own readout
    // agree on the same error.
    EXPECT_EQ(px[3 * (0x20 * w + 0x40)], 0);  // inside the green block
    EXPECT_EQ(px[3 * (0x20 * w + 0x40) + 1], 0xFF);
    stbi_image_free(px);
  }
  const json hires = ask(R"({"cmd":"screenshot_hires","path":"hi.png"})");
  EXPECT_EQ(hires["ok"], true) << hires.dump();
  EXPECT_TRUE(fs::exists(dir / "hi.png"));
  EXPECT_EQ(ask(R"({"cmd":"dump_buffer","y":0,"path":"buf.png"})")["y"], 0);
  // No window and no wide surface exist here, so each command must give its own reason. For
  // present_shot the path is checked before the window: the path above the folder gets the path
  // error, the plain one the missing window.
  expect_errors({{R"({"cmd":"wide_shot","path":"w.png"})", "native-wide not engaged (extra=0; need a wide game frame)"},
                 {R"({"cmd":"screenshot_wide_hires","path":"w.png"})", "no wide surface (native-wide not engaged?)"},
                 {R"({"cmd":"wide_full","path":"w.png"})", "no wide surface (SW backend? native-wide engaged?)"},
                 {R"({"cmd":"present_shot","path":"w.png"})",
                  "present_shot unavailable (headless: no window)"},
                 {R"({"cmd":"present_shot","path":"../w.png"})", "path outside the debug output folder"},
                 {R"({"cmd":"host_osd_shot"})", "need path"},
                 {R"({"cmd":"host_osd_shot","path":"w.png"})", "no host OSD text image"}});
  EXPECT_EQ(ask(R"({"cmd":"present_shot_seq","id":2})"), json::parse(R"({"id":2,"ok":true,"seq":0,"wrote":0})"));
  // The refused commands share this file name, so one check shows that none of them left a file
  // behind.
  EXPECT_FALSE(fs::exists(dir / "w.png"));

  // The display ring keeps the frame's own VRAM copy, from a client's first display-ring command on.
  ask(R"({"cmd":"display_ring_stats"})");
  record_frames(1);
  const int frame = static_cast<int>(s_frame_count - 1);
  std::vector<uint16_t> vram(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  // Flipping bits changes the word whatever it held, so a ring that only pointed at live VRAM
  // would fail the comparison below.
  on_emulator([] { gpu_get_vram()[0] ^= 0x7FFF; });  // later drawing does not reach the copy
  const json aux = ask(R"({"cmd":"display_ring_aux","frame":)" + std::to_string(frame) + R"(,"path":"v.bin"})");
  EXPECT_EQ(aux["vram_words"], 524288);
  // The file is the bare VRAM: 1024 * 512 = 524288 words of two bytes each, with no header.
  ASSERT_EQ(fs::file_size(dir / "v.bin"), 1048576u);
  std::ifstream in(dir / "v.bin", std::ios::binary);
  std::vector<uint16_t> saved(1024 * 512);
  in.read(reinterpret_cast<char*>(saved.data()), 1048576);
  EXPECT_TRUE(saved == vram);
  const json get = ask(R"({"cmd":"display_ring_get","frame":)" + std::to_string(frame) + R"(,"path":"g.png"})");
  EXPECT_EQ(get["depth24"], 0);
  EXPECT_TRUE(fs::exists(dir / "g.png"));
  const json st = ask(R"({"cmd":"display_ring_stats"})");
  EXPECT_EQ(st["valid"], 1);
  EXPECT_EQ(st["newest_frame"], frame);
  // The ring has 64 places, so a frame 64 later would fall on the same place if slots repeat with
  // the capacity. It must be refused by its number. An absolute path is refused just like one that
  // climbs out with dots.
  expect_errors(
      {{R"({"cmd":"display_ring_get","path":"x.png"})", "missing frame"},
                 {R"({"cmd":"display_ring_aux","frame":1})", "missing path"},
                 {(R"({"cmd":"display_ring_get","path":"x.png","frame":)" + std::to_string(frame + 64) + "}").c_str(),
                  "frame not in display ring"},
                 {(R"({"cmd":"display_ring_aux","path":"/etc/x.bin","frame":)" + std::to_string(frame) + "}").c_str(),
                  "path outside the debug output folder"}});

  // A capture mark freezes the ring: later frames leave it as it is.
  on_emulator([] {
    debug_server_capture_mark();
    debug_server_record_frame();
  });
  EXPECT_EQ(ask(R"({"cmd":"display_ring_stats"})"), st);
  // The output folder is a setting of the server, not of this test, so it is cleared before the
  // folder is deleted.
  debug_server_set_output_dir(nullptr);
  fs::remove_all(dir);
}

}  // namespace
