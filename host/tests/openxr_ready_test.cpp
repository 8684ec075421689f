// The OpenXR readiness receipt without OpenXR: only failure receipts, never over an existing file,
// retried after a failed write. Each case runs in a child (the switches are read once).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/openxr_ready.h"
#include "host/tests/host_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// Runs the body in a child with the receipt path and start slot in its environment. A null slot
// removes the variable, so a value in the tester's own environment can't reach the child.
TvChildResult ticks(const std::string& receipt, const char* slot, const std::function<void()>& body) {
  TvChildEnv env{{{"PSX_OPENXR_READY_FILE", receipt}}, {}};
  if (slot) env.set.emplace_back("PSX_LOAD_SLOT", slot);
  else env.unset.push_back("PSX_LOAD_SLOT");
  return tv_run_in_child(env, [&] {
    body();
    return 0;
  });
}

}  // namespace

// Slots just outside the valid range and a number with trailing text must each fail. The receipt
// keeps frame 5 from the first tick, so the second tick does not write it again.
TEST(OpenxrReceipt, InvalidStartSlotGivesAFailureReceipt) {
  for (const char* slot : {"12", "-1", "3x"}) {
    HostTempDir d;
    const fs::path receipt = d.root / "ready.json";
    const TvChildResult r = ticks(receipt, slot, [] {
      openxr_ready_execution_started();
      openxr_ready_report_tick(5);
      openxr_ready_report_tick(6);
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string text = host_slurp(receipt);
    // rfind with start position 0 can match only at the beginning, so this checks the prefix of
    // the text.
    EXPECT_EQ(text.rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":5,\"openxr\":{", 0), 0u)
        << slot << ": " << text;
    EXPECT_NE(text.find("\"savestate\":{\"generation\":"), std::string::npos) << text;
  }
}

// 0 and 11 are the ends of the valid range. With no recorded failure, five ticks must leave no
// file.
TEST(OpenxrReceipt, ValidSlotsAndNoLoadWriteNothing) {
  for (const char* slot : {"11", "0", static_cast<const char*>(nullptr)}) {
    HostTempDir d;
    const fs::path receipt = d.root / "ready.json";
    const TvChildResult r = ticks(receipt, slot, [] {
      openxr_ready_execution_started();
      for (int i = 0; i < 5; ++i) openxr_ready_report_tick(uint64_t(i));
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(receipt)) << (slot ? slot : "unset");
  }
}

TEST(OpenxrReceipt, RefusedLoadOfThisExecution) {
  HostTempDir d;
  const fs::path receipt = d.root / "ready.json";
  ticks(receipt, "4", [] {
    openxr_ready_execution_started();
    openxr_ready_report_tick(1);
    // The slot is valid, so the tick at frame 1 writes nothing. The refusal recorded here is
    // picked up by the next tick, which is why the receipt names frame 2.
    openxr_ready_record_load_request(4, "state_load_request_refused");
    openxr_ready_report_tick(2);
  });
  EXPECT_NE(host_slurp(receipt).find("\"error\":\"state_load_request_refused\",\"frame\":2,"), std::string::npos);
}

TEST(OpenxrReceipt, AnExistingPathIsNeverWritten) {
  HostTempDir d;
  const fs::path receipt = d.root / "ready.json";
  std::ofstream(receipt) << "mine";
  // Slot 12 is invalid, so a receipt is due at this tick, and only the existing file stands in its
  // way.
  const TvChildResult r = ticks(receipt, "12", [] { openxr_ready_report_tick(1); });
  EXPECT_EQ(host_slurp(receipt), "mine");
  EXPECT_NE(r.err.find("tessivane: refusing existing OpenXR readiness path '" + receipt.string() + "'"), std::string::npos)
      << r.err;
}

TEST(OpenxrReceipt, AFailedWriteIsRetriedAfterASecond) {
  HostTempDir d;
  const fs::path folder = d.root / "later";
  const fs::path receipt = folder / "ready.json";
  // The clock callback captures nothing, so the time it returns has to live in a static variable.
  static uint64_t s_now_ms;
  const TvChildResult r = ticks(receipt, "12", [&] {
    openxr_ready_set_clock([] { return s_now_ms; });
    s_now_ms = 5000;
    // The receipt's folder does not exist yet, so this write fails and the next try is due a
    // second later, at 6000.
    openxr_ready_report_tick(1);
    fs::create_directory(folder);
    s_now_ms = 5999;
    openxr_ready_report_tick(2);
    // The folder is there now, but 5999 is one millisecond too early. Exit code 3 carries that
    // failure to the parent.
    if (fs::exists(receipt)) std::exit(3);  // not before the retry time
    s_now_ms = 6000;
    openxr_ready_report_tick(3);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("tessivane: cannot publish OpenXR startup receipt"), std::string::npos);
  EXPECT_NE(host_slurp(receipt).find("\"frame\":3,"), std::string::npos);
}
