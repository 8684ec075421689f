#include "host/machine_setup.h"

#include <gtest/gtest.h>

#include <string>

#include "disc/cdrom.h"
#include "disc/tests/disc_test_util.h"
#include "gpu/gpu_debug.h"
#include "mods/mod_runtime.h"
#include "runtime/core/memory.h"
#include "testing/child_process.h"

namespace {

TEST(MachineSetup, CpuRecordStartsAtResetVectorWiredToTheBus) {
  CPUState cpu;
  cpu.gpr[4] = 0x1234u;  // leftovers of an earlier run are cleared
  cpu.hi = 7;
  machine_setup_cpu(&cpu);
  EXPECT_EQ(cpu.pc, 0xBFC00000u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x00400000u);
  EXPECT_EQ(cpu.ld_which, 32u);
  EXPECT_EQ(cpu.gpr[4], 0u);
  EXPECT_EQ(cpu.hi, 0u);
  const PsxBusCallbacks bus = psx_bus_callbacks();
  EXPECT_EQ(cpu.read_word, bus.read_word);
  EXPECT_EQ(cpu.write_word, bus.write_word);
  EXPECT_EQ(cpu.read_half, bus.read_half);
  EXPECT_EQ(cpu.write_half, bus.write_half);
  EXPECT_EQ(cpu.read_byte, bus.read_byte);
  EXPECT_EQ(cpu.write_byte, bus.write_byte);
}

// Even after a set-up that mounted a disc and its launch list.
TEST(MachineSetup, NoDiscLeavesTheDriveEmpty) {
  disc_test::TempDir dir;
  const auto forms = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(0)), dir, "game");
  const char* roster[] = {forms.iso.c_str(), forms.cue.c_str()};
  MachineSetupInputs with;
  with.bios_path = "/dev/zero";
  with.disc_path = forms.iso.c_str();
  with.disc_roster = roster;
  with.disc_count = 2;
  ASSERT_EQ(machine_setup_devices(with), kMachineReady);
  ASSERT_EQ(cdrom_has_disc(), 1);
  MachineSetupInputs in;
  in.bios_path = "/dev/zero";
  ASSERT_EQ(machine_setup_devices(in), kMachineReady);
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(cdrom_disc_roster_count(), 0);
}

// The drive's register trace records from power-on where a debug server will listen or a route capture
// dumps it, the widescreen census where a debug server will listen; elsewhere neither records.
TEST(MachineSetup, DriveTraceRecordsFromPowerOnOnlyForAReader) {
  const struct {
    const char* name;
    bool server;
    const char* route_trace;  // null: unset
    bool on;
  } cases[] = {{"nobody", false, nullptr, false}, {"server", true, nullptr, true},
               {"route stream", false, "1", true}, {"route stream off", false, "0", false}};
  for (const auto& c : cases) {
    TvChildEnv env;
    if (c.route_trace) env.set.push_back({"PSX_INPUT_ROUTE_TRACE", c.route_trace});
    else env.unset.push_back("PSX_INPUT_ROUTE_TRACE");
    const TvChildResult r = tv_run_in_child(env, [&c]() -> int {
      MachineSetupInputs in;
      in.bios_path = "/dev/zero";
      in.debug_server = c.server;
      if (machine_setup_devices(in) != kMachineReady) return 1;
      const CdromTraceRecord* ring = nullptr;
      const uint64_t total = cdrom_debug_get_trace(&ring);
      if (cdrom_debug_trace_on() != c.on) return 2;
      if ((ws_census_on != 0) != c.server) return 5;
      if (!c.on) return total == 0 && ring[0].kind == 0 ? 0 : 3;
      return total == 1 && ring[0].kind == 'N' ? 0 : 4;  // the reset
    });
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
  }
}

TEST(MachineSetup, UnmountableDiscIsReported) {
  disc_test::TempDir dir;
  const std::string missing = dir.file("missing.cue");
  MachineSetupInputs in;
  in.bios_path = "/dev/zero";
  in.disc_path = missing.c_str();
  EXPECT_EQ(machine_setup_devices(in), kMachineDiscNotMounted);
}

// The mounted image's position in the launch list wins over the number chosen before.
TEST(MachineSetup, RosterSelectsTheMountedDisc) {
  // In a child: the case installs the mod runtime's disc resolver.
  const TvChildResult r = tv_run_in_child({}, [] {
    [] {
      disc_test::TempDir dir;
      const auto forms = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(0)), dir, "game");
      const char* roster[] = {forms.iso.c_str(), forms.bin.c_str(), forms.cue.c_str()};
      struct Case {
        const char* mounted;
        int chosen, selected;
      } cases[] = {{forms.cue.c_str(), 1, 3}, {forms.iso.c_str(), 3, 1}};
      for (const Case& c : cases) {
        MachineSetupInputs in;
        in.bios_path = "/dev/zero";
        in.disc_path = c.mounted;
        in.disc_roster = roster;
        in.disc_count = 3;
        in.selected_disc = c.chosen;
        ASSERT_EQ(machine_setup_devices(in), kMachineReady) << c.mounted;
        EXPECT_EQ(cdrom_has_disc(), 1);
        EXPECT_EQ(cdrom_disc_roster_count(), 3);
        EXPECT_EQ(cdrom_disc_selected(), c.selected) << c.mounted;
        // The mod runtime asks the drive for the selected disc.
        EXPECT_EQ(psx_mod_mounted_disc(), c.selected);
        EXPECT_EQ(TessivaneV4::mounted_disc_path(TessivaneV4::state()), cdrom_disc_roster_path(c.selected));
      }
      // One disc: a roster, but no resolver.
      TessivaneV4::mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
      MachineSetupInputs one;
      one.bios_path = "/dev/zero";
      one.disc_path = forms.iso.c_str();
      one.disc_roster = roster;
      one.disc_count = 1;
      ASSERT_EQ(machine_setup_devices(one), kMachineReady);
      EXPECT_EQ(cdrom_disc_roster_count(), 1);
      EXPECT_EQ(psx_mod_mounted_disc(), 0);
    }();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
