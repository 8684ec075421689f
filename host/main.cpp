/*
 * Installs the debug server host, then hands over to tessivane_main.
 */
#include "host/debug_server_host.h"
#include "host/host_main.h"

int main(int argc, char** argv) {
  debug_server_host_install();
  return tessivane_main(argc, argv);
}
