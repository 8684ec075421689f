// The batch policy in use, named in the start-up log.
#include "render/gl/gl_internal.h"

const char* gl_batch_policy_name() { return "HLE"; }

GlBatchClass gl_batch_classify(int semi, int check, int batchable) {
  return gl_batch_policy_hle(semi, check, batchable);
}
