// The wide batch policy: with the mask check off, opaque primitives join the mixed single-pass class
// too, so only subtractive blending breaks a batch.
#include "render/gl/gl_internal.h"

GlBatchClass gl_batch_policy_hle(int semi, int check, int batchable) {
  if (!check && semi != 2) return {4, 0};
  return gl_batch_policy_lle(semi, check, batchable);
}
