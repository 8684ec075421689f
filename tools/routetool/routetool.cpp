// routetool: writes input-route files from a description and admits route files as the program
// does, printing the admission lines or the refusal.
//   routetool make DESC OUT            (DESC: see route_writer.h; "-" reads standard input)
//   routetool admit FILE [--roster IMAGE ...]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "input/input_route.h"
#include "tools/routetool/route_writer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: routetool make DESC OUT\n"
               "       routetool admit FILE [--roster IMAGE ...]\n");
  return 2;
}

// Admission checks that events have an executor; this tool runs none.
int no_events(uint8_t, uint8_t, const char*, char* reason, size_t size) {
  std::snprintf(reason, size, "routetool runs no events");
  return 0;
}

int make(const char* desc_path, const char* out_path) {
  std::string desc;
  if (std::strcmp(desc_path, "-") == 0) {
    desc.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(desc_path, std::ios::binary);
    if (!in) return std::fprintf(stderr, "routetool: cannot read %s\n", desc_path), 1;
    desc.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (!route_writer_build(desc, &bytes, &error)) return std::fprintf(stderr, "routetool: %s: %s\n", desc_path, error.c_str()), 1;
  std::string why;
  if (!psx::atomic_write_file(out_path, bytes.data(), bytes.size(), &why))
    return std::fprintf(stderr, "routetool: %s: %s\n", out_path, why.c_str()), 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "make") == 0) return make(argv[2], argv[3]);
  if (argc < 3 || std::strcmp(argv[1], "admit") != 0) return usage();
  std::vector<const char*> roster;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--roster") != 0) return usage();
    for (++i; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) roster.push_back(argv[i]);
    --i;
  }
  if (!input_route_session_set_disc_roster(roster.data(), static_cast<int>(roster.size()))) {
    std::fprintf(stderr, "input route disc roster setup failed\n");
    return 2;
  }
  input_route_session_set_event_executor(no_events);
  const int ok = input_route_session_admit(argv[2]);
  std::fflush(stdout);
  return ok ? 0 : 2;
}
