// Latency ring, video telemetry, presented-image ring, GPU timeline and guest cycle profile.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/machine_diag.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// Stands still until a test moves it, so each latency below is an exact number and not a measured
// one.
uint64_t g_ticks = 0;
uint64_t fake_now() { return g_ticks; }

nlohmann::json parse(const char* text) { return nlohmann::json::parse(text); }

// The ring is empty when the child starts, so the first summary must be all zeros and the first
// dump an empty array. Three frames are then stepped through on the fake clock and compared with
// figures worked out by hand.
TEST(LatencyRing, SummaryAndDump) {
  auto r = tv_run_in_child({}, []() -> int {
    latency_ring_set_clock(fake_now, 1000000);  // ticks are microseconds
    std::vector<char> buf(1 << 16);
    latency_ring_summary_json(buf.data(), buf.size(), 0);
    auto s = parse(buf.data());
    if (s["frames"] != 0 || s["swap_block"]["n"] != 0 || s["frame_period"]["mean_us"] != 0.0) return 1;
    latency_ring_dump_json(buf.data(), buf.size(), 0);
    if (std::string(buf.data()) != "[]") return 2;
    // Frame 0: input 1000, paced 1100, swap 1200..1300. Frame 1: input 1100 (period 100), swap
    // begins at 1400 and never ends. Frame 2: input 1400 (period 300).
    g_ticks = 1000, latency_ring_frame_begin();
    g_ticks = 1100, latency_ring_mark(1);
    g_ticks = 1200, latency_ring_mark(2);
    g_ticks = 1300, latency_ring_mark(3);
    g_ticks = 1100, latency_ring_frame_begin();
    g_ticks = 1400, latency_ring_mark(2);
    // Not one of the stages 1 to 3 used above; the counts checked below come out as if this call
    // had not been made.
    latency_ring_mark(7);
    g_ticks = 1400, latency_ring_frame_begin();
    latency_ring_set_backend("software");
    latency_ring_set_present_mode(1);
    latency_ring_summary_json(buf.data(), buf.size(), 0);
    s = parse(buf.data());
    if (s["backend"] != "software" || s["present_mode"] != 1 || s["frames"] != 3) return 3;
    const auto& p = s["frame_period"];
    // The periods are 1100 - 1000 = 100 and 1400 - 1100 = 300. Their mean is 200, but p50 of two
    // values is the upper one, 300, not the midpoint.
    if (p["n"] != 2 || p["mean_us"] != 200.0 || p["p50_us"] != 300.0 || p["p95_us"] != 300.0 || p["min_us"] != 100.0)
      return 4;
    // A figure counts only the frames that have both of its ends: frame 0 alone has a pacing mark
    // and a finished swap, while frames 0 and 1 both began one.
    if (s["swap_block"]["n"] != 1 || s["input_to_swap"]["n"] != 2 || s["input_to_paced"]["n"] != 1) return 5;
    latency_ring_dump_json(buf.data(), buf.size(), 100);
    auto d = parse(buf.data());
    // Dumped times are relative to the first frame's input at 1000, so the swap begun at 1400
    // reads 400. A stage never reached reads -1.
    if (d.size() != 3 || d[0]["input"] != 0.0 || d[1]["swap_end"] != -1.0 || d[1]["swap_begin"] != 400.0) return 6;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// In a child, as the cases that read the ring from empty: what it records stays in its own process.
TEST(LatencyRing, WriterAndReaderThreads) {
  auto r = tv_run_in_child({}, []() -> int {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      while (!stop) {
        latency_ring_frame_begin();
        latency_ring_mark(2);
        latency_ring_mark(3);
      }
    });
    std::vector<char> buf(1 << 20);
    int torn = 0;
    for (int i = 0; i < 200; ++i) {
      latency_ring_summary_json(buf.data(), buf.size(), 4096);
      // A record caught half written could give text that is not JSON; accept() reports that
      // without throwing.
      torn += !nlohmann::json::accept(buf.data());
      latency_ring_dump_json(buf.data(), buf.size(), 300);
      torn += !nlohmann::json::accept(buf.data());
    }
    // Must come before the join, as the writer loops until it sees the flag.
    stop = true;
    writer.join();
    return torn ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(VideoTelemetry, CadenceFigures) {
  auto r = tv_run_in_child({}, []() -> int {
    psx_video_telemetry_present_at(1, 0);
    psx_video_telemetry_present_at(0, 5000);  // an error: counted, no interval
    psx_video_telemetry_present_at(1, 16667);
    psx_video_telemetry_present_at(1, 33333);
    PsxPresentCadence c{};
    psx_video_telemetry_cadence(0, 0, &c);
    // The failed present at 5000 does not split the time around it: the intervals are 16667 and
    // 16666. The median takes the upper one, and the mean of 16666.5 is cut to 16666.
    if (!c.valid || c.swaps != 2 || c.median_us != 16667 || c.mean_us != 16666 || c.present_rate < 59.9 ||
        c.present_rate > 60.1)
      return 1;
    PsxVideoTelemetrySnapshot snap;
    psx_video_telemetry_compose(2, 3, 0, 0, 640, 480, 0, 0);
    psx_video_telemetry_snapshot(&snap);
    if (snap.presents != 3 || snap.errors != 1 || !snap.compose_valid || snap.compose[4] != 640) return 2;
    psx_video_telemetry_cadence(20, 0, &c);
    if (c.swaps != 1) return 3;  // a 20 ms window holds only the newest interval
    // The second argument asks for a reset. The next call comes before any new present and must
    // already show none of the old intervals.
    psx_video_telemetry_cadence(0, 1, &c);
    psx_video_telemetry_cadence(0, 0, &c);
    if (!c.valid || c.swaps != 0) return 4;  // a pending reset reads as no intervals
    psx_video_telemetry_present_at(1, 40000);  // after a reset: no interval
    uint64_t t = 40000;
    // Ten presents after the one at 40000 give ten intervals, nine of 16667 and one of 50000, so
    // the long one is both the maximum and the single hitch.
    for (int i = 0; i < 10; ++i) psx_video_telemetry_present_at(1, t += i == 4 ? 50000 : 16667);
    psx_video_telemetry_cadence(0, 0, &c);
    if (c.swaps != 10 || c.hitches != 1 || c.max_us != 50000) return 5;
    char text[512];
    psx_video_telemetry_cadence_json(0, 0, text, sizeof text);
    // The text is a run of members without enclosing braces, so it is wrapped before parsing.
    const auto j = parse(("{" + std::string(text) + "}").c_str());
    return j["valid"] == true && j["swaps"] == 10 && j["measurement"] == "host_api_completion" ? 0 : 6;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(VideoTelemetry, WriterAndReaderThreads) {
  auto r = tv_run_in_child({}, []() -> int {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      uint64_t t = 0;
      while (!stop) {
        psx_video_telemetry_present_at(1, t += 16667);
        psx_video_telemetry_compose(1, 1, 0, 0, 320, 240, 0, 0);
      }
    });
    int wrong = 0;
    for (int i = 0; i < 2000; ++i) {
      PsxPresentCadence c{};
      psx_video_telemetry_cadence(0, 0, &c);
      // Each interval is 16667, so a consistent view has that median however many intervals it
      // holds. Value 1 stands for a wrong cadence and 2 for a torn snapshot, and the exit code
      // keeps them apart.
      if (c.valid && c.swaps && c.median_us != 16667u) wrong |= 1;
      PsxVideoTelemetrySnapshot s;
      psx_video_telemetry_snapshot(&s);
      // Never torn: all from before the first compose, or all from one.
      if (s.compose_valid && !((s.compose[4] == 0 && s.compose[5] == 0) || (s.compose[4] == 320 && s.compose[5] == 240)))
        wrong |= 2;
    }
    stop = true;
    writer.join();
    return wrong;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(PresentImageRing, ThumbnailsSpanAndLookups) {
  // Thumbnails are 120 rows high and keep the image's shape: 640 * 120 / 480 = 160. A width of
  // 4800 is capped at 720, one below a pixel is raised to 1, and an empty image gives 0.
  EXPECT_EQ(present_image_ring_thumb_w(640, 480), 160);
  EXPECT_EQ(present_image_ring_thumb_w(4000, 100), 720);
  EXPECT_EQ(present_image_ring_thumb_w(1, 1000), 1);
  EXPECT_EQ(present_image_ring_thumb_w(0, 10), 0);
  auto r = tv_run_in_child({}, []() -> int {
    std::vector<uint32_t> argb(640 * 480, 0xFF10F080u);
    for (uint32_t f = 1; f <= 601; ++f) present_image_ring_push_argb(f, argb.data(), 640, 480, 640);
    uint32_t lo, hi;
    int n;
    present_image_ring_span(&lo, &hi, &n);
    // The ring holds 600 images, so the 601st push drops frame 1. Sequences also start at 1 and
    // therefore give the same span here.
    if (lo != 2 || hi != 601 || n != 600) return 1;
    present_image_ring_sequence_span(&lo, &hi);
    if (lo != 2 || hi != 601) return 2;
    uint8_t* px = nullptr;
    int w = 0, h = 0;
    if (!present_image_ring_get_rgb(300, &px, &w, &h) || w != 160 || h != 120) return 3;
    const bool colour = px[0] == 0x10 && px[1] == 0xF0 && px[2] == 0x80;
    // The pixels are a heap copy that the caller must free after each successful get.
    std::free(px);
    if (!colour) return 4;
    if (present_image_ring_get_rgb(1, &px, &w, &h)) return 5;
    std::vector<uint8_t> rgba(721 * 120 * 4);
    present_image_ring_push(700, rgba.data(), 721, 721 * 4, 0);  // too wide: nothing stored
    uint32_t frame = 0;
    if (present_image_ring_get_rgb(700, &px, &w, &h)) return 6;
    rgba[0] = 0xF8;  // row 0 red, stored as row 119 when flipped
    present_image_ring_push(701, rgba.data(), 10, 721 * 4, 1);
    // Sequence 602 directly follows the 601 pushes above, which shows that the refused frame 700
    // used up no number.
    if (!present_image_ring_get_sequence_rgb(602, &px, &w, &h, &frame) || frame != 701 || w != 10) return 7;
    // The stored rows are packed at 10 pixels of 3 bytes, whatever the stride of the source was,
    // so row 119 starts at 119 * 10 * 3.
    const bool flipped = px[119 * 10 * 3] == 0xF8 && px[0] == 0;
    std::free(px);
    if (!flipped) return 8;
    present_image_ring_set_frozen(1);
    present_image_ring_push_argb(800, argb.data(), 640, 480, 640);
    return !present_image_ring_accepting() && !present_image_ring_get_rgb(800, &px, &w, &h) ? 0 : 9;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A second child, because the setting has to be in the environment before the ring is first
  // used.
  auto off = tv_run_in_child({{{"PSX_PRESENT_IMAGE_RING", "0"}}, {}}, []() -> int {
    std::vector<uint32_t> argb(16, 0);
    present_image_ring_push_argb(1, argb.data(), 4, 4, 4);
    int n = 1;
    present_image_ring_span(nullptr, nullptr, &n);
    return present_image_ring_accepting() == 0 && n == 0 ? 0 : 1;
  });
  EXPECT_EQ(off.exit_code, 0);
}

TEST(GpuTimeline, NotesFreezeAndWindow) {
  auto r = tv_run_in_child({}, []() -> int {
    machine_diag_install();
    psx_cycle_count = 1234;
    // Wider than 32 bits on purpose: the event keeps the low half, so the frame reads back as 5.
    s_frame_count = 0x100000005ull;
    gpu_timeline_note(6, 3, 0x00100020u);
    GpuTimelineEvent e{};
    if (!gpu_timeline_get(0, &e) || e.cycle != 1234 || e.frame != 5 || e.kind != 6) return 1;
    if (gpu_timeline_get(1, &e)) return 2;  // sequence equal to the total
    gpu_timeline_set_frozen(1);
    gpu_timeline_note(1, 0, 0);
    // A note made while frozen is dropped and not counted, so the total stays at 1.
    if (gpu_timeline_total() != 1) return 3;
    gpu_timeline_set_frozen(0);
    for (int i = 0; i < 40000; ++i) gpu_timeline_note(9, 0, 0);
    // With 40001 events noted and the newest 32768 kept, 7233 is the oldest still readable and
    // 7232 has been overwritten.
    if (gpu_timeline_get(40001 - 32769, &e) || !gpu_timeline_get(40001 - 32768, &e)) return 4;
    return std::string(gpu_timeline_kind_name(6)) == "present" && std::string(gpu_timeline_kind_name(10)) == "?" ? 0
                                                                                                                : 5;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(GuestCycleProfile, PeriodWeightsWindowAndCsv) {
  const TvTempDir tmp("tv_gcp");
  const std::string dir = tmp.str();
  auto r = tv_run_in_child({{{"PSX_GCP_PERIOD", "0x1000"}}, {}}, [&dir]() -> int {
    if (guest_cycle_profile_install() != 4096 || psx_cycle_sample_period != 4096) return 1;
    psx_cycle_sample_hook(100, 10, 0, 0);
    GcpSample s{};
    if (!guest_cycle_profile_get(0, &s) || s.weight != 10 || s.cycle != 100) return 2;
    for (int i = 1; i < 600000; ++i) psx_cycle_sample_hook(100 + i, 1, 0, 0);
    // The 600000 samples overrun a ring of 524288, so the oldest left is 600000 - 524288 = 75712.
    if (guest_cycle_profile_oldest() != 75712 || guest_cycle_profile_get(75711, &s) ||
        !guest_cycle_profile_get(75712, &s))
      return 3;
    if (chdir(dir.c_str()) != 0) return 4;
    debug_server_set_output_dir(dir.c_str());
    uint64_t rows = 1, weight = 1;
    // A window whose end lies before its start is no failure: the file is written with its header
    // alone. Both counts start at 1 to show that they are set to 0.
    if (!guest_cycle_profile_write_csv("empty.csv", 10, 5, &rows, &weight) || rows != 0 || weight != 0) return 5;
    std::ifstream in(dir + "/empty.csv");
    std::string header;
    std::getline(in, header);
    if (header != "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp") return 6;
    if (!guest_cycle_profile_write_csv("all.csv", 0, 0xFFFFFFFFu, &rows, &weight) || rows != 524288) return 7;
    // A name that leads out of the output folder is refused.
    if (guest_cycle_profile_write_csv("../outside.csv", 0, 1, &rows, &weight)) return 8;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A period of 0 turns sampling off, which needs its own process because the period is taken from
  // the environment.
  auto off = tv_run_in_child({{{"PSX_GCP_PERIOD", "0"}}, {}}, []() -> int {
    return guest_cycle_profile_install() == 0 && psx_cycle_sample_period == 0 ? 0 : 1;
  });
  EXPECT_EQ(off.exit_code, 0);
}

}  // namespace
