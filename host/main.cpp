#include <cstdio>

#include "host/cli_help.h"

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setvbuf(stderr, nullptr, _IOLBF, 0);
  if (cli_help_requested(argc, argv)) {
    cli_print_usage(exe_file_from_argv(argv[0]));
    return 0;
  }
  std::fprintf(stderr, "tessivane: the machine is not assembled in this build yet; see --help\n");
  return 1;
}
