// The self-check's present hooks. Alone in its file so that a test's fakes of these two never meet
// the self-check's own definitions.
#include "state/psx_selfcheck.h"
#include "state/psx_selfcheck_internal.h"

int psx_selfcheck_resim_active() { return g_sc.phase >= 3 && g_sc.phase <= 5; }

void psx_selfcheck_flush_load() { psx_selfcheck_load_after_present(); }
