/* Builds the shared shard with overlay_abi reporting version 36. */
#define FIXTURE_ABI 36u
#include "shard_common.h"
