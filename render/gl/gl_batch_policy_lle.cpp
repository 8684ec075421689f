// The plain batch policy: each blend mode keeps its own class, mode 2 always.
#include "render/gl/gl_internal.h"

GlBatchClass gl_batch_policy_lle(int semi, int check, int batchable) {
  if (semi < 0) return {-1, 0};
  return {check || semi == 2 ? semi : 4, batchable ? 0 : 1};
}
