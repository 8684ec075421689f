// VR pose and geometry math for headset back ends and VR plug-ins: headset poses (metres, quaternions
// x, y, z, w; right-handed, Y up, -Z forward) turned into the GTE's render pose (Y down, Z forward,
// fixed point), plus a guarded 3 x 3 inverse, a box visibility test against an eye's projection and a
// ray-box intersection. Pure: no state, no clock. Every double must be finite; a refusal writes no
// output.
#pragma once
#include <cstdint>

#include "runtime/core/gte.h"

// The eye's view relative to the reference pose as a render pose record. fov: tangent angles left,
// right, up, down in radians (each below 1.56 in magnitude). The projection centre cx, cy is stored
// relative to the image centre (cx = -tan(left) fx - width / 2), in 16.16. 1, or 0 refused.
int vr_pose_to_view(const double ref_orientation[4], const double ref_position[3], const double eye_orientation[4],
                    const double eye_position[3], const double fov[4], int width, double units_per_meter, int height,
                    PsxGteRenderPose* out);
// The transform taking pose a's frame into pose b's (GTE axes, GTE units). 1, or 0 refused.
int vr_pose_to_transform(const double a_orientation[4], const double a_position[3], const double b_orientation[4],
                         const double b_position[3], double rotation_out[9], double translation_out[3],
                         double units_per_meter);
// Inverse of a row-major 3 x 3 matrix; limits: least |determinant|, largest |determinant|, largest
// |element| of the inverse. 1, or 0 refused.
int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]);
// Whether box (min x, y, z, max x, y, z) moved by m1, t1 then m2, t2 can be seen by a width x height eye
// with focal lengths fx, fy. Unlike the render pose, cx and cy here are measured from the left and top
// edges. 1 visible, 0 culled, -1 invalid input.
int psx_vr_box_visible(const int16_t box[6], const double m1[9], const double t1[3], const double m2[9],
                       const double t2[3], double width, double fx, double fy, double cx, double cy, double height);
// Entry distance of a ray into an axis-aligned box (min x, y, z, max x, y, z) within t_min..t_max.
// 1 hit, 0 miss or refused.
int psx_vr_ray_box(const double origin[3], const double direction[3], const double box[6], double* t_out,
                   double t_min, double t_max);
