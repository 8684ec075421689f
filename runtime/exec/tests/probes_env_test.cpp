// Probes behind environment switches; each case runs in a child that reads the switch first.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/tests/exec_test_support.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

using namespace mips;

namespace {

// ---- Function-pointer log ----

TEST_F(ExecTest, FunctionPointerLogRecordsEachBlockExit) {
  load(kCode, {ori(5, 0, 0x77), nop()});
  const TvTempDir dir("tv_probes");
  const std::string path = dir.file("fp.json");
  // The lambda's return value becomes the child's exit code: 2 means the dispatch failed, 3 means
  // the log writer did not return 1. The path is chosen in the parent, so the file can be read
  // after the child has exited.
  const TvChildResult r = tv_run_in_child({{{"PSX_OVERLAY_FP_LOG", "1"}}, {}}, [&] {
    if (dirty_ram_dispatch(&cpu, kCode, kCode + 8) != 1) return 2;
    return overlay_loader_write_fp_file(path.c_str()) == 1 ? 0 : 3;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"addr\":\"0x00100000\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"native\":0"), std::string::npos);
}

TEST_F(ExecTest, FunctionPointerLogIsOffByDefault) {
  load(kCode, {ori(5, 0, 0x77), nop()});
  const TvTempDir dir("tv_probes");
  const std::string path = dir.file("fp.json");
  // The switch is now named in the second list, without a value, and the first list is empty. Exit
  // code 0 has the opposite meaning from the case above: the dispatch still ran, but the writer
  // returned 0.
  const TvChildResult r = tv_run_in_child({{}, {"PSX_OVERLAY_FP_LOG"}}, [&] {
    if (dirty_ram_dispatch(&cpu, kCode, kCode + 8) != 1) return 2;
    return overlay_loader_write_fp_file(path.c_str()) == 0 ? 0 : 3;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
