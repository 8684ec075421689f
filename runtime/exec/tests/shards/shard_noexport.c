/* Builds the shared shard without any guest functions to export. */
#define FIXTURE_NO_FUNCS 1
#include "shard_common.h"
