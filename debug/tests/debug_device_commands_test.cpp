// Device state commands over real loopback sockets, reading the real interrupt controller, root
// counters and SPU.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug/tests/debug_command_fixture.h"
#include "input/memcard.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "testing/temp_dir.h"

namespace {

// Adds working root counters and an SPU to the socket fixture. They are set up once for the whole
// suite and not before each test, so a test that changes device state has to put it back or clear
// it before relying on it.
class DebugDeviceCommands : public DebugCommands {
 protected:
  static void SetUpTestSuite() {
    timers_init();
    spu_init();
  }
};

TEST_F(DebugDeviceCommands, IrqStateReadsControllerAndStatusRegister) {
  on_emulator([] {
    // Status has bits 0 and 2 set and the mask only bit 2. Pending is the two combined: 5 & 4 = 4.
    i_stat = 0x0005;
    i_mask = 0x0004;
  });
  // The CPU record handed over is all zero: every status bit reads 0.
  json r = ask(R"({"cmd":"irq_state","id":3})");
  EXPECT_EQ(r["id"], 3);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["i_stat"], "0x00000005");
  EXPECT_EQ(r["i_mask"], "0x00000004");
  EXPECT_EQ(r["pending"], "0x00000004");
  EXPECT_EQ(r["cop0_sr"], "0x00000000");
  EXPECT_EQ(r["IEc"], 0);
  EXPECT_EQ(r["IM2"], 0);
  EXPECT_EQ(r["BEV"], 0);
  EXPECT_TRUE(r.contains("dpcr") && r.contains("dicr"));

  // Sets one bit for each flag in the reply: 22 for BEV, 10 for IM2 and 0 for IEc, which together
  // make 0x00400401.
  on_emulator([this] { cpu_.cop0[PSX_COP0_SR] = (1u << 22) | (1u << 10) | 1u; });
  r = ask(R"({"cmd":"irq_state"})");
  EXPECT_EQ(r["cop0_sr"], "0x00400401");
  EXPECT_EQ(r["IEc"], 1);
  EXPECT_EQ(r["IM2"], 1);
  EXPECT_EQ(r["BEV"], 1);

  r = ask(R"({"cmd":"cycles_to_next_event","id":4})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["i_mask"], "0x00000004");
  // The distances depend on how far the machine has run, so only their type is checked: a negative
  // or missing value fails.
  for (const char* key : {"cycles_to_next_event", "timers", "cdrom", "dma", "sio"})
    EXPECT_TRUE(r[key].is_number_unsigned()) << key;
  // These registers are global, and a pending interrupt left here would be seen by later tests.
  on_emulator([] { i_stat = i_mask = 0; });
}

TEST_F(DebugDeviceCommands, TimersStateMasksTheModeRegister) {
  on_emulator([] {
    const uint16_t counters[3] = {1, 2, 3};
    // The first mode has bits above the 13 that the reply keeps, so 0xFFFF is shown as 0x1FFF. The
    // second fits and comes back unchanged.
    const uint32_t modes[3] = {0xFFFF, 0x0058, 0};
    const uint16_t targets[3] = {100, 200, 300};
    const uint32_t toggles[3] = {1, 0, 1};
    const uint32_t fracs[3] = {0, 7, 0};
    timers_set_snapshot(counters, modes, targets, toggles, fracs);
  });
  const json r = ask(R"({"cmd":"timers_state","id":1})");
  ASSERT_EQ(r["timers"].size(), 3u);
  EXPECT_EQ(r["timers"][0]["mode"], "0x1FFF");
  EXPECT_EQ(r["timers"][1]["mode"], "0x0058");
  // Counters and targets differ for each channel, so a reply that mixed channels up would fail.
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(r["timers"][ch]["ch"], ch);
    EXPECT_EQ(r["timers"][ch]["counter"], ch + 1);
    EXPECT_EQ(r["timers"][ch]["target"], 100 * (ch + 1));
  }
  // The toggle value handed in for channel 0 is what the reply calls irq_line.
  EXPECT_EQ(r["timers"][0]["irq_line"], 1);
  EXPECT_EQ(r["timers"][1]["frac"], 7);
  on_emulator([] { timers_init(); });
}

TEST_F(DebugDeviceCommands, SpuRamClampsLengthAndStopsAtTheEnd) {
  on_emulator([] {
    uint8_t* ram = spu_get_ram();
    // Marks the last 16 bytes of the 512 KiB of SPU RAM with their own offset, so a read near the
    // end shows exactly which bytes it got.
    for (uint32_t i = 0; i < 16; ++i) ram[0x7FFF0 + i] = static_cast<uint8_t>(0xA0 + i);
    ram[0] = 0x5A;
  });
  struct Case {
    const char* request;
    const char* addr;
    unsigned len;
  };
  // The length defaults to 16 and is held between 1 and 4096, then cut at the end of RAM. From
  // 524272, which is 0x7FFF0, only 16 of the 64 bytes remain. Address 524288 is one past the end
  // and still succeeds, with a length of 0 and empty hex.
  const Case cases[] = {
      {R"({"cmd":"spu_ram","len":0})", "0x00000", 1},
      {R"({"cmd":"spu_ram","len":-5})", "0x00000", 1},
      {R"({"cmd":"spu_ram"})", "0x00000", 16},
      {R"({"cmd":"spu_ram","len":10000})", "0x00000", 4096},
      {R"({"cmd":"spu_ram","addr":524272,"len":64})", "0x7FFF0", 16},
      {R"({"cmd":"spu_ram","addr":524288,"len":8})", "0x80000", 0},
  };
  for (const Case& c : cases) {
    const json r = ask(c.request);
    EXPECT_EQ(r["ok"], true) << c.request;
    EXPECT_EQ(r["addr"], c.addr) << c.request;
    EXPECT_EQ(r["len"], c.len) << c.request;
    EXPECT_EQ(r["hex"].get<std::string>().size(), 2u * c.len) << c.request;
  }
  EXPECT_EQ(ask(R"({"cmd":"spu_ram","len":1})")["hex"], "5A");
  // Address 524286 is 0x7FFFE, so two of the four bytes exist, at offsets 14 and 15: AE and AF.
  // This command prints upper-case hex, while read_ram prints lower-case.
  EXPECT_EQ(ask(R"({"cmd":"spu_ram","addr":524286,"len":4})")["hex"], "AEAF");
}

TEST_F(DebugDeviceCommands, SpuEventsVoicesAndReset) {
  on_emulator([] { spu_event_reset(); });
  // Nothing recorded: an empty list; a count of 0 asks for one event.
  json r = ask(R"({"cmd":"spu_events","count":0,"id":9})");
  EXPECT_EQ(r["id"], 9);
  EXPECT_EQ(r["total"], 0);
  EXPECT_EQ(r["count"], 0);
  EXPECT_TRUE(r["events"].is_array() && r["events"].empty());

  // Key on voices 0 and 1 through the bus, after giving voice 1 a start address.
  on_emulator([] {
    spu_write(0x1F801DAA, 0x8000);         // SPU on
    // Each voice has 16 bytes of registers, so voice 1 starts at 0x1F801C10. Pitch and start
    // address are written before the key-on so that the voice starts with them, and the event
    // below is expected to carry this pitch.
    spu_write(0x1F801C10 + 4, 0x1000);     // voice 1 pitch
    spu_write(0x1F801C10 + 6, 0x0200);     // voice 1 start (byte 0x1000)
    spu_write(0x1F801D88, 0x0003);         // key on 0 and 1
    // Brings the SPU up to date with the bus writes, so the key-on events are there when the next
    // command reads the list.
    spu_catch_up();
  });
  r = ask(R"({"cmd":"spu_events","count":0})");
  EXPECT_EQ(r["count"], 1);
  r = ask(R"({"cmd":"spu_events"})");
  const uint64_t total = r["total"];
  ASSERT_GE(total, 2u);
  ASSERT_EQ(r["count"], r["events"].size());
  // The list may hold other events besides the two key-ons, so the test looks for voice 1 by kind
  // and number and does not rely on a position.
  bool voice1 = false;
  for (const json& e : r["events"]) {
    if (e["kind"] == "KEYON" && e["v"] == 1) {
      voice1 = true;
      EXPECT_EQ(e["pitch"], "0x1000");
    }
  }
  EXPECT_TRUE(voice1);

  r = ask(R"({"cmd":"spu_voices","id":2})");
  ASSERT_EQ(r["voices"].size(), 24u);
  EXPECT_EQ(r["voices"][1]["v"], 1);
  EXPECT_EQ(r["voices"][1]["start"], "0x01000");  // register times 8
  EXPECT_EQ(r["voices"][1]["pitch"], "0x1000");
  EXPECT_EQ(r["ctrl"], "0x8000");

  r = ask(R"({"cmd":"spu_status"})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["ctrl"], "0x8000");
  // A lower bound, because resetting the event list is not known to reset this counter.
  EXPECT_GE(r["key_on_count"].get<unsigned>(), 2u);
  EXPECT_EQ(r["capture_pos"].get<std::string>().size(), 5u);  // 0x + three digits

  EXPECT_EQ(ask(R"({"cmd":"spu_events_reset","id":5})")["ok"], true);
  r = ask(R"({"cmd":"spu_events"})");
  EXPECT_EQ(r["total"], 0);
  EXPECT_TRUE(r["events"].empty());
}

TEST_F(DebugDeviceCommands, SioStateAndCardSlots) {
  json r = ask(R"({"cmd":"sio_state","id":6})");
  EXPECT_EQ(r["ok"], true);
  // The check is on the width of the text, not its value: registers are padded with zeros to four
  // digits, and sio_rx below to two.
  for (const char* key : {"sio_stat", "sio_ctrl", "pad_buttons", "mc_abort_ctrl", "last_ctrl_on_tx"})
    EXPECT_EQ(r[key].get<std::string>().size(), 6u) << key;  // 0x and four digits
  EXPECT_EQ(r["sio_rx"].get<std::string>().size(), 4u);
  EXPECT_TRUE(r["mc_probes"].is_number());

  // Slot 0: a blank (all-zero) card in a folder whose name needs escaping; slot 1 disabled.
  TvTempDir dir;
  const std::string folder = dir.path().string() + "/say \"hi\"";
  const std::string card = folder + "/card1.mcd";
  on_emulator([&] {
    const MemcardSlotConfig slots[2] = {{card.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(folder.c_str(), slots);
    std::vector<uint8_t> blank(kMemcardBytes, 0);
    // Byte 0 stays zero, which cannot be printed, so the magic is shown as ?C. The hex field gives
    // the true bytes, 0043.
    blank[1] = 'C';
    memcard_import_raw(0, blank.data());
  });
  r = ask(R"({"cmd":"mc_status","id":7})");
  // The slots are released before the reply is checked. A failed ASSERT leaves the test at once
  // and would otherwise keep a card open in a folder about to be deleted.
  on_emulator([] { memcard_init_slots(nullptr, nullptr); });
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["slot0"]["present"], true);
  // The path contains quotes, so it matches only if the reply escaped them; without that the reply
  // would not even parse.
  EXPECT_EQ(r["slot0"]["path"], card);
  EXPECT_EQ(r["slot0"]["magic"], "?C");
  EXPECT_EQ(r["slot0"]["magic_hex"], "0043");
  EXPECT_EQ(r["slot0"]["flush_result"], 0);
  EXPECT_EQ(r["slot1"]["present"], false);
  EXPECT_EQ(r["slot1"]["path"], "");
}

TEST_F(DebugDeviceCommands, DmaStateListsChannelsAndCancels) {
  const json r = ask(R"({"cmd":"dma_state","id":8})");
  ASSERT_EQ(r["ok"], true);
  ASSERT_EQ(r["channels"].size(), 7u);
  for (int ch = 0; ch < 7; ++ch) EXPECT_EQ(r["channels"][ch]["ch"], ch);
  EXPECT_EQ(r["dpcr"].get<std::string>().size(), 10u);
  EXPECT_TRUE(r["gpu_ot"].contains("starts_dropped"));
  EXPECT_TRUE(r["gpu_ot_cancels"].is_array());
  EXPECT_LE(r["gpu_ot_cancels"].size(), 8u);
  // The list shows at most eight cancels while the counter may go higher, so the expected size is
  // the smaller of the two. This holds whatever earlier tests did to the DMA channels.
  EXPECT_EQ(r["gpu_ot_cancels"].size(), std::min(r["gpu_ot_chcr"]["cancel_ring_count"].get<unsigned>(), 8u));
}

TEST_F(DebugDeviceCommands, BiosInfoEscapesTheIdentityTexts) {
  const PsxBiosIdentity saved = psx_bios_image;
  const uint32_t loaded = memory_get_bios_checksum();
  // The identity is given the checksum of the BIOS now in memory, so it counts as a match. The two
  // texts contain a backslash and quotes, which the reply must escape.
  on_emulator([loaded] {
    psx_bios_image = PsxBiosIdentity{0x500, 0x9000, 0x10000, 0x80030000, 0, 524288, 0xDEADBEEF, loaded,
                                     "ab\\cd", "SCPH \"x\"", 1};
  });
  json r = ask(R"({"cmd":"bios_info","id":2})");
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["image_id"], "SCPH \"x\"");
  EXPECT_EQ(r["sha256"], "ab\\cd");
  EXPECT_EQ(r["crc32"], "DEADBEEF");
  EXPECT_EQ(r["size"], 524288);
  EXPECT_EQ(r["kbless_ram_hi"], "0x9000");
  EXPECT_EQ(r["shell_entry_phys"], "0x80030000");
  // Number formats differ from field to field: the addresses carry 0x without padding, so zero is
  // 0x0, while crc32 has no prefix.
  EXPECT_EQ(r["deliver_event_ret"], "0x0");
  EXPECT_EQ(r["match"], 1);
  // Flipping one bit of the stored checksum is enough to make it differ from the loaded image, so
  // match drops to 0.
  on_emulator([] { psx_bios_image.image_wordsum ^= 1; });
  r = ask(R"({"cmd":"bios_info"})");
  EXPECT_EQ(r["match"], 0);
  EXPECT_NE(r["image_wordsum"], r["loaded_wordsum"]);
  // The identity is global and is put back for whatever runs next.
  on_emulator([saved] { psx_bios_image = saved; });
}

TEST_F(DebugDeviceCommands, AudioEventsAndWavRequests) {
  // Three frames reach tap 0 before any client asks for audio: they are counted, never kept.
  on_emulator([] {
    audio_trace_init();
    const int16_t early[2 * 3] = {};
    audio_trace_pcm(0, early, 3);
  });
  // This is the client's first audio command, the point from which the taps keep samples. It must
  // come after the three early frames and before the eight written below, or the counts no longer
  // fit.
  json r = ask(R"({"cmd":"audio_events","count":0,"id":4})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["count"], 0);
  EXPECT_TRUE(r["events"].is_array() && r["events"].empty());

  // The path is checked first, then where it leads; the taps keep samples from the client's first
  // audio command on, and none has reached tap 0 since. A failed dump says why.
  struct Case {
    const char* request;
    const char* err;
    const char* reason;  // null: the reply has none
  };
  constexpr const char* kDumpFailed = "dump failed (bad tap/path or empty ring)";
  // Both path errors come back without a reason field; only a dump that was tried and failed has
  // one. The first failed dump also shows that start may be given as a hex string.
  const Case cases[] = {
      {R"({"cmd":"audio_wav","tap":1,"start":0,"count":10})", "missing path", nullptr},
      {R"({"cmd":"audio_wav","path":"../outside.wav"})", "path outside the debug output folder", nullptr},
      {R"({"cmd":"audio_wav","path":"tap.wav","tap":0,"start":"0x10","count":5})", kDumpFailed,
       "no audio reached tap 0 (spu_out) since the first audio request (3 frames before it)"},
      {R"({"cmd":"audio_wav","path":"tap.wav","tap":1})", kDumpFailed, "no audio reached tap 1 (cd_in) in this run"},
      {R"({"cmd":"audio_wav","path":"tap.wav","tap":4})", kDumpFailed, "no tap 4: the taps are 0 to 3"},
  };
  for (const Case& c : cases) {
    r = ask(c.request);
    EXPECT_EQ(r["ok"], false) << c.request;
    EXPECT_EQ(r["err"], c.err) << c.request;
    EXPECT_EQ(r.contains("reason"), c.reason != nullptr) << c.request;
    if (c.reason) {
      EXPECT_EQ(r["reason"], c.reason) << c.request;
    }
  }

  // Samples that reached tap 0 since are written: the newest five, then from frame 2 on.
  on_emulator([] {
    int16_t frames[2 * 8];
    // Samples alternate left and right, so the left sample of frame n is 2n and tells which frame
    // a file starts with.
    for (int i = 0; i < 16; ++i) frames[i] = static_cast<int16_t>(i);
    audio_trace_pcm(0, frames, 8);
  });
  struct WavCase {
    const char* request;
    int frames;
    int16_t first_left;
  };
  // Of the eight kept frames, the newest five are 3 to 7, so the first left sample is 6. Starting
  // at 2 leaves six frames and a first sample of 4: the start counts from the first kept frame.
  // The tap total still includes the three early ones, 3 + 8 = 11.
  for (const WavCase& c : {WavCase{R"({"cmd":"audio_wav","path":"tap.wav","count":5})", 5, 6},
                           WavCase{R"({"cmd":"audio_wav","path":"tap.wav","start":2})", 6, 4}}) {
    r = ask(c.request);
    ASSERT_EQ(r["ok"], true) << c.request;
    EXPECT_EQ(r["frames"], c.frames);
    EXPECT_EQ(r["tap_total"], 11);
    std::ifstream in(out_->path() / "tap.wav", std::ios::binary);
    const std::string wav{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The file is a 44-byte WAV header followed by four bytes for each frame, two channels of 16
    // bits. Bytes 44 and 45 are therefore the first left sample, low byte first.
    ASSERT_EQ(wav.size(), 44u + 4u * static_cast<size_t>(c.frames)) << c.request;
    EXPECT_EQ(static_cast<int16_t>(uint8_t(wav[44]) | uint8_t(wav[45]) << 8), c.first_left) << c.request;
  }
}

TEST_F(DebugDeviceCommands, VblankRateAndAudioStatsReadTheirCounters) {
  json r = ask(R"({"cmd":"vblank_rate","id":5})");
  EXPECT_EQ(r["id"], 5);
  // The expected standard and line count are read from the running machine and not written down,
  // so the test holds for PAL and NTSC alike.
  EXPECT_EQ(r["video_standard"], psx_video_timing_is_pal() ? "PAL" : "NTSC");
  EXPECT_EQ(r["lines_per_frame"], g_psx_lines_per_frame);
  for (const char* key : {"cycle_paced_raise", "delivered", "pollhack_raise", "video_standard_changes"})
    EXPECT_TRUE(r[key].is_number_unsigned()) << key;

  r = ask(R"({"cmd":"audio_stats"})");
  ASSERT_EQ(r["taps"].size(), 3u);
  EXPECT_EQ(r["taps"][0]["name"], "spu_out");
  EXPECT_EQ(r["taps"][2]["name"], "host");
  // Without the host's audio output there is no device and nothing is queued.
  EXPECT_EQ(r["out"]["active"], 0);
  EXPECT_EQ(r["out"]["mode"], "bridge-pull");
  EXPECT_TRUE(r["spu_out"].contains("drops"));
}

}  // namespace
