// Float shadow mixer: the switch, the verifier's windows and the replacement of the output.
#include <gtest/gtest.h>

#include <cmath>

#include "media/spu_shadow.h"
#include "media/tests/spu_test_support.h"

namespace {

// Feeds one 65,536-frame window of a slow envelope: SPU level a, shadow level b.
int feed_window(ShadowVerifier* v, float spu_amp, float shadow_amp, int shadow_shape = 0) {
  int result = 0;
  for (int i = 0; i < 65536; i++) {
    const float env = 0.2f + 0.15f * std::sin(i * 0.0004f);
    const float sh = shadow_shape ? 0.2f + 0.15f * std::sin(i * 0.0004f + 3.14159f) : env;
    const int r = shadow_verifier_judge(v, env * spu_amp, env * spu_amp, sh * shadow_amp, sh * shadow_amp);
    if (r) result = r;
  }
  return result;
}

TEST(SpuShadow, VerifierProvesCalibratesAndWithdraws) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  EXPECT_EQ(feed_window(&v, 0.001f, 0.001f), 0) << "silent window";
  EXPECT_EQ(v.proven, 0);
  EXPECT_EQ(feed_window(&v, 1.0f, 1.0f), 1);
  EXPECT_EQ(v.proven, 1);
  // Two bad windows then two good ones keep it proven; three bad in a row withdraw it.
  EXPECT_EQ(feed_window(&v, 1.0f, 1.0f, 1), 2);
  EXPECT_EQ(feed_window(&v, 1.0f, 1.0f, 1), 2);
  EXPECT_EQ(feed_window(&v, 1.0f, 1.0f), 1);
  EXPECT_EQ(feed_window(&v, 1.0f, 1.0f), 1);
  EXPECT_EQ(v.proven, 1);
  for (int i = 0; i < 3; i++) feed_window(&v, 1.0f, 1.0f, 1);
  EXPECT_EQ(v.proven, 0);
  EXPECT_EQ(v.reverts, 1u);
  EXPECT_EQ(v.required, 2u);
  EXPECT_NE(v.reason[0], 0);

  // A shadow 20% louder with good correlation is calibrated after three windows.
  shadow_verifier_init(&v);
  for (int i = 0; i < 3; i++) EXPECT_EQ(feed_window(&v, 1.0f, 1.2f), 0);
  EXPECT_EQ(v.calibrated, 1);
  EXPECT_NEAR(v.gain, 1.0f / 1.2f, 0.01f);
}

TEST(SpuShadow, ReplacesTheOutputOnlyAfterAGoodWindow) {
  spu_test_reset(0);
  spu_shadow_set_enabled(1);
  spu_shadow_reset();
  std::vector<int> nib;
  for (int i = 0; i < 28; i++) nib.push_back(i < 14 ? 3 : -3);
  spu_test_upload(0x1000, spu_test_block(0x20, 0x07, nib));
  spu_test_voice(0, 0x1000, 0x0800);
  spu_write(0x1F801D88, 1);
  spu_test_frames(65536);
  SpuShadowInfo info{};
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.enabled, 1);
  EXPECT_EQ(info.proven, 1);
  // Faithful model: no taps, the shadow mix is silent and never proves.
  spu_test_reset(1);
  spu_shadow_set_enabled(1);
  spu_shadow_reset();
  spu_test_upload(0x1000, spu_test_block(0x20, 0x07, nib));
  spu_test_voice(0, 0x1000, 0x0800);
  spu_write(0x1F801D88, 1);
  spu_test_frames(2 * 65536);
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.proven, 0);
  spu_shadow_set_enabled(0);
}

}  // namespace
