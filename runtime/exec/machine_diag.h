// Hands the trace rings (diag/) the machine's clock and state, which they stamp their entries with.
#pragma once

// Installs the readers; the machine's set-up calls it before the devices come up.
void machine_diag_install();
