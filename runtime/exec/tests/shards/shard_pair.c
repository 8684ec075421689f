/* Builds the shared shard with overlay_pair_id returning this fixed value. */
#define FIXTURE_PAIR_ID 0x1122334455667788ull
#include "shard_common.h"
