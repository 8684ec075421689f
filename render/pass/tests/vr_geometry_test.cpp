// VR pose and geometry math: quaternion and field-of-view refusals, the render pose of an eye (record
// layout, rotation, translation and projection), the guarded inverse, box culling against an eye and
// ray-box hits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "render/pass/vr_geometry_math.h"

namespace {

constexpr double kIdentity[4] = {0, 0, 0, 1};
constexpr double kOrigin[3] = {0, 0, 0};
const double kFov[4] = {-0.7, 0.7, 0.6, -0.6};  // left, right, up, down

static_assert(offsetof(PsxGteRenderPose, rotation) == 4 && offsetof(PsxGteRenderPose, view_x) == 40 &&
                  offsetof(PsxGteRenderPose, active) == 52 && offsetof(PsxGteRenderPose, reference_h) == 56 &&
                  offsetof(PsxGteRenderPose, focal_x) == 60 && offsetof(PsxGteRenderPose, double_mode) == 76 &&
                  offsetof(PsxGteRenderPose, matrix) == 80 && offsetof(PsxGteRenderPose, translation) == 152,
              "the pose math writes the GTE's render pose record");

TEST(VrPose, QuaternionLengthAndFieldOfViewRefusals) {
  const struct {
    double q[4];
    int ok;
  } quats[] = {{{0, 0, 0, std::sqrt(0.4)}, 0}, {{0, 0, 0, std::sqrt(1.6)}, 0}, {{0, 0, 0, std::sqrt(1.2)}, 1},
               {{0, NAN, 0, 1}, 0}};
  double r[9], t[3];
  for (const auto& c : quats) {
    PsxGteRenderPose out{};
    out.size = 7;
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, c.q, kOrigin, kFov, 320, 1000, 240, &out), c.ok) << c.q[3];
    EXPECT_EQ(vr_pose_to_transform(c.q, kOrigin, kIdentity, kOrigin, r, t, 1000), c.ok);
    if (!c.ok) EXPECT_EQ(out.size, 7u) << "a refusal writes nothing";
    else EXPECT_EQ(out.rotation[0], 4096) << "normalised first";
  }
  const struct {
    double fov[4];
    int ok;
  } fovs[] = {{{-0.02, 0.02, 0.6, -0.6}, 0}, {{-0.03, 0.03, 0.6, -0.6}, 1}, {{-0.7, 0.7, 0.02, -0.02}, 0},
              {{-1.56, 0.7, 0.6, -0.6}, 0}, {{-0.7, 0.7, 0.6, -0.6}, 1}};
  for (const auto& c : fovs) {
    PsxGteRenderPose out{};
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, c.fov, 320, 1000, 240, &out), c.ok)
        << c.fov[0] << " " << c.fov[2];
  }
  PsxGteRenderPose out{};
  EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov, 1025, 1000, 240, &out), 0);
  EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov, 320, 0.5, 240, &out), 0);
}

TEST(VrPose, AnEyeViewFillsTheRenderPoseRecord) {
  // The eye 6.4 cm to the right of the reference and turned 90 degrees to the left about Y.
  const double s = std::sqrt(0.5);
  const double turned[4] = {0, s, 0, s};
  const double eye[3] = {0.064, 0, 0};
  PsxGteRenderPose p{};
  ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, turned, eye, kFov, 320, 1000, 240, &p), 1);
  EXPECT_EQ(p.size, 176u);
  EXPECT_EQ(p.active, 1);
  EXPECT_EQ(p.reference_h, 0u);
  EXPECT_EQ(p.double_mode, 1);
  // R about Y by +90 is [0 0 1; 0 1 0; -1 0 0]; S R S flips the signs of its x-z terms.
  const int want[9] = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.rotation[i], want[i]) << i;
  EXPECT_EQ(p.view_x, 64);
  EXPECT_EQ(p.view_y, 0);
  EXPECT_EQ(p.view_z, 0);
  EXPECT_NEAR(p.translation[0], 64.0, 1e-9);
  // Symmetric field of view: the centre is the image centre, fx = width / (2 tan).
  EXPECT_EQ(p.offset_x, 0);
  EXPECT_EQ(p.offset_y, 0);
  EXPECT_NEAR(p.focal_x / 65536.0, 320 / (2 * std::tan(0.7)), 1e-4);
  EXPECT_NEAR(p.focal_y / 65536.0, 240 / (2 * std::tan(0.6)), 1e-4);
  // An off-centre eye: the centre moves off the middle, counted from the centre.
  const double wide_left[4] = {-0.9, 0.5, 0.6, -0.6};
  ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, wide_left, 320, 1000, 240, &p), 1);
  const double fx = 320 / (std::tan(0.5) - std::tan(-0.9));
  EXPECT_NEAR(p.offset_x / 65536.0, -std::tan(-0.9) * fx - 160, 1e-4);
  // A translation past 65536 GTE units is refused.
  const double far[3] = {70, 0, 0};
  EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, far, kFov, 320, 1000, 240, &p), 0);
}

TEST(VrGeometry, GuardedInverse) {
  const double limits[3] = {1e-6, 1e6, 1e6};
  const double m[9] = {2, 0, 0, 0, 4, 0, 0, 1, 0.5};
  double inv[9] = {};
  ASSERT_EQ(psx_vr_inverse3x3(m, limits, inv), 1);
  const double want[9] = {0.5, 0, 0, 0, 0.25, 0, 0, -0.5, 2};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(inv[i], want[i], 1e-12) << i;
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  EXPECT_EQ(psx_vr_inverse3x3(singular, limits, inv), 0);
  const double tight[3] = {1e-6, 1e6, 1.0};
  EXPECT_EQ(psx_vr_inverse3x3(m, tight, inv), 0) << "an element of 2 exceeds the limit";
  const double bad[3] = {-1, 1e6, 1e6};
  EXPECT_EQ(psx_vr_inverse3x3(m, bad, inv), 0);
}

TEST(VrGeometry, BoxVisibilityAgainstAnEye) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
  // A 320 x 240 eye with its centre 160, 120 from the left and top edges, looking down +Z.
  const struct {
    int16_t box[6];
    int want;
    const char* what;
  } cases[] = {
      {{-10, -10, 100, 10, 10, 120}, 1, "ahead"},
      {{-10, -10, -50, 10, 10, 50}, 1, "straddling the near plane"},
      {{-10, -10, -120, 10, 10, -100}, 0, "behind"},
      {{2000, -10, 100, 2100, 10, 120}, 0, "far to the right"},
      {{-10, 2000, 100, 10, 2100, 120}, 0, "far below"},
      {{10, -10, 100, -10, 10, 120}, -1, "max below min"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(psx_vr_box_visible(c.box, I, zero, I, zero, 320, 200, 200, 160, 120, 240), c.want) << c.what;
  const int16_t ahead[6] = {-10, -10, 100, 10, 10, 120};
  EXPECT_EQ(psx_vr_box_visible(ahead, I, zero, I, zero, 320, 0, 200, 160, 120, 240), -1);
  const double huge[3] = {0, 0, 70000};
  EXPECT_EQ(psx_vr_box_visible(ahead, I, huge, I, zero, 320, 200, 200, 160, 120, 240), -1);
}

TEST(VrGeometry, RaysAgainstABox) {
  const double box[6] = {0, 0, 0, 10, 10, 10};
  const struct {
    double o[3], d[3];
    int hit;
    double t;
    const char* what;
  } cases[] = {
      {{-5, 5, 5}, {1, 0, 0}, 1, 5, "straight in"},
      {{-5, 20, 5}, {1, 0, 0}, 0, 0, "parallel to y, outside its slab"},
      {{5, 5, -4}, {0, 0, 2}, 1, 2, "parallel to x and y, inside both"},
      {{-5, -5, 5}, {1, 1, 0}, 1, 5, "diagonal"},
      {{-5, 5, 5}, {-1, 0, 0}, 0, 0, "pointing away"},
  };
  for (const auto& c : cases) {
    double t = -1;
    EXPECT_EQ(psx_vr_ray_box(c.o, c.d, box, &t, 0, 1e9), c.hit) << c.what;
    if (c.hit) {
      EXPECT_DOUBLE_EQ(t, c.t) << c.what;
    }
  }
  const double o[3] = {-5, 5, 5}, d[3] = {1, 0, 0};
  double t = 0;
  EXPECT_EQ(psx_vr_ray_box(o, d, box, &t, 3, 1), 0) << "t_min above t_max";
}

}  // namespace
