/*
 * Turns headset poses into the GTE's render pose and answers box visibility and ray hits for VR.
 * Both pose functions take the same path: quaternions become matrices, one pose is expressed in
 * the other's frame, and the Y and Z axes are flipped. Inputs are checked first and outputs
 * written last, so a refused call leaves the caller's data as it was. Nothing is kept between
 * calls.
 */
#include "render/pass/vr_geometry_math.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace {

bool finite_all(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Row-major rotation of a quaternion; false unless its squared length is within 0.5..1.5.
bool quat_matrix(const double q[4], double m[9]) {
  if (!q || !finite_all(q, 4)) return false;
  const double len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // Written as a negated range so that a sum that overflowed to infinity is refused as well.
  if (!(len2 >= 0.5 && len2 <= 1.5)) return false;
  // Lengths slightly off are corrected here: a lone w of sqrt(1.2) becomes 1 and gives the
  // identity matrix.
  const double k = 1.0 / std::sqrt(len2);
  const double x = q[0] * k, y = q[1] * k, z = q[2] * k, w = q[3] * k;
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                       2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
  return true;
}

// S X S with S = diag(1, -1, -1): the pose frame's axes turned into the GTE's.
void flip_both(double m[9]) {
  // An element changes sign when exactly one of its row and column is Y or Z, so the X row and
  // column flip and the Y-Z block stays, as does the diagonal.
  const double s[3] = {1, -1, -1};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r * 3 + c] *= s[r] * s[c];
}

// out = Aᵀ B
void mul_at_b(const double a[9], const double b[9], double out[9]) {
  // Indexing a by column does the transpose. For a rotation that is the inverse, so the result
  // takes B's frame into A's.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r] * b[c] + a[3 + r] * b[3 + c] + a[6 + r] * b[6 + c];
}

// out = S Aᵀ (p - q) x units; false when a component exceeds 65536 in magnitude.
bool relative_translation(const double a[9], const double p[3], const double q[3], double units, double out[3]) {
  const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  const double s[3] = {1, -1, -1};
  for (int r = 0; r < 3; ++r) {
    // With an identity frame, an eye 0.064 m to the right at 1000 units per metre gives 64.
    out[r] = s[r] * (a[r] * d[0] + a[3 + r] * d[1] + a[6 + r] * d[2]) * units;
    if (!std::isfinite(out[r]) || std::fabs(out[r]) > 65536) return false;
  }
  return true;
}

// Has no range check of its own; callers must bound the value so that it fits 32 bits.
int32_t round_i32(double v) { return int32_t(std::lround(v)); }

}  // namespace

int vr_pose_to_view(const double ref_orientation[4], const double ref_position[3], const double eye_orientation[4],
                    const double eye_position[3], const double fov[4], int width, double units_per_meter, int height,
                    PsxGteRenderPose* out) {
  double a[9], b[9];
  if (!out || !quat_matrix(ref_orientation, a) || !quat_matrix(eye_orientation, b)) return 0;
  // The negated comparison also refuses a NaN scale, which would pass a plain test for values
  // outside the range.
  if (!(units_per_meter >= 1 && units_per_meter <= 65536) || width < 1 || width > 1024 || height < 1 || height > 512)
    return 0;
  if (!ref_position || !eye_position || !fov || !finite_all(ref_position, 3) || !finite_all(eye_position, 3) ||
      !finite_all(fov, 4))
    return 0;
  // Stops just short of a quarter turn (about 1.5708), where the tangent runs off to infinity.
  for (int i = 0; i < 4; ++i)
    if (std::fabs(fov[i]) >= 1.56) return 0;
  const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
  // Refuses swapped edges as well as narrow views: edges at -0.02 and 0.02 span about 0.04 and
  // fail, -0.03 and 0.03 span 0.06 and pass.
  if (tr - tl <= 0.05 || tu - td <= 0.05) return 0;
  double r[9], t[3];
  mul_at_b(a, b, r);
  flip_both(r);
  if (!relative_translation(a, eye_position, ref_position, units_per_meter, t)) return 0;
  const double fx = width / (tr - tl), fy = height / (tu - td);
  // The centre is counted from the middle of the image, so a symmetric view gives 0. With edges at
  // -0.9 and 0.5 and a width of 320, fx is about 177 and cx about 223 - 160 = 63.
  const double cx = -tl * fx - width / 2.0, cy = tu * fy - height / 2.0;
  // These four are stored times 65536, and 32767 x 65536 is the largest whole step that still fits
  // a signed 32-bit field.
  for (double v : {fx, fy, cx, cy})
    if (std::fabs(v) > 32767) return 0;
  PsxGteRenderPose p{};
  p.size = sizeof(PsxGteRenderPose);
  // The rotation is stored twice: rounded with 4096 standing for 1.0, and in full precision for
  // double mode.
  for (int i = 0; i < 9; ++i) p.rotation[i] = round_i32(r[i] * 4096), p.matrix[i] = r[i];
  p.view_x = round_i32(t[0]), p.view_y = round_i32(t[1]), p.view_z = round_i32(t[2]);
  for (int i = 0; i < 3; ++i) p.translation[i] = t[i];
  p.active = 1;
  p.reference_h = 0;
  p.focal_x = round_i32(fx * 65536), p.focal_y = round_i32(fy * 65536);
  p.offset_x = round_i32(cx * 65536), p.offset_y = round_i32(cy * 65536);
  p.double_mode = 1;
  *out = p;
  return 1;
}

int vr_pose_to_transform(const double a_orientation[4], const double a_position[3], const double b_orientation[4],
                         const double b_position[3], double rotation_out[9], double translation_out[3],
                         double units_per_meter) {
  double a[9], b[9];
  if (!rotation_out || !translation_out || !quat_matrix(a_orientation, a) || !quat_matrix(b_orientation, b)) return 0;
  if (!(units_per_meter >= 1 && units_per_meter <= 65536) || !a_position || !b_position ||
      !finite_all(a_position, 3) || !finite_all(b_position, 3))
    return 0;
  double r[9], t[3];
  // The arguments are the other way round from vr_pose_to_view: here pose a is expressed in the
  // frame of pose b, in both rotation and translation.
  mul_at_b(b, a, r);
  flip_both(r);
  if (!relative_translation(b, a_position, b_position, units_per_meter, t)) return 0;
  for (int i = 0; i < 9; ++i) rotation_out[i] = r[i];
  for (int i = 0; i < 3; ++i) translation_out[i] = t[i];
  return 1;
}

int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]) {
  if (!m || !limits || !out || !finite_all(m, 9) || !finite_all(limits, 3)) return 0;
  // The limits are the smallest and largest allowed size of the determinant, then the largest
  // allowed size of an element of the inverse.
  if (!(limits[0] >= 0) || !(limits[1] > 0) || !(limits[2] > 0)) return 0;
  const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  // The separate zero test is needed because the lower limit may itself be 0, and the division
  // below would then go through.
  if (!std::isfinite(det) || std::fabs(det) < limits[0] || std::fabs(det) > limits[1] || det == 0) return 0;
  const double adj[9] = {c0, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         c1, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         c2, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  // Collected here first, so that a refusal at a late element leaves out untouched and out may be
  // the same array as m.
  double inv[9];
  for (int i = 0; i < 9; ++i) {
    inv[i] = adj[i] / det;
    if (!std::isfinite(inv[i]) || std::fabs(inv[i]) > limits[2]) return 0;
  }
  for (int i = 0; i < 9; ++i) out[i] = inv[i];
  return 1;
}

// Returns 1 for possibly visible, 0 for outside and -1 when the input cannot be judged, so callers
// must not treat the result as a plain true or false.
int psx_vr_box_visible(const int16_t box[6], const double m1[9], const double t1[3], const double m2[9],
                       const double t2[3], double width, double fx, double fy, double cx, double cy, double height) {
  if (!box || !m1 || !t1 || !m2 || !t2) return -1;
  if (!finite_all(m1, 9) || !finite_all(t1, 3) || !finite_all(m2, 9) || !finite_all(t2, 3)) return -1;
  for (double v : {width, fx, fy, cx, cy, height})
    if (!std::isfinite(v)) return -1;
  if (!(width > 0) || !(height > 0) || !(fx > 0) || !(fy > 0)) return -1;
  for (int a = 0; a < 3; ++a)
    if (box[3 + a] < box[a]) return -1;
  // One bit per plane: near, left, right, top, bottom. A bit is set once some corner lies on its
  // inner side, so a box is rejected only when all eight corners are outside the same plane. A box
  // beyond an edge of the view may still count as visible.
  unsigned bits = 0;
  for (int corner = 0; corner < 8; ++corner) {
    // The corner number's bits pick minimum or maximum per axis: corner 5 takes maximum x, minimum
    // y and maximum z.
    const double p[3] = {double(corner & 1 ? box[3] : box[0]), double(corner & 2 ? box[4] : box[1]),
                         double(corner & 4 ? box[5] : box[2])};
    double u[3], v[3];
    for (int r = 0; r < 3; ++r) u[r] = m1[r * 3] * p[0] + m1[r * 3 + 1] * p[1] + m1[r * 3 + 2] * p[2] + t1[r];
    for (int r = 0; r < 3; ++r) v[r] = m2[r * 3] * u[0] + m2[r * 3 + 1] * u[1] + m2[r * 3 + 2] * u[2] + t2[r];
    if (!finite_all(v, 3) || std::fabs(v[0]) >= 32760 || std::fabs(v[1]) >= 32760 || std::fabs(v[2]) >= 65530)
      return -1;
    if (v[2] >= -1) bits |= 1;
    // The projection cx + fx * x / z >= -2 multiplied through by z, which avoids dividing by a
    // depth near 0. The 2 is a margin in pixels. For the right edge, a box from x = 2000 at depth
    // 120 gives 162 x 120 - 200 x 2000, far below -2, so its bit stays clear.
    if ((cx + 2) * v[2] + fx * v[0] >= -2) bits |= 2;
    if ((width - cx + 2) * v[2] - fx * v[0] >= -2) bits |= 4;
    if ((cy + 2) * v[2] + fy * v[1] >= -2) bits |= 8;
    if ((height - cy + 2) * v[2] - fy * v[1] >= -2) bits |= 16;
  }
  return bits == 31 ? 1 : 0;
}

int psx_vr_ray_box(const double origin[3], const double direction[3], const double box[6], double* t_out,
                   double t_min, double t_max) {
  if (!origin || !direction || !box || !t_out || !finite_all(origin, 3) || !finite_all(direction, 3) ||
      !finite_all(box, 6) || !std::isfinite(t_min) || !std::isfinite(t_max) || t_min > t_max)
    return 0;
  // Narrows t_min..t_max to the part of the ray inside each axis's slab in turn; the ray hits if
  // something is left after all three.
  for (int a = 0; a < 3; ++a) {
    const double lo = box[a], hi = box[3 + a];
    if (hi < lo) return 0;
    // A ray parallel to the slab never crosses its sides, so only the origin's position counts,
    // and the division by almost 0 is avoided.
    if (std::fabs(direction[a]) < 1e-9) {
      if (origin[a] < lo || origin[a] > hi) return 0;
      continue;
    }
    double t0 = (lo - origin[a]) / direction[a], t1 = (hi - origin[a]) / direction[a];
    // A negative direction meets the high side first.
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > t_min) t_min = t0;
    if (t1 < t_max) t_max = t1;
    if (t_min > t_max) return 0;
  }
  *t_out = t_min;
  // The distance is in multiples of the direction's length: from z = -4 with direction 2, the face
  // at 0 is reached at 2. A ray starting inside the box at t_min reports t_min itself.
  return 1;
}
