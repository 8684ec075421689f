// psxdbg: sends one request line to the local debug server and prints the reply as it comes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_client.h"

namespace {

// Sends one request over a debug_client connection and copies each piece received to stdout until
// the deadline passes or a read returns anything but 1. Numeric options go through parse_int, and
// a rejected argument ends the run with status 2 before any connection is made. A failed
// connection, a failed send and a silent server end alike: any stays false and the status is 1.
void usage() {
  std::fprintf(stderr,
               "usage: psxdbg [--port N] [--timeout S] REQUEST\n"
               "  REQUEST       one line, e.g. '{\"cmd\":\"frame\",\"id\":1}' or frame\n"
               "  --port N      debug server port on 127.0.0.1 (default 4370)\n"
               "  --timeout S   seconds to wait for the reply (default 40); with '{\"cmd\":\"events\"}'\n"
               "                how long to follow the event stream (watchpoint hits)\n"
               "exit status 1 when no reply came back\n");
}

// Succeeds only if strtol consumes the whole text and the result lies in lo..hi, both included;
// "40x" fails because end stops at the x. On failure *out is untouched. A number too large for
// long is clamped by strtol and then fails the range check.
bool parse_int(const char* text, long lo, long hi, long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 4370, timeout = 40;
  const char* request = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (std::strcmp(argv[i], "--port") == 0) ok = parse_int(v, 1, 65535, &port), ++i;
    else if (std::strcmp(argv[i], "--timeout") == 0) ok = parse_int(v, 1, 3600, &timeout), ++i;
    else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return usage(), 0;
    else if (!request) request = argv[i];
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "psxdbg: bad argument: %s\n", argv[i]);
      usage();
      return 2;
    }
  }
  if (!request) {
    usage();
    return 2;
  }
  // What comes is printed as it comes: the event stream stays open and its lines follow one by one.
  const int fd = debug_client_connect(static_cast<int>(port));
  const std::string line = request;
  bool any = false;
  if (fd >= 0 && debug_client_send(fd, !line.empty() && line.back() == '\n' ? line : line + "\n")) {
    using clock = std::chrono::steady_clock;
    // The deadline is set once and each read gets only the time left, so a stream that keeps
    // sending still ends: with 40 s allowed and 15 s gone, the next read waits at most 25000 ms.
    const auto deadline = clock::now() + std::chrono::seconds(timeout);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      std::string piece;
      if (left <= 0 || debug_client_read_some(fd, static_cast<int>(left), &piece) != 1) break;
      std::fwrite(piece.data(), 1, piece.size(), stdout);
      // Without the flush, a followed stream would sit in stdout's buffer when piped.
      std::fflush(stdout);
      any = true;
    }
  }
  if (fd >= 0) close(fd);
  if (!any) {
    std::fprintf(stderr, "psxdbg: no reply from 127.0.0.1:%ld\n", port);
    return 1;
  }
  return 0;
}
