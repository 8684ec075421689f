// The recursion limit is cached at the first dispatch, so this binary dispatches nothing before its
// children set their environment.
#include <string>

#include "testing/child_process.h"
#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {

struct RecursionCase {
  const char* value;  // nullptr: unset
  int32_t allowed_depth;
};

TEST_F(ExecTest, RecursionLimitSwitch) {
  const RecursionCase cases[] = {{nullptr, 256}, {"", 256}, {"5", 32}, {"40", 40}};
  load(kCode, {nop(), nop()});
  for (const RecursionCase& c : cases) {
    TvChildEnv env;
    if (c.value)
      env.set.push_back({"PSX_RECURSION_LIMIT", c.value});
    else
      env.unset.push_back("PSX_RECURSION_LIMIT");
    const TvChildResult r = tv_run_in_child(env, [&] {
      g_psx_dispatch_depth = c.allowed_depth;
      if (dirty_ram_dispatch(&cpu, kCode, kCode + 4) != 1) return 10;
      g_psx_dispatch_depth = c.allowed_depth + 1;
      dirty_ram_dispatch(&cpu, kCode, kCode + 4);
      return 11;
    });
    ASSERT_TRUE(r.exited) << (c.value ? c.value : "unset");
    EXPECT_EQ(r.exit_code, 1) << (c.value ? c.value : "unset");
    EXPECT_NE(r.err.find("dispatch recursion guard tripped"), std::string::npos) << r.err;
  }
}

}  // namespace
