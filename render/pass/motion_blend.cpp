// Rotation blends of motion capture, apart from its guest-memory side so that projection replay can
// use them alone.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "render/pass/motion_capture.h"
#include "render/pass/motion_internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t round_i32(double v) { return int32_t(std::llround(v)); }

// Rows of unit length and pairwise orthogonal, within 4% (4.12 fixed point).
bool orthonormal(const int32_t r[9]) {
  for (int i = 0; i < 3; ++i) {
    const double len = std::sqrt(double(r[i * 3]) * r[i * 3] + double(r[i * 3 + 1]) * r[i * 3 + 1] +
                                 double(r[i * 3 + 2]) * r[i * 3 + 2]);
    // 4% of 4096 is 163.84. A scaled matrix, for example one with rows of length 8192, fails here
    // and so never reaches the quaternion path.
    if (std::fabs(len - 4096) > 163.84) return false;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      // Multiplying two 4.12 values gives 24 fraction bits, so 4% of 1.0 is 0.04 * 4096 * 4096 =
      // 671088.64.
      const double dot = double(r[i * 3]) * r[j * 3] + double(r[i * 3 + 1]) * r[j * 3 + 1] +
                         double(r[i * 3 + 2]) * r[j * 3 + 2];
      if (std::fabs(dot) > 671088.64) return false;
    }
  return true;
}

bool within_4096(const int32_t a[9], const int32_t b[9]) {
  for (int i = 0; i < 9; ++i)
    if (std::llabs(int64_t(b[i]) - a[i]) > 4096) return false;
  return true;
}

double det3(const double m[9]) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Unit quaternion (w, x, y, z) of an orthonormal rotation; a reflection has its third row negated
// first and says so.
void rotation_quat(const int32_t r[9], double q[4], bool* reflection) {
  double m[9];
  for (int i = 0; i < 9; ++i) m[i] = r[i] / 4096.0;
  *reflection = det3(m) < 0;
  if (*reflection)
    for (int i = 6; i < 9; ++i) m[i] = -m[i];
  // Each branch divides by its largest usable component, which keeps s away from zero. A half turn
  // about x has diagonal 1, -1, -1 and trace -1, so the second branch takes s = 4 and x = 1, where
  // the first would divide by zero.
  const double trace = m[0] + m[4] + m[8];
  double w, x, y, z;
  if (trace > 0) {
    const double s = 2 * std::sqrt(trace + 1);
    w = s / 4, x = (m[7] - m[5]) / s, y = (m[2] - m[6]) / s, z = (m[3] - m[1]) / s;
  } else if (m[0] > m[4] && m[0] > m[8]) {
    const double s = 2 * std::sqrt(1 + m[0] - m[4] - m[8]);
    w = (m[7] - m[5]) / s, x = s / 4, y = (m[1] + m[3]) / s, z = (m[2] + m[6]) / s;
  } else if (m[4] > m[8]) {
    const double s = 2 * std::sqrt(1 + m[4] - m[0] - m[8]);
    w = (m[2] - m[6]) / s, x = (m[1] + m[3]) / s, y = s / 4, z = (m[5] + m[7]) / s;
  } else {
    const double s = 2 * std::sqrt(1 + m[8] - m[0] - m[4]);
    w = (m[3] - m[1]) / s, x = (m[2] + m[6]) / s, y = (m[5] + m[7]) / s, z = s / 4;
  }
  // The input may be up to 4% off orthonormal, so the raw result is not exactly of unit length and
  // is normalised here.
  const double len = std::sqrt(w * w + x * x + y * y + z * z);
  q[0] = w / len, q[1] = x / len, q[2] = y / len, q[3] = z / len;
}

}  // namespace

bool motion_blend_rotation(const int32_t a[9], const int32_t b[9], int32_t out[9], double t, double max_angle) {
  const bool oa = orthonormal(a), ob = orthonormal(b);
  // Without two clean rotations there is no angle to measure, so max_angle plays no part and
  // elements are blended one by one if they are close enough.
  if (!oa || !ob) {
    if (!within_4096(a, b)) {
      std::copy_n(b, 9, out);
      return false;
    }
    for (int i = 0; i < 9; ++i) out[i] = motion_lerp(a[i], b[i], t);
    return true;
  }
  double qa[4], qb[4];
  bool ra = false, rb = false;
  rotation_quat(a, qa, &ra);
  rotation_quat(b, qb, &rb);
  if (ra != rb) {
    std::copy_n(b, 9, out);
    return false;
  }
  double dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  // q and -q are the same rotation. Flipping one side makes the blend follow the shorter way
  // round, so the angle tested below is at most pi.
  if (dot < 0) {
    for (double& c : qb) c = -c;
    dot = -dot;
  }
  // These linear weights stay in force when rounding pushes dot above 1, where acos is undefined,
  // or when the angle is so small that sin(half) would be a divisor near zero.
  double wa = 1 - t, wb = t;
  if (dot <= 1) {
    const double half = std::acos(dot);
    // The quaternion angle is half the rotation angle: a 60 degree turn gives dot 0.866 and half
    // 0.524, so 1.047 radians is compared with the limit.
    if (2 * half > (max_angle > 0 ? max_angle : kPi)) {
      std::copy_n(b, 9, out);
      return false;
    }
    if (half > 0.000001) wa = std::sin((1 - t) * half) / std::sin(half), wb = std::sin(t * half) / std::sin(half);
  }
  const double w = wa * qa[0] + wb * qb[0], x = wa * qa[1] + wb * qb[1], y = wa * qa[2] + wb * qb[2],
               z = wa * qa[3] + wb * qb[3];
  const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                       2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  for (int i = 0; i < 9; ++i) out[i] = round_i32(std::clamp(m[i] * 4096, -32768.0, 32767.0));
  // Both inputs had their third row negated by rotation_quat, so negating it again restores the
  // reflection.
  if (ra)
    for (int i = 6; i < 9; ++i) out[i] = -out[i];
  return true;
}

bool motion_rotation_continuous(const int32_t a[9], const int32_t b[9], double angle_limit) {
  if (!orthonormal(a) || !orthonormal(b)) return within_4096(a, b);
  double qa[4], qb[4];
  bool ra = false, rb = false;
  rotation_quat(a, qa, &ra);
  rotation_quat(b, qb, &rb);
  double angle;
  if (ra != rb) {
    angle = 2 * kPi;
  } else {
    const double dot = std::fabs(qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3]);
    angle = dot > 1 ? 0 : 2 * std::acos(dot);
  }
  return angle <= angle_limit;
}


int32_t motion_lerp(int32_t a, int32_t b, double t) {
  return int32_t(std::llround(double(a) + double(int64_t(b) - int64_t(a)) * t));
}

// The rotation is built in local arrays and translations go index by index, so out may be the same
// object as from or to. The pad field of out is not written.
int psx_motion_blend_matrix(const MotionMatrix* from, const MotionMatrix* to, MotionMatrix* out, double t,
                            double max_angle) {
  if (!from || !to || !out) return 0;
  int32_t a[9], b[9], r[9];
  for (int i = 0; i < 9; ++i) a[i] = from->m[i], b[i] = to->m[i];
  if (!motion_blend_rotation(a, b, r, t, max_angle)) {
    for (int i = 0; i < 9; ++i) out->m[i] = to->m[i];
    for (int i = 0; i < 3; ++i) out->t[i] = to->t[i];
    return 0;
  }
  for (int i = 0; i < 9; ++i) out->m[i] = int16_t(r[i]);
  for (int i = 0; i < 3; ++i) out->t[i] = motion_lerp(from->t[i], to->t[i], t);
  return 1;
}

