// State saves at the faithful runtime's frame returns: deferred while a return has no represented
// continuation, refused before writing anything when the manifest is there already, else the state
// with its manifest.
#include "host/source_stateio_save.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/exec/precise_slice.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Frame returns 1 .. frames, each at 100 cycles more; with a continuation when `continued`.
int run_returns(uint32_t frames, bool continued) {
  memory_init("/dev/zero");
  if (continued) dirty_ram_checkpoint_enter(0x80010000u, 0, 0, 0);
  CPUState cpu{};
  for (uint32_t f = 1; f <= frames; ++f) source_stateio_save_at_return(&cpu, f, 100ull * f);
  return 0;
}

TEST(SourceStateioSave, WaitsForAContinuationAndKeepsOldManifests) {
  TvTempDir dir{"tv_stateio"};
  const std::string capture = dir.str();
  const auto deferred = tv_run_in_child({{{"PSX_INPUT_ROUTE_CAPTURE_DIR", capture}, {"PSX_TAS_SAVE_STATE_AT", "1"}}, {}},
                                        [] { return run_returns(2, false); });
  EXPECT_EQ(deferred.exit_code, 0);
  EXPECT_NE(deferred.err.find("[tas-stateio] return 1 has no represented instruction continuation; capture deferred "
                              "to the next return"),
            std::string::npos)
      << deferred.err;

  // A fixed path whose manifest exists: refused before anything is written.
  const std::string fixed = capture + "/fixed.pst";
  std::fclose(std::fopen((fixed + ".json").c_str(), "w"));
  const auto refused = tv_run_in_child(
      {{{"PSX_INPUT_ROUTE_CAPTURE_DIR", capture}, {"PSX_TAS_SAVE_STATE_AT", "1"}, {"PSX_TAS_SAVE_STATE_PATH", fixed}}, {}},
      [] { return run_returns(1, true); });
  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("[tas-stateio] save refused: manifest"), std::string::npos) << refused.err;
  EXPECT_TRUE(read_text(fixed).empty());

  // With a continuation: the state, then its manifest.
  const std::string route = capture + "/route.bin";
  std::fclose(std::fopen(route.c_str(), "w"));
  const auto saved = tv_run_in_child(
      {{{"PSX_INPUT_ROUTE_CAPTURE_DIR", capture}, {"PSX_TAS_SAVE_STATE_AT", "2"}, {"PSX_INPUT_ROUTE_FILE", route}}, {}},
      [] { return run_returns(2, true); });
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_NE(saved.err.find("[tas-stateio] saved return 2 cycle 200 "), std::string::npos) << saved.err;
  const std::string manifest = read_text(capture + "/tas-state-000002.pst.json");
  EXPECT_NE(manifest.find("\"schema\": \"psx-tas-stateio-v3\",\n  \"frame\": 2,\n  \"requested_frame\": 2,"),
            std::string::npos)
      << manifest;
  EXPECT_FALSE(read_text(capture + "/tas-state-000002.pst").empty());
}

}  // namespace
