// Environment switches of the SPU. Switches are cached per process, so this binary holds nothing
// else: each case runs in a fresh child of a parent that never read them.
#include <gtest/gtest.h>

#include "media/spu.h"
#include "media/spu_shadow.h"
#include "media/tests/spu_test_support.h"
#include "testing/child_process.h"

namespace {

TEST(SpuShadow, EnvironmentOverridesTheSetting) {
  const struct {
    const char* value;
    int setting, want;
  } rows[] = {{"0", 1, 0}, {"no", 1, 0}, {"Yes", 0, 1}, {"on", 0, 1}, {nullptr, 1, 1}, {nullptr, 0, 0}};
  for (const auto& r : rows) {
    TvChildEnv env;
    if (r.value) env.set.push_back({"PSX_AUDIO_SHADOW", r.value});
    else env.unset.push_back("PSX_AUDIO_SHADOW");
    const auto res = tv_run_in_child(env, [&] {
      spu_shadow_set_enabled(r.setting);
      return spu_shadow_enabled();
    });
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.exit_code, r.want) << (r.value ? r.value : "(unset)");
  }
}

TEST(SpuInit, ModelAndKeyOffVariantFromTheEnvironment) {
  const struct {
    const char* dma;
    const char* keyoff;
    int faithful, keyoff_1119;
  } rows[] = {{"source-2.2.2-bounded-linked-list", nullptr, 1, 0},
              {"source-2.2.2-bounded-quad", "source-1.11.9", 1, 1},
              {"source-2.2.2-pipeline", "source-1.11.9", 0, 1},
              {nullptr, "other", 0, 0}};
  for (const auto& r : rows) {
    TvChildEnv env;
    if (r.dma) env.set.push_back({"PSX_GPU_DMA_MODEL", r.dma});
    else env.unset.push_back("PSX_GPU_DMA_MODEL");
    if (r.keyoff) env.set.push_back({"PSX_SPU_KEYOFF_MODEL", r.keyoff});
    else env.unset.push_back("PSX_SPU_KEYOFF_MODEL");
    const auto res = tv_run_in_child(env, [&] {
      spu_init();
      // The faithful model starts its guest voices in release.
      return spu_faithful_model() * 2 + (int)spu.source_keyoff_1119 + (spu.voices[0].env_phase == kEnvRelease) * 4;
    });
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.exit_code, r.faithful * 6 + r.keyoff_1119) << (r.dma ? r.dma : "(unset)");
  }
}

}  // namespace
