#include "shard_common.h"
