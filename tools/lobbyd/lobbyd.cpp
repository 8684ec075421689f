// lobbyd: the stand-in lobby server on 127.0.0.1, for trying online play on one machine.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/lobbyd/lobbyd_server.h"

namespace {
// A signal handler may portably write little beyond a volatile sig_atomic_t, so the handler sets
// this flag and main does the cleanup.
volatile std::sig_atomic_t s_stop = 0;
void on_signal(int) { s_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  int port = 7700;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < 0 || v > 65535) {
        std::fprintf(stderr, "lobbyd: --port needs 0..65535\n");
        return 2;
      }
      // Port 0 passes the check on purpose: the system then picks a port, which lobbyd_port
      // reports below.
      port = static_cast<int>(v);
    } else {
      std::fprintf(stderr, "usage: lobbyd [--port N]   (0: any free port; default 7700)\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  std::string error;
  Lobbyd* server = lobbyd_create(port, &error);
  if (!server) {
    std::fprintf(stderr, "lobbyd: cannot listen on 127.0.0.1:%d: %s\n", port, error.c_str());
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("lobbyd: listening on 127.0.0.1:%d\n", lobbyd_port(server));
  // Output to a pipe is held back in a buffer, so without this flush a parent process waiting for
  // the port line would not see it while the server runs.
  std::fflush(stdout);
  while (!s_stop) lobbyd_step(server, 200);
  lobbyd_destroy(server);
  return 0;
}
