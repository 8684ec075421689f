// What the debug server reads and changes of the host (debug/debug_host.h): installed by the
// programs' main (tessivane, psxrun) before anything else runs, so a test of the host that never
// serves does not link the host modules the table answers from.
#pragma once

void debug_server_host_install();
