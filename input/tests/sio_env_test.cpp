// Timing models chosen by environment variables: each case runs sio_init in its own child, and this
// binary never initialises the port in the parent (switches are read once per process).
#include <gtest/gtest.h>

#include "input/memcard.h"
#include "input/sio.h"
#include "input/tests/sio_test_support.h"
#include "runtime/core/interrupts.h"
#include "testing/child_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

// From the write of 0x01 the answer takes 1088 cycles, the ACK level rises 64 cycles later (63 is
// still too early) and falls after 32 more, so it is high from cycle 1152 up to 1184. The rise
// also sets bit 7 of i_stat.
TEST(SioPortModels, TimedPadAckIsA32CyclePulse) {
  TvChildEnv env;
  env.set = {{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "source-2.2.2-digital"}};
  // Checks in the child report through the return value, which becomes the exit code the parent
  // compares with 0. Each check has its own number, so a failing exit code names the step that
  // broke.
  const TvChildResult r = tv_run_in_child(env, [] {
    sio_test_reset();
    sio_write(kSioCtrl, 0x1003);
    sio_write(kSioData, 0x01);
    sio_advance(1088);
    if (sio_read(kSioData) != 0x00) return 10;  // first answer after power-on
    sio_advance(63);
    if (sio_peek_stat() & 0x80) return 11;
    sio_advance(1);
    if (!(sio_peek_stat() & 0x80) || !(i_stat & 0x80)) return 12;
    sio_write(kSioCtrl, 0x1013);  // acknowledge keeps the level while the pulse runs
    if (!(sio_peek_stat() & 0x80)) return 13;
    sio_advance(31);
    if (!(sio_peek_stat() & 0x80)) return 14;
    sio_advance(1);
    if (sio_peek_stat() & 0x80) return 15;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Text on stderr must match the expected line to the byte, newline included. In the last case both
// settings are accepted when used alone, as other tests here show, and it is their combination
// that sio_init refuses. The child's return 0 is reached only if nothing was refused.
TEST(SioPortModels, RefusedValuesExitWithStatus2AndTheirLine) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    const char* line;
  } cases[] = {
      {{{"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-g"}}, "Unsupported pad command model: pin-g\n"},
      {{{"PSX_INPUT_ROUTE_CARD_MODEL", "other"}}, "Unsupported input route card model: other\n"},
      {{{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "x"}}, "Unsupported input route pad ACK model: x\n"},
      {{{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad"}, {"PSX_SIO_PAD_SYNC_RX", "1"}},
       "Source pad ACK timing requires cycle-paced RX\n"},
  };
  for (const Case& c : cases) {
    TvChildEnv env;
    env.set = c.env;
    const TvChildResult r = tv_run_in_child(env, [] {
      sio_init();
      return 0;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 2) << c.line;
    EXPECT_EQ(r.err, c.line);
  }
  // Not all variables are strict: an unknown mode model lets sio_init return, so the child exits
  // with 0 instead of 2.
  TvChildEnv ignored;
  ignored.set = {{"PSX_INPUT_ROUTE_MODE_MODEL", "unknown"}, {"PSX_INPUT_ROUTE_CARD_MODEL", ""}};
  EXPECT_EQ(tv_run_in_child(ignored, [] { return sio_init(), 0; }).exit_code, 0);
}

// The answer can be read straight after the write, with no sio_advance between them, but the
// interrupt keeps its usual distance.
TEST(SioPortModels, SynchronousReceiveAnswersAtOnce) {
  TvChildEnv env;
  env.set = {{"PSX_SIO_PAD_SYNC_RX", "1"}};
  const TvChildResult r = tv_run_in_child(env, [] {
    sio_test_reset();
    sio_write(kSioCtrl, 0x1003);
    sio_write(kSioData, 0x01);
    if (sio_read(kSioData) != 0xFF) return 10;
    // 1258 is the 1088 cycles of the shift plus the untimed ACK's 170, counted from the write
    // because no time has passed yet.
    if (sio_cycles_to_irq(0x80) != 1258) return 11;
    sio_advance(1258);
    if (!(i_stat & 0x80)) return 12;
    sio_write(kSioCtrl, 0x1013);
    sio_write(kSioData, 0x42);
    return sio_read(kSioData) == 0x41 ? 0 : 13;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(SioPortModels, SourceCardModelParksUntilDeselect) {
  TvChildEnv env;
  env.set = {{"PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8"}};
  const TvChildResult r = tv_run_in_child(env, [] {
    SioTempDir dir;
    sio_test_reset();
    memcard_init(dir.path.c_str());
    // The exchange writes 0 to the control register after its last byte. That deselect is what
    // frees the parked card, so the next exchange can start a new command.
    const std::vector<SioAnswer> a = sio_test_exchange(0, {0x81, 'S', 0, 0});
    if (a[1].rx != 0x08 || a[1].ack) return 10;  // FLAG without ACK, then parked in state 23
    if (a[2].rx != 0xFF || a[3].rx != 0xFF || sio_card_protocol_active()) return 11;
    // Address bytes 0x04 and 0x00 make sector 0x0400 = 1024, one past the last sector, 1023. Each
    // answer lags one byte behind what was sent, so the 0x04 sent at index 4 comes back at index
    // 5.
    const std::vector<SioAnswer> b = sio_test_exchange(0, {0x81, 'R', 0, 0, 0x04, 0x00, 0, 0, 0, 0});
    if (!b[0].ack || b[5].rx != 0x04) return 12;  // a new command; the LSB answers the MSB
    if (b[8].rx != 0xFF || b[9].rx != 0xFF || b[9].ack) return 13;  // sector 1024 ends at once
    // Card ACKs are timed: 256 cycles after the answer, a 32-cycle pulse.
    sio_write(kSioCtrl, 0x1003);
    sio_write(kSioData, 0x81);
    // Stops one cycle short of the ACK: it rises at 1088 + 256 = 1344 cycles after the write and
    // is gone at 1376.
    sio_advance(1088 + 255);
    if (sio_peek_stat() & 0x80) return 14;
    sio_advance(1);
    if (!(sio_peek_stat() & 0x80)) return 15;
    sio_advance(32);
    return (sio_peek_stat() & 0x80) ? 16 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(SioPortModels, ModeButtonAndSelectionMuting) {
  TvChildEnv env;
  env.set = {{"PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0"},
             {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.29.0-dualshock"}};
  const TvChildResult r = tv_run_in_child(env, [] {
    sio_test_reset();
    sio_set_pad_mode_button(0, 1);  // outside a selection: toggles at once
    if (sio_get_pad_analog(0) != 1) return 10;
    sio_set_pad_mode_button(0, 1);
    if (sio_get_pad_analog(0) != 1) return 11;  // still held: no second toggle
    // Releasing the button leaves the mode as it is, so the pad is still analog for the poll
    // below.
    sio_set_pad_mode_button(0, 0);
    // A selection whose first byte is not 0x01 mutes the pad for its whole length.
    const std::vector<SioAnswer> muted = sio_test_exchange(0, {0x02, 0x01, 0x42});
    if (muted[1].rx != 0xFF || muted[1].ack || muted[2].rx != 0xFF) return 12;
    // The mute ended with the previous selection. ID 0x73 instead of 0x41 also proves that the
    // button's single toggle reached the wire.
    const std::vector<SioAnswer> poll = sio_test_exchange(0, {0x01, 0x42, 0, 0, 0});
    if (poll[1].rx != 0x73 || !poll[1].ack) return 13;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A null name leaves that variable unset in the child, and size is the section length expected for
// the combination.
struct ModelCase {
  const char* pad_ack;
  const char* card;
  const char* mode;
  uint32_t size;
};

TEST(SioSnapshotModels, SizeMatrixAndCrossModelRefusal) {
  const ModelCase cases[] = {
      {nullptr, nullptr, nullptr, 553},
      {"source-2.2.2-digital", nullptr, nullptr, 572},
      {"nymashock-1.29.0-dualshock", nullptr, nullptr, 572},
      {"nymashock-2.8-gamepad", nullptr, nullptr, 572},
      {nullptr, "nymashock-1.32.1", nullptr, 568},
      {"source-2.2.2-digital", "nymashock-2.8", nullptr, 573},
      {"nymashock-1.32.1-dualshock", "nymashock-1.29.0", nullptr, 572},
      {nullptr, "nymashock-1.29.0", "source-2.4.2", 570},
      {nullptr, nullptr, "nymashock-1.29.0", 553},
  };
  for (const ModelCase& c : cases) {
    TvChildEnv env;
    if (c.pad_ack) env.set.push_back({"PSX_INPUT_ROUTE_PAD_ACK_MODEL", c.pad_ack});
    if (c.card) env.set.push_back({"PSX_INPUT_ROUTE_CARD_MODEL", c.card});
    if (c.mode) env.set.push_back({"PSX_INPUT_ROUTE_MODE_MODEL", c.mode});
    // An ACK or card model lengthens the section, while a mode model alone leaves it at 553 bytes.
    const bool source = c.pad_ack || c.card;
    // With any model chosen the length must match exactly. Without one, the older layout two bytes
    // shorter (551) is accepted as well.
    const bool exact = source || c.mode;
    const TvChildResult r = tv_run_in_child(env, [&c, source, exact] {
      sio_test_reset();
      if (sio_snapshot_bytes() != c.size) return 10;
      Bytes b = sio_test_snapshot();
      if (sio_snapshot_read(b.data(), c.size) != 1) return 11;
      if (sio_snapshot_shape_ok(c.size - 2) != (exact ? 0 : 1)) return 12;
      if (sio_snapshot_validate(b.data(), 553) != (c.size == 553 ? 1 : 0)) return 13;
      if (source) {
        b[549] = 33;  // ACK pulse longer than a pulse
        if (sio_snapshot_validate(b.data(), c.size) != 0) return 14;
        // Puts a legal value back, the full 32 cycles, so that the next refusal can come only from
        // the flag byte.
        b[549] = 32;
        if (sio_snapshot_validate(b.data(), c.size) != 1) return 15;
        // The flag's offset moves with the model, so it is computed from the replay length. As a
        // flag it may hold 0 or 1, hence 2 must be refused.
        b[sio_replay_snapshot_bytes() - 1] = 2;  // last one-byte flag
        if (sio_snapshot_validate(b.data(), c.size) != 0) return 16;
      }
      // Mid-write on a real card, then mutated copies of that section.
      SioTempDir dir;
      memcard_init(dir.path.c_str());
      sio_write(kSioCtrl, 0x1003);
      // Card select, write command, two filler bytes, sector 0x0002 and then two data bytes, so
      // the snapshot is taken with most of the sector still to come. 1500 cycles per byte outlast
      // the shift and the ACK, 1344 cycles at the latest.
      for (uint8_t byte : {0x81, 0x57, 0x00, 0x00, 0x00, 0x02, 0x11, 0x22}) {
        sio_write(kSioData, byte);
        sio_advance(1500);
      }
      // At least one mutated copy has to load, otherwise a reader that refuses everything would
      // pass.
      return sio_test_fuzz_sections(sio_test_snapshot(), 11, 100) > 0 ? 0 : 17;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << (c.pad_ack ? c.pad_ack : "-") << " " << (c.card ? c.card : "-") << " " << r.err;
  }
}

}  // namespace
